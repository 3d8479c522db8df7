#pragma once
// A private sound server for the tests and the capture benchmark: PulseAudio, or
// PipeWire with its PulseAudio service, WirePlumber and a D-Bus session bus of
// its own. Everything lives in a fresh folder (runtime folder, socket, logs);
// every process is started here and stopped by its PID. Clients reach it through
// socket() (the value of PULSE_SERVER); pactl and paplay are run with it.
#include <sys/types.h>

#include <string>
#include <vector>

namespace tavrin::test {

// A null sink: a virtual output device whose monitor plays back what it is fed.
struct NullSink {
  std::string name;
  int rate = 44100;
  int channels = 2;
  std::string format = "float32le";  // the sink's own sample format
};

// Runs a program and waits for it; its exit status (or -1), stdout in *out.
int runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               std::string* out = nullptr);

class SoundServer {
 public:
  enum class Kind { PulseAudio, PipeWire };

  explicit SoundServer(Kind k);
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;
  ~SoundServer();  // stops everything it started and removes its folder

  // Starts the server with these sinks, the first one the default output, and
  // waits until it answers. False (and why) when it does not come up.
  bool start(const std::vector<NullSink>& sinks, std::string& why);
  // Kills every process of the server at once (SIGKILL), as a crash would.
  void kill();

  std::string socket() const;  // "unix:<path>", the same for every start
  std::string folder() const { return dir_; }
  Kind serverKind() const { return kind_; }

  // pactl against this server; its exit status, stdout in *out.
  int pactl(const std::vector<std::string>& args, std::string* out = nullptr) const;
  // Unloads the null sink of this name, as unplugging an output device would.
  bool removeSink(const std::string& name) const;
  // Plays a sound file into the current default output with paplay; its PID.
  pid_t play(const std::string& file);
  // Stops one player started by play().
  void stopPlaying(pid_t pid);

 private:
  pid_t spawn(const std::vector<std::string>& argv, const std::string& log);
  std::vector<std::string> env() const;
  bool waitAnswering(std::string& why);
  void stopAll();

  Kind kind_;
  std::string dir_;
  std::vector<pid_t> server_;   // server processes, in start order
  std::vector<pid_t> players_;  // paplay processes still running
  int starts_ = 0;
};

// Writes `seconds` of the synthesised test music (chords of a key over drums at
// a tempo) as a 16-bit WAV file; empty string or why it failed.
std::string writeTestMusic(const std::string& path, int tonic, bool minor, double bpm,
                           double seconds, int rate, int channels);

}  // namespace tavrin::test
