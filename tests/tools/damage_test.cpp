// Every format a DJ library holds, read from files, pipes and FIFOs; damaged
// files analysed from what could be decoded and marked with how much was heard
// (exit status 3), intact ones never marked; and the one-line reasons for files
// that cannot be analysed at all. The files are made with the ffmpeg command
// from the test music (A minor, 128 BPM).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "testmusic/synth.h"
#include "tools/support/json_check.h"
#include "tools/support/tool_files.h"

extern char** environ;

namespace tavrin {
namespace {

using testing::Json;
using testing::lines;
using testing::parseJson;
using testing::readBytes;
using testing::runAnalyzer;
using testing::RunResult;
using testing::runShell;
using testing::ScratchDir;
using testing::writeBytes;

struct Format {
  std::string name;  // also the file name
  std::vector<std::string> ffmpegArgs;
};

// MP4s with their index in front, as stores deliver them; one more with the
// index at the end shows what a stream cannot read.
const std::vector<Format>& formats() {
  static const std::vector<Format> f = {
      {"pcm.wav", {"-c:a", "pcm_s16le"}},
      {"pcm.aiff", {"-c:a", "pcm_s24be"}},
      {"lossless.flac", {"-c:a", "flac"}},
      {"alac.m4a", {"-c:a", "alac", "-movflags", "+faststart"}},
      {"lame.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
      {"aac.m4a", {"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"}},
      {"vorbis.ogg", {"-c:a", "libvorbis", "-q:a", "5"}},
      {"opus.opus", {"-c:a", "libopus", "-b:a", "128k"}},
      {"wma2.wma", {"-c:a", "wmav2", "-b:a", "192k"}},
  };
  return f;
}

class Library : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    ::chmod(dir_->path("").c_str(), 0755);  // readable by the unprivileged runs below
    MusicSpec spec;
    spec.seconds = 20;
    testing::writeMusic(source(), spec, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2);
    for (const Format& f : formats()) testing::ffmpegConvert(source(), path(f.name), f.ffmpegArgs);
    testing::ffmpegConvert(source(), path("index-at-end.m4a"), {"-c:a", "aac"});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string path(const std::string& name) { return dir_->path(name); }
  static std::string source() { return dir_->path("source.wav"); }

  static ScratchDir* dir_;
};
ScratchDir* Library::dir_ = nullptr;

std::optional<Json> firstJson(const RunResult& r) {
  const auto l = lines(r.out);
  if (l.empty()) return std::nullopt;
  return parseJson(l[0]);
}

// The overall reading of an analysed file, "Am 128".
std::string overall(const Json& v) {
  const Json* o = v.get("overall");
  if (o == nullptr || o->get("key")->isNull() || o->get("bpm")->isNull()) return "none";
  return o->get("key")->get("name")->str + " " + o->get("bpm")->get("text")->str;
}

TEST_F(Library, EveryFormatGivesTheKeyAndTempoWithoutAMark) {
  for (const Format& f : formats()) {
    SCOPED_TRACE(f.name);
    const RunResult r = runAnalyzer({"--json", path(f.name)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto v = firstJson(r);
    ASSERT_TRUE(v) << r.out;
    EXPECT_EQ(overall(*v), "Am 128");
    EXPECT_NEAR(v->get("seconds")->num, 20.0, 0.06);  // lossy codecs end on a whole frame
    EXPECT_EQ(v->get("channels")->num, 2);
    EXPECT_TRUE(v->get("damage")->isNull()) << r.out;
  }
}

// A pipe (/dev/stdin) and a FIFO are read front to back as streams and give
// what the file gives.
TEST_F(Library, PipesAndFifosGiveWhatTheFileGives) {
  for (const Format& f : formats()) {
    SCOPED_TRACE(f.name);
    const RunResult file = runAnalyzer({"--json", path(f.name)});
    auto want = firstJson(file);
    ASSERT_TRUE(want);
    const std::string fifo = path("fifo");
    const std::vector<std::pair<std::string, std::string>> ways = {
        {"pipe", "cat '" + path(f.name) + "' | \"$exe\" --json /dev/stdin"},
        {"fifo", "rm -f '" + fifo + "'; mkfifo '" + fifo + "'; cat '" + path(f.name) + "' > '" +
                     fifo + "' & \"$exe\" --json '" + fifo + "'; s=$?; wait; exit $s"},
    };
    for (const auto& [way, script] : ways) {
      const RunResult r = runShell(script);
      EXPECT_EQ(r.status, 0) << way << ": " << r.err;
      auto v = firstJson(r);
      ASSERT_TRUE(v) << way << ": " << r.out << r.err;
      EXPECT_EQ(overall(*v), overall(*want)) << way;
      // Without seeking, an MP3's end padding cannot be trimmed exactly.
      EXPECT_NEAR(v->get("seconds")->num, want->get("seconds")->num, 0.03) << way;
      EXPECT_TRUE(v->get("damage")->isNull()) << way << ": " << r.out;
    }
  }
  // An MP4 whose index follows the audio cannot be read without seeking back.
  const RunResult r = runShell("cat '" + path("index-at-end.m4a") + "' | \"$exe\" /dev/stdin");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tavrin-analyze: /dev/stdin: cannot be read as a stream, only from a file\n");
}

std::string cut(const std::string& bytes, double fraction) {
  return bytes.substr(0, static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction));
}

// Flips every bit of the byte at `at`.
std::string flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(~static_cast<unsigned char>(bytes[at]));
  return bytes;
}

// The second byte of the first MPEG audio frame header at or after the middle:
// flipping it breaks that frame's sync.
std::size_t mp3FrameHeaderAfterMiddle(const std::string& b) {
  for (std::size_t i = b.size() / 2; i + 1 < b.size(); ++i) {
    if (static_cast<unsigned char>(b[i]) == 0xFF &&
        (static_cast<unsigned char>(b[i + 1]) & 0xE0) == 0xE0)
      return i + 1;
  }
  return b.size() / 2;
}

// Damages the checksummed part of every third Ogg page from the 6th to the 40th.
std::string damagedOggPages(std::string b) {
  int page = 0;
  for (std::size_t i = b.find("OggS"); i != std::string::npos && i + 40 < b.size();
       i = b.find("OggS", i + 4)) {
    if (page >= 5 && page < 40 && (page - 5) % 3 == 0)
      b[i + 40] = static_cast<char>(b[i + 40] ^ 0x55);
    ++page;
  }
  return b;
}

TEST_F(Library, DamagedFilesAreAnalysedAndMarked) {
  struct Case {
    std::string name;
    std::function<std::string()> bytes;
    bool lostTime;  // decoded clearly less than the container states
  };
  std::vector<Case> cases = {
      {"flipped-byte.flac",
       [] {
         const auto b = readBytes(path("lossless.flac"));
         return flipped(b, b.size() / 2);
       },
       false},
      {"flipped-byte.mp3",
       [] {
         const auto b = readBytes(path("lame.mp3"));
         return flipped(b, mp3FrameHeaderAfterMiddle(b));
       },
       false},
      {"damaged-pages.ogg", [] { return damagedOggPages(readBytes(path("vorbis.ogg"))); }, true},
      // A header announcing 20 s over 1 s of data.
      {"long-header.wav", [] { return readBytes(path("pcm.wav")).substr(0, 4096 + 44100 * 4); },
       true},
  };
  for (const Format& f : formats()) {
    for (double at : {0.10, 0.50, 0.99}) {
      cases.push_back({"cut" + std::to_string(static_cast<int>(at * 100)) + "-" + f.name,
                       [f, at] { return cut(readBytes(path(f.name)), at); }, at < 0.99});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(path(c.name), c.bytes());
    const RunResult r = runAnalyzer({"--json", path(c.name)});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err, "");
    auto v = firstJson(r);
    ASSERT_TRUE(v) << r.out;
    const Json* d = v->get("damage");
    ASSERT_TRUE(d != nullptr && !d->isNull()) << r.out;
    EXPECT_EQ(d->get("heardSeconds")->num, v->get("seconds")->num);
    const Json* announced = d->get("announcedSeconds");
    const bool counted =
        d->get("badPackets")->num > 0 || d->get("errors")->num > 0 || d->get("stoppedEarly")->b;
    const bool shortOfAnnounced = !announced->isNull() && announced->num > 19.9 &&
                                  v->get("seconds")->num < announced->num - 0.1;
    EXPECT_TRUE(shortOfAnnounced || counted) << r.out;
    if (c.lostTime) {
      EXPECT_LT(v->get("seconds")->num, 18.5) << r.out;
    }
    // The text line ends with the same mark (checked on a sample: each run costs).
    if (c.name.starts_with("cut10") || c.name.starts_with("cut99")) continue;
    const RunResult t = runAnalyzer({path(c.name)});
    EXPECT_EQ(t.status, 3);
    ASSERT_EQ(lines(t.out).size(), 1u) << t.out << t.err;
    EXPECT_NE(lines(t.out)[0].find(" | damaged: heard "), std::string::npos) << t.out;
  }
}

// The file shrinks while it is being read (a download being replaced, a disk
// filling up): what was read stands, and the mark says how much that was.
TEST_F(Library, FileTruncatedWhileReadIsMarked) {
  const std::string big = path("long.wav");
  {
    MusicSpec spec;
    spec.seconds = 120;
    testing::writeMusic(big, spec, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2);
  }
  const auto size = std::filesystem::file_size(big);
  std::vector<std::string> argv = {TAVRIN_ANALYZE_EXE, "--json", big};
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const std::string out = path("truncated.out");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);

