// Folder arguments: which files a walk takes, in which order, what it skips and
// counts, and that links cannot make it loop or take a folder twice.
#include "tools/walk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include <gtest/gtest.h>

#include "testmusic/synth.h"
#include "tools/support/tool_files.h"

namespace tavrin {
namespace {

using testing::lines;
using testing::runAnalyzer;
using testing::ScratchDir;
using testing::writeBytes;

TEST(IsAudioName, ByExtensionInAnyCase) {
  struct Case {
    const char* name;
    bool audio;
  };
  const Case cases[] = {
      {"a.mp3", true},
      {"A.MP3", true},
      {"x.FlAc", true},
      {"song.Opus", true},
      {"b.wma", true},
      {"c.aif", true},
      {"c.AIFF", true},
      {"d.m4a", true},
      {"e.ogg", true},
      {"f.wav", true},
      {"g.aac", true},
      {"h.oga", true},
      {".hidden.flac", true},
      {"dir.mp3/notes", false},
      {"notes.txt", false},
      {"cover.jpg", false},
      {".mp3", false},
      {"mp3", false},
      {"a.mp3.part", false},
      {"a.tar.gz", false},
      {".a.mp3.tavrin-Xy12Zq", false},  // a copy left by a tag writer that was killed
  };
  for (const Case& c : cases) EXPECT_EQ(isAudioName(c.name), c.audio) << c.name;
}

// root/
//   a/ deep/ y.mp3, notes.txt, x.FLAC
//   b.wav, bad<FF>.wav, c.WAV, dangling.mp3 -> nowhere, fifo.wav (a FIFO),
//   link-a -> a (a second way into a), loop -> . (a loop), z.txt
TEST(Walk, NestedFoldersInPathOrderLinksOnceOthersCounted) {
  ScratchDir dir;
  const std::string root = dir.path("root");
  namespace fs = std::filesystem;
  fs::create_directories(root + "/a/deep");
  for (const char* f : {"/a/deep/y.mp3", "/a/notes.txt", "/a/x.FLAC", "/b.wav", "/bad\xff.wav",
                        "/c.WAV", "/z.txt"}) {
    writeBytes(root + f, "x");
  }
  fs::create_symlink(root + "/nowhere", root + "/dangling.mp3");
  fs::create_directory_symlink(root + "/a", root + "/link-a");
  fs::create_directory_symlink(".", root + "/loop");
  ASSERT_EQ(::mkfifo((root + "/fifo.wav").c_str(), 0644), 0);

  const WalkResult w = expandArguments({dir.path("single.mp3"), root, dir.path("missing.flac")});
  const std::vector<std::string> want = {
      dir.path("single.mp3"),  // an argument that is not a folder is kept as given
      root + "/a/deep/y.mp3",
      root + "/a/x.FLAC",
      root + "/b.wav",
      root + "/bad\xff.wav",
      root + "/c.WAV",
      root + "/dangling.mp3",  // audio by its name: the decoder will say
                               // what is wrong
      dir.path("missing.flac"),
  };
  EXPECT_EQ(w.files, want);
  EXPECT_EQ(w.skipped, 3);  // notes.txt, fifo.wav, z.txt
  EXPECT_TRUE(w.problems.empty());
  EXPECT_TRUE(w.anyFolder);

  // A folder given twice, or through a link to it, gives its files once.
  const WalkResult twice = expandArguments({root + "/a", root + "/link-a", root + "/a/deep"});
  EXPECT_EQ(twice.files, (std::vector<std::string>{root + "/a/deep/y.mp3", root + "/a/x.FLAC"}));

  const WalkResult none = expandArguments({dir.path("x.wav")});
  EXPECT_FALSE(none.anyFolder);
}

void writeTone(const std::string& path, double seconds) {
  const int rate = 22050;
  std::vector<float> x(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(
        0.3 * std::sin(2 * std::numbers::pi * 330.0 * static_cast<double>(i) / rate));
  }
  ASSERT_EQ(writeSoundFile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1, x), "");
}

// The program over a folder: results in path order, a damaged file among them
// named on stderr, other files counted in the closing summary.
TEST(Walk, ProgramAnalysesAFolderAndSummarises) {
  ScratchDir dir;
  const std::string root = dir.path("music");
  std::filesystem::create_directories(root + "/B side");
  writeTone(root + "/B side/two.WAV", 1);
  writeTone(root + "/a one.wav", 1);
  writeBytes(root + "/cover.jpg", "not audio");
  writeBytes(root + "/B side/broken.flac", "not audio either");
  writeBytes(root + "/B side/list.m3u", "two.WAV\n");

  const auto r = runAnalyzer({"--json", root});
  EXPECT_EQ(r.status, 1);
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 3u) << r.out;
  // 'B' (0x42) sorts before 'a' (0x61): byte order, whatever the locale.
  EXPECT_NE(out[0].find("\"file\":\"" + root + "/B side/broken.flac\",\"error\""),
            std::string::npos)
      << out[0];
  EXPECT_NE(out[1].find("\"file\":\"" + root + "/B side/two.WAV\",\"sampleRate\""),
            std::string::npos)
      << out[1];
  EXPECT_NE(out[2].find("\"file\":\"" + root + "/a one.wav\",\"sampleRate\""), std::string::npos)
      << out[2];
  const auto err = lines(r.err);
  ASSERT_EQ(err.size(), 2u) << r.err;
  EXPECT_TRUE(err[0].starts_with("tavrin-analyze: " + root + "/B side/broken.flac: ")) << err[0];
  EXPECT_EQ(err[1], "tavrin-analyze: 2 analysed, 1 failed; skipped: 0 already tagged, 2 not audio");

  // A folder with no audio in it: nothing to analyse is not a failure.
  std::filesystem::create_directory(dir.path("empty.wav"));
  const auto empty = runAnalyzer({dir.path("empty.wav")});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "tavrin-analyze: 0 analysed; skipped: 0 already tagged, 0 not audio\n");

  // Files alone, as before: no summary.
  const auto plain = runAnalyzer({root + "/a one.wav"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
}

// A folder that cannot be read is named, the rest goes on, and the exit status
// says that something was missed. (Root reads any folder, so as nobody.)
TEST(Walk, UnreadableFolderIsNamed) {
  ScratchDir dir;
  const std::string root = dir.path("m");
  std::filesystem::create_directories(root + "/closed");
  writeTone(root + "/open.wav", 1);
  writeTone(root + "/closed/hidden.wav", 1);
  ::chmod(dir.path("").c_str(), 0755);
  ::chmod(root.c_str(), 0755);
  ::chmod((root + "/open.wav").c_str(), 0644);
  ::chmod((root + "/closed").c_str(), 0);
  std::vector<std::string> argv = {TAVRIN_ANALYZE_EXE, root};
  if (::geteuid() == 0)
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  const auto r = testing::runCommand(argv);
  ::chmod((root + "/closed").c_str(), 0755);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.out).size(), 1u) << r.out;
  EXPECT_TRUE(r.out.starts_with(root + "/open.wav: ")) << r.out;
  EXPECT_EQ(lines(r.err).at(0),
            "tavrin-analyze: " + root + "/closed: cannot read the folder: Permission denied");
}

}  // namespace
}  // namespace tavrin
