// Key and tempo written into files' tags: the fields and texts per format, read
// back with TagLib and independently with mutagen; every other tag, the picture
// and the decoded audio unchanged; and the original left byte for byte as it was
// whenever writing fails or the process is killed on the way.
#include "tools/tags.h"

#include <dirent.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "testmusic/synth.h"
#include "tools/support/tool_files.h"

namespace tavrin {
namespace {

using testing::lines;
using testing::readBytes;
using testing::runAnalyzer;
using testing::runCommand;
using testing::ScratchDir;
using testing::writeBytes;

// Scratch folders on tmpfs where there is one: every tag write ends in two
// fsyncs, which take seconds each on a disk busy with other work.
const bool kOnTmpfs = [] {
  struct stat st {};
  if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0) {
    ::setenv("TMPDIR", "/dev/shm", 1);
    return true;
  }
  return false;
}();

const std::string kTagDump = std::string(TAVRIN_TEST_SUPPORT_DIR) + "/tag_dump.py";

// Every tag of the file, as mutagen reads it, one "name<TAB>value" per line.
// Empty values are left out: a WMA header always holds its five description
// fields, and TagLib writes the empty ones out where the encoder left them off.
std::vector<std::string> mutagenDump(const std::string& path) {
  const auto r = runCommand({"/usr/bin/python3", kTagDump, "dump", path});
  EXPECT_EQ(r.status, 0) << path << ": " << r.err;
  std::vector<std::string> rows;
  for (const std::string& l : lines(r.out)) {
    if (!l.ends_with('\t')) rows.push_back(l);
  }
  return rows;
}

void seedTags(const std::string& path) {
  const auto r = runCommand({"/usr/bin/python3", kTagDump, "seed", path});
  ASSERT_EQ(r.status, 0) << path << ": " << r.err;
}

// Every channel of the first audio stream as decoded by ffmpeg, f32.
std::string decodedAudio(const std::string& path) {
  const std::string raw = path + ".raw";
  const auto r = runCommand(
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-map", "0:a:0", "-f", "f32le", raw});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string bytes = readBytes(raw);
  std::filesystem::remove(raw);
  return bytes;
}

std::vector<std::string> folderNames(const std::string& dir) {
  std::vector<std::string> v;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> without(const std::vector<std::string>& rows,
                                 const std::set<std::string>& prefixes) {
  std::vector<std::string> v;
  for (const auto& r : rows) {
    if (std::none_of(prefixes.begin(), prefixes.end(),
                     [&](const std::string& p) { return r.starts_with(p); })) {
      v.push_back(r);
    }
  }
  return v;
}

struct Format {
  const char* name;
  const char* ext;
  std::vector<std::string> ffmpegArgs;  // to make it from the WAV master; empty: the master itself
  const char* keyRow;                   // mutagen's row for the key, up to the value
  const char* bpmRow;
  bool wholeBpm;  // the field holds a whole number by its definition
};

const std::vector<Format>& formats() {
  static const std::vector<Format> f = {
      {"WAV", "wav", {}, "TKEY\tTKEY=", "TBPM\tTBPM=", true},
      {"AIFF", "aiff", {"-c:a", "pcm_s16be"}, "TKEY\tTKEY=", "TBPM\tTBPM=", true},
      {"MP3", "mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, "TKEY\tTKEY=", "TBPM\tTBPM=", true},
      {"FLAC", "flac", {"-c:a", "flac"}, "initialkey\t", "bpm\t", false},
      {"Ogg Vorbis", "ogg", {"-c:a", "libvorbis"}, "initialkey\t", "bpm\t", false},
      {"Opus", "opus", {"-c:a", "libopus"}, "initialkey\t", "bpm\t", false},
      {"AAC in M4A", "m4a", {"-c:a", "aac"}, "----:com.apple.iTunes:initialkey\t", "tmpo\t", true},
      {"ALAC in M4A",
       "m4a",
       {"-c:a", "alac"},
       "----:com.apple.iTunes:initialkey\t",
       "tmpo\t",
       true},
      {"WMA", "wma", {"-c:a", "wmav2"}, "WM/InitialKey\t", "WM/BeatsPerMinute\t", false},
  };
  return f;
}

// A minor at 128 BPM, the master every format is made from: 8 s, enough for a
// tempo, or a short one where only the tags matter.
std::string makeMaster(const ScratchDir& dir, double seconds = 8) {
  MusicSpec spec;
  spec.seconds = seconds;
  const std::string p = dir.path("master.wav");
  testing::writeMusic(p, spec, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2);
  return p;
}

std::string makeFile(const ScratchDir& dir, const std::string& master, const Format& f,
                     const std::string& name) {
  const std::string p = dir.path(name + "." + f.ext);
  if (f.ffmpegArgs.empty()) {
    std::filesystem::copy_file(master, p);
  } else {
    testing::ffmpegConvert(master, p, f.ffmpegArgs);
  }
  return p;
}

KeyResult key(std::int64_t tonic, bool minor) {
  KeyResult k{};
  k.Tonic = tonic;
  k.Minor = minor;
  return k;
}

// Per format, a bare file and one with a title, artist, comment and picture:
// the key and tempo land in the fields DJ software reads, with the right texts,
// read back by TagLib and by mutagen; the rest of the tags, the ID3 version,
// the permissions and the decoded audio stay; a second write replaces the
// fields instead of adding to them.
TEST(WriteTags, FieldsAndTextsPerFormatNothingElseChanges) {
  ScratchDir dir;
  const std::string master = makeMaster(dir, 2);
  int n = 0;
  for (const Format& f : formats()) {
    const std::string made = makeFile(dir, master, f, "made" + std::to_string(n));
    for (bool seeded : {false, true}) {
      SCOPED_TRACE(std::string(f.name) + (seeded ? " with tags and a picture" : " bare"));
      const std::string p = dir.path("t" + std::to_string(n++) + "." + f.ext);
      std::filesystem::copy_file(made, p);
      if (seeded) seedTags(p);
      ::chmod(p.c_str(), 0640);
      const auto tagsBefore = mutagenDump(p);
      // (Decoding is slow to start under load: once per format, with the tags seeded.)
      const std::string audioBefore = seeded ? decodedAudio(p) : "";

      TagWrite w;
      w.key = key(6, true);  // F# minor
      w.bpm = 127.65;
      TagWriteResult r = writeTags(p, w);
      ASSERT_EQ(r.error, "");
      EXPECT_TRUE(r.changed);
      const std::string bpm = f.wholeBpm ? "128" : "127.7";
      EXPECT_EQ(r.written.key, "F#m");
      EXPECT_EQ(r.written.bpm, bpm);

      std::string why;
      const auto back = readTagFields(p, why);
      ASSERT_TRUE(back) << why;
      EXPECT_EQ(back->key, "F#m");
      EXPECT_EQ(back->bpm, bpm);

      const auto tagsAfter = mutagenDump(p);
      std::set<std::string> ours = {f.keyRow, f.bpmRow};
      if (f.keyRow == std::string("TKEY\tTKEY=") &&
          without(tagsBefore, {"id3-version"}) == tagsBefore) {
        // No ID3v2 tag before: a new one is version 2.3, what every DJ program reads.
        EXPECT_EQ(std::count(tagsAfter.begin(), tagsAfter.end(), "id3-version\t2.3"), 1);
        ours.insert("id3-version");
      }
      EXPECT_EQ(without(tagsAfter, ours), without(tagsBefore, ours));
      EXPECT_EQ(std::count(tagsAfter.begin(), tagsAfter.end(), f.keyRow + std::string("F#m")), 1);
      EXPECT_EQ(std::count(tagsAfter.begin(), tagsAfter.end(), f.bpmRow + bpm), 1);
      if (seeded) {
        EXPECT_EQ(decodedAudio(p), audioBefore);
      }
      struct stat st {};
      ASSERT_EQ(::stat(p.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);

      // Camelot notation, and a tempo only: the key field is replaced, the tempo
      // field kept once, the rest as before.
      w.notation = KeyNotation::Camelot;
      w.key = key(0, false);  // C major, 8B
      w.bpm.reset();
      r = writeTags(p, w);
      ASSERT_EQ(r.error, "");
      EXPECT_EQ(r.written.key, "8B");
      EXPECT_EQ(r.written.bpm, bpm);  // what the file already says
      const auto tagsAgain = mutagenDump(p);
      EXPECT_EQ(without(tagsAgain, ours), without(tagsBefore, ours));
      EXPECT_EQ(std::count(tagsAgain.begin(), tagsAgain.end(), f.keyRow + std::string("8B")), 1);
      EXPECT_EQ(std::count(tagsAgain.begin(), tagsAgain.end(), f.bpmRow + bpm), 1);
      EXPECT_EQ(std::count_if(tagsAgain.begin(), tagsAgain.end(),
                              [&](const std::string& row) { return row.starts_with(f.keyRow); }),
                1);

      // Saying the same again leaves the file alone.
      const std::string bytes = readBytes(p);
      r = writeTags(p, w);
      EXPECT_EQ(r.error, "");
      EXPECT_FALSE(r.changed);
      EXPECT_EQ(readBytes(p), bytes);
    }
  }
  // Nothing but the files themselves is left in the folder.
  for (const std::string& name : folderNames(dir.path("")))
    EXPECT_EQ(name.find("tavrin-"), std::string::npos) << name;
}

TEST(WriteTags, KeyTextsInBothNotations) {
  struct Case {
    std::int64_t tonic;
    bool minor;
    const char* standard;
    const char* camelot;
  };
  // The initial-key frame spells keys with # and b and a trailing m for minor.
  const Case cases[] = {{9, true, "Am", "8A"},   {6, false, "F#", "2B"}, {3, true, "Ebm", "2A"},
                        {10, true, "Bbm", "3A"}, {8, false, "Ab", "4B"}, {1, true, "C#m", "12A"}};
  for (const Case& c : cases) {
    EXPECT_EQ(keyTagText(key(c.tonic, c.minor), KeyNotation::Standard), c.standard);
    EXPECT_EQ(keyTagText(key(c.tonic, c.minor), KeyNotation::Camelot), c.camelot);
  }
}

// The stages at which a test may stop the writer; the process is killed there.
pid_t writeInChild(const std::string& path, std::optional<TagWriteStage> killAt) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    TagWrite w;
    w.key = key(9, true);
    w.bpm = 128;
    w.hook = [killAt](TagWriteStage s) {
      if (killAt && s == *killAt) ::raise(SIGKILL);
    };
    const TagWriteResult r = writeTags(path, w);
    ::_exit(r.error.empty() ? 0 : 1);
  }
  return pid;
}

// Killed after the copy is made, after the tags are in it, or after it is on
// disk: the original is byte for byte as it was; the copy left behind is hidden
// and not taken for audio by a walk. Not killed: the file has its new tags.
TEST(WriteTags, KilledAtAnyStageLeavesTheOriginal) {
  ScratchDir dir;
  const std::string master = makeMaster(dir, 2);
  for (const Format& f : {formats()[2], formats()[3]}) {  // MP3, FLAC
    for (TagWriteStage stage :
         {TagWriteStage::Copied, TagWriteStage::Tagged, TagWriteStage::Flushed}) {
      SCOPED_TRACE(std::string(f.name) + " killed at stage " +
                   std::to_string(static_cast<int>(stage)));
      ScratchDir sub;
      const std::string p = makeFile(sub, master, f, "song");
      const std::string before = readBytes(p);
      const pid_t pid = writeInChild(p, stage);
      int st = 0;
      ASSERT_EQ(::waitpid(pid, &st, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
      EXPECT_EQ(readBytes(p), before);
      const auto names = folderNames(sub.path(""));
      ASSERT_EQ(names.size(), 2u);
      EXPECT_TRUE(names[0].starts_with(".song." + std::string(f.ext) + ".tavrin-")) << names[0];
      EXPECT_EQ(names[1], "song." + std::string(f.ext));
    }
    ScratchDir sub;
    const std::string p = makeFile(sub, master, f, "song");
    const pid_t pid = writeInChild(p, std::nullopt);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    std::string why;
    const auto fields = readTagFields(p, why);
    ASSERT_TRUE(fields) << why;
    EXPECT_EQ(fields->key, "Am");
    EXPECT_EQ(folderNames(sub.path("")), std::vector<std::string>{"song." + std::string(f.ext)});
  }
}

// Every refusal and failure names its reason, leaves the original byte for byte
// as it was, and leaves no copy behind.
TEST(WriteTags, FailuresLeaveTheOriginal) {
  ScratchDir dir;
  const std::string master = makeMaster(dir, 2);
  const Format& flac = formats()[3];
  const Format& m4a = formats()[6];

  struct Case {
    const char* what;
    std::function<std::string(const ScratchDir&)> make;  // returns the path to write
    std::string error;
  };
  const std::vector<Case> cases = {
      {"read-only file",
       [&](const ScratchDir& d) {
         const std::string p = makeFile(d, master, flac, "ro");
         ::chmod(p.c_str(), 0444);
         return p;
       },
       "the file is read-only"},
      {"read-only folder",
       [&](const ScratchDir& d) {
         const std::string p = makeFile(d, master, flac, "in-ro-folder");
         ::chmod(d.path("").c_str(), 0555);
         return p;
       },
       "the folder is read-only"},
      {"damaged Vorbis comment block (its length runs past the file)",
       [&](const ScratchDir& d) {
         const std::string p = makeFile(d, master, flac, "damaged");
         seedTags(p);
         std::string b = readBytes(p);
         // Walk the metadata blocks to the comment block (type 4) and break its length.
         for (std::size_t i = 4; i + 4 <= b.size();) {
           const int type = static_cast<unsigned char>(b[i]) & 0x7f;
           const std::size_t len = (static_cast<unsigned char>(b[i + 1]) << 16) |
                                   (static_cast<unsigned char>(b[i + 2]) << 8) |
                                   static_cast<unsigned char>(b[i + 3]);
           if (type == 4) {
             b[i + 1] = '\xff';
             break;
           }
           i += 4 + len;
         }
         writeBytes(p, b);
         return p;
       },
       "TagLib cannot read the file's tags (damaged?)"},
      {"damaged M4A index",
       [&](const ScratchDir& d) {
         const std::string p = makeFile(d, master, m4a, "damaged");
         std::string b = readBytes(p);
         const std::size_t moov = b.find("moov");
         b.replace(moov - 4, 4, std::string("\x7f\xff\xff\xff", 4));
         writeBytes(p, b);
         return p;
       },
       "TagLib cannot read the file's tags (damaged?)"},
      {"hard link",
       [&](const ScratchDir& d) {
         const std::string p = makeFile(d, master, flac, "linked");
         std::filesystem::create_hard_link(p, d.path("other-name.flac"));
         return p;
       },
       "the file has other hard links, which a rewrite would cut off"},
      {"raw AAC",
       [&](const ScratchDir& d) {
         const std::string p = d.path("raw.aac");
         testing::ffmpegConvert(master, p, {"-c:a", "aac"});
         return p;
       },
       "raw AAC (ADTS) has no place for tags"},
      {"not audio",
       [&](const ScratchDir& d) {
         const std::string p = d.path("notes.mp3");
         writeBytes(p, "These are not sounds, whatever the name says.\n");
         return p;
       },
       "TagLib cannot write tags to this format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    const std::string p = c.make(d);
    const std::string before = readBytes(p);
    const auto namesBefore = folderNames(d.path(""));
    TagWrite w;
    w.key = key(9, true);
    w.bpm = 128;
    const TagWriteResult r = writeTags(p, w);
    ::chmod(d.path("").c_str(), 0755);
    EXPECT_EQ(r.error, c.error);
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(readBytes(p), before);
    EXPECT_EQ(folderNames(d.path("")), namesBefore);
  }
}

// Through a link, the file it names gets the tags; the link stays a link.
TEST(WriteTags, ThroughASymbolicLink) {
  ScratchDir dir;
  const std::string master = makeMaster(dir, 2);
  std::filesystem::create_directory(dir.path("real"));
  const std::string p = dir.path("real/song.flac");
  testing::ffmpegConvert(master, p, {});
  std::filesystem::create_symlink(p, dir.path("link.flac"));
  TagWrite w;
  w.key = key(9, true);
  const TagWriteResult r = writeTags(dir.path("link.flac"), w);
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path("link.flac")));
  std::string why;
  const auto fields = readTagFields(p, why);
  ASSERT_TRUE(fields) << why;
  EXPECT_EQ(fields->key, "Am");
  EXPECT_EQ(folderNames(dir.path("real")), std::vector<std::string>{"song.flac"});
}

// The events inotify reports for one folder while `run` runs.
std::vector<std::uint32_t> folderEvents(const std::string& dir, const std::function<void()>& run) {
  const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(in, 0);
  EXPECT_GE(::inotify_add_watch(in, dir.c_str(), IN_ALL_EVENTS), 0);
  run();
  std::vector<std::uint32_t> events;
  alignas(inotify_event) char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n <= 0) break;
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      events.push_back(e->mask);
      p += sizeof(inotify_event) + e->len;
    }
  }
  ::close(in);
  return events;
}

bool anyWrite(const std::vector<std::uint32_t>& events) {
  return std::any_of(events.begin(), events.end(), [](std::uint32_t m) {
    return (m & (IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                 IN_ATTRIB)) != 0;
  });
}

// The program over a folder of every format: the real music's key and tempo go
// into the tags; a second run with --skip-tagged analyses nothing; without
// --write-tags no file is opened for writing (inotify would see its close).
TEST(Program, TagsALibraryThenSkipsIt) {
  ScratchDir dir;
  const std::string master = makeMaster(dir);
  const std::string lib = dir.path("library");
  std::filesystem::create_directory(lib);
  ScratchDir made;
  std::vector<std::string> files;
  int n = 0;
  for (const Format& f : formats()) {
    const std::string p = makeFile(made, master, f, "track" + std::to_string(n++));
    files.push_back(lib + "/" + std::filesystem::path(p).filename().string());
    std::filesystem::copy_file(p, files.back());
  }
  writeBytes(lib + "/cover.jpg", "not audio");

  // Analysing only, with or without --skip-tagged: nothing in the folder is written.
  testing::RunResult plain;
  const auto readOnlyEvents = folderEvents(lib, [&] {
    plain = runAnalyzer({lib});
    runAnalyzer({"--skip-tagged", lib});
  });
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_FALSE(readOnlyEvents.empty());  // the watch sees the reads
  EXPECT_FALSE(anyWrite(readOnlyEvents));

  testing::RunResult tagged;
  const auto writeEvents = folderEvents(lib, [&] {
    tagged = runAnalyzer({"--write-tags", "--key-notation", "camelot", lib});
  });
  EXPECT_TRUE(anyWrite(writeEvents));
  EXPECT_EQ(tagged.status, 0) << tagged.err;
  EXPECT_EQ(
      tagged.err,
      "tavrin-analyze: 9 analysed; tags: 9 written; skipped: 0 already tagged, 1 not audio\n");
  const auto out = lines(tagged.out);
  ASSERT_EQ(out.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(formats()[i].name);
    EXPECT_TRUE(out[i].starts_with(files[i] + ": ")) << out[i];
    const std::string bpm = "128";
    EXPECT_TRUE(out[i].ends_with(" | overall Am 8A, 128 BPM | tags written: key 8A, BPM " + bpm))
        << out[i];
    const auto rows = mutagenDump(files[i]);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), formats()[i].keyRow + std::string("8A")), 1);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), formats()[i].bpmRow + bpm), 1);
  }

  const auto again = runAnalyzer({"--skip-tagged", "--write-tags", "--json", lib});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(
      again.err,
      "tavrin-analyze: 0 analysed; tags: 0 written; skipped: 9 already tagged, 1 not audio\n");
}