  // As soon as the program has read into the file, stop it, cut the file to
  // 40 %, and let it go on: it has read far less than that by then.
  std::int64_t pos = -1;
  while (pos <= 0) {
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      if (std::filesystem::read_symlink(e.path(), ec) != big) continue;
      const std::string info =
          readBytes("/proc/" + std::to_string(pid) + "/fdinfo/" + e.path().filename().string());
      pos = std::stoll(info.substr(info.find("pos:") + 4));
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, WNOHANG), 0) << "the program ended before it was seen reading";
  }
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  const auto cutAt = static_cast<off_t>(size * 2 / 5);
  ASSERT_EQ(::truncate(big.c_str(), cutAt), 0);
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 3);
  auto v = parseJson(lines(readBytes(out)).at(0));
  ASSERT_TRUE(v);
  const Json* d = v->get("damage");
  ASSERT_TRUE(d != nullptr && !d->isNull()) << readBytes(out);
  EXPECT_NEAR(d->get("heardSeconds")->num, 48.0, 0.1);  // 40 % of 120 s
  EXPECT_EQ(d->get("announcedSeconds")->num, 120.0);
}

// Writes a 16-bit mono WAV of a tone and patches it with `patch(bytes)`.
std::string patchedWav(const std::string& path, int rate,
                       const std::function<void(std::string&)>& patch) {
  std::vector<float> x(static_cast<std::size_t>(rate / 2), 0.0f);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(i)));
  EXPECT_EQ(writeSoundFile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1, x), "");
  std::string b = readBytes(path);
  patch(b);
  writeBytes(path, b);
  return path;
}

