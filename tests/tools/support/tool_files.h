#pragma once
// Shared by the file analyser's tests: a scratch folder, test music written in a
// chosen format and channel count, and a way to run the built program itself.
#include <string>
#include <vector>

#include "testmusic/synth.h"

namespace tavrin::testing {

// A fresh folder under the system's temporary folder, removed with its contents.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// Interleaves the parts of the music over `channels`: part p goes to channel
// p mod channels, scaled by the channel count, so the mean of the channels is
// the mix again. A fold that ignored a channel would lose the chords or the beat.
std::vector<float> spreadOverChannels(const MusicParts& parts, int channels);

// Writes the music to `path` (libsndfile format code); fails the test on error.
void writeMusic(const std::string& path, const MusicSpec& spec, int format, int channels);
void writeMusic(const std::string& path, const MusicParts& parts, int rate, int format,
                int channels);

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs the built tavrin-analyze with `args`, stdin from /dev/null and stdout and
// stderr captured (neither is a terminal).
RunResult runAnalyzer(const std::vector<std::string>& args);
// Runs any program (found on PATH) the same way.
RunResult runCommand(const std::vector<std::string>& argv);
// Runs a shell command line the same way (for pipes); `exe` is in $TAVRIN_ANALYZE.
RunResult runShell(const std::string& script);

// Makes `to` from `from` with the ffmpeg command (`args` between input and
// output, e.g. {"-c:a", "alac"}); fails the test on error.
void ffmpegConvert(const std::string& from, const std::string& to,
                   const std::vector<std::string>& args);

std::string readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::string& bytes);

// Non-empty lines of a text.
std::vector<std::string> lines(const std::string& text);

}  // namespace tavrin::testing