// Through the program: a tag that cannot be written is one line naming the file,
// status 1, the result still printed; a file past the size limit (a full disk,
// as far as the writer can tell) is left as it was.
TEST(Program, TagFailuresAreNamed) {
  ScratchDir dir;
  const std::string master = makeMaster(dir);
  const std::string p = makeFile(dir, master, formats()[3], "big");
  const std::string before = readBytes(p);
  // The copy cannot be made at full size.
  const auto limited = runCommand({"prlimit", "--fsize=" + std::to_string(before.size() / 2), "--",
                                   TAVRIN_ANALYZE_EXE, "--write-tags", "--json", p});
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(limited.err, "tavrin-analyze: " + p +
                             ": tags not written: cannot copy the file: File too large\n"
                             "tavrin-analyze: 1 analysed; tags: 0 written, 1 not written; skipped: "
                             "0 already tagged, 0 not audio\n");
  EXPECT_NE(limited.out.find(",\"tags\":{\"written\":false,\"key\":null,\"bpm\":null,\"error\":"
                             "\"cannot copy the file: File too large\"}}"),
            std::string::npos)
      << limited.out;
  EXPECT_EQ(readBytes(p), before);
  EXPECT_EQ(folderNames(dir.path("")), (std::vector<std::string>{"big.flac", "master.wav"}));

  // A pipe is analysed as a stream (--skip-tagged must not take it from the
  // program), but has no file to write tags into.
  const auto piped =
      testing::runShell("cat '" + p + "' | \"$exe\" --skip-tagged --write-tags /dev/stdin");
  EXPECT_EQ(piped.status, 1);
  EXPECT_TRUE(piped.out.starts_with("/dev/stdin: Am 8A")) << piped.out;
  EXPECT_TRUE(
      piped.err.starts_with("tavrin-analyze: /dev/stdin: tags not written: not a regular file\n"))
      << piped.err;

  // A file cut short decodes only in part: its readings are not written.
  const std::string cut = dir.path("cut.wav");
  writeBytes(cut, readBytes(master).substr(0, readBytes(master).size() * 3 / 4));
  const auto damaged = runAnalyzer({"--write-tags", cut});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.out.find(" | tags not written"), std::string::npos) << damaged.out;
  EXPECT_TRUE(
      lines(damaged.err)
          .at(0)
          .starts_with("tavrin-analyze: " + cut + ": tags not written: the file is damaged"));
}

}  // namespace
}  // namespace tavrin