void put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k)
    b[at + static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

// Every reason a file cannot be analysed, in the tool's own words: one line on
// stderr naming the file, a JSON error object in its place, exit status 1.
TEST_F(Library, ErrorsInTheToolsOwnWords) {
  const auto fmtChunk = [](const std::string& b) { return b.find("fmt "); };
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"missing.wav", [](const std::string&) {}, "no such file or directory"},
      {"empty.mp3", [](const std::string& p) { writeBytes(p, ""); }, "empty file"},
      {"notes.txt", [](const std::string& p) { writeBytes(p, "These are not sounds.\n"); },
       "not an audio file"},
      {"tiny.mp3",
       [](const std::string& p) { writeBytes(p, readBytes(path("lame.mp3")).substr(0, 30)); },
       "not an audio file"},
      {"picture.mp4", [](const std::string&) {}, "no audio stream"},  // made below
      {"unknown-codec.wav",
       [&](const std::string& p) {
         patchedWav(p, 44100, [&](std::string& b) { put16(b, fmtChunk(b) + 8, 0x7777); });
       },
       "unsupported codec: unknown"},
      {"slow.wav", [](const std::string& p) { patchedWav(p, 4000, [](std::string&) {}); },
       "sample rate 4000 Hz is outside 8000-768000 Hz"},
      {"fast.wav", [](const std::string& p) { patchedWav(p, 800000, [](std::string&) {}); },
       "sample rate 800000 Hz is outside 8000-768000 Hz"},
      {"rate0.wav",
       [&](const std::string& p) {
         patchedWav(p, 44100, [&](std::string& b) { put32(b, fmtChunk(b) + 12, 0); });
       },
       "invalid sample rate, outside 8000-768000 Hz"},
      {"rate0.aiff",
       [](const std::string& p) {
         std::string b = readBytes(path("pcm.aiff"));
         const std::size_t comm = b.find("COMM");
         for (std::size_t k = 0; k < 10; ++k) b[comm + 16 + k] = 0;  // the 80-bit rate
         writeBytes(p, b);
       },
       "invalid sample rate, outside 8000-768000 Hz"},
      {"no-frames.wav",
       [](const std::string& p) {
         ASSERT_EQ(writeSoundFile(p, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, {}), "");
       },
       "no audio in the file"},
  };
  // The ffmpeg command reads the picture's source from its lavfi device.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = path(c.name);
    if (c.name == "picture.mp4") {
      const RunResult m =
          testing::runCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "color=c=black:s=16x16:d=1", "-c:v", "mpeg4", p});
      ASSERT_EQ(m.status, 0) << m.err;
    } else {
      c.make(p);
    }
    const RunResult r = runAnalyzer({p});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tavrin-analyze: " + p + ": " + c.reason + "\n");
    const RunResult j = runAnalyzer({"--json", p});
    auto v = firstJson(j);
    ASSERT_TRUE(v) << j.out;
    ASSERT_NE(v->get("error"), nullptr) << j.out;
    EXPECT_EQ(v->get("error")->str, c.reason);
  }
  // A file the user may not read (as an unprivileged user: root reads anything).
  const std::string locked = path("locked.wav");
  writeBytes(locked, readBytes(path("pcm.wav")));
  ::chmod(locked.c_str(), 0);
  std::vector<std::string> argv = {TAVRIN_ANALYZE_EXE, locked};
  if (::geteuid() == 0)
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  const RunResult r = testing::runCommand(argv);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tavrin-analyze: " + locked + ": not readable: permission denied\n");
}

}  // namespace
}  // namespace tavrin
