/*
 * Runs a private PulseAudio or PipeWire server as child processes and talks to it through pactl
 * and paplay. Server, player and pactl processes get the environment built by env(), laid over the
 * caller's own, so they agree on one temporary folder and one socket. start() launches the
 * processes, then polls with pactl until the server answers; after that, sinks can be removed and
 * files played. PIDs are kept in server_ (start order) and players_, and the stopping methods
 * signal those children, wait for them and forget them. The destructor stops players, then
 * servers, and only then deletes the folder that holds their sockets and logs.
 */
#include "support/sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testmusic/synth.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tavrin::test {

namespace {

using namespace std::chrono_literals;

// The caller's environment with `extra` ("NAME=value") in place of the same names.
std::vector<std::string> mergedEnv(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string s = *e;
    const std::string name = s.substr(0, s.find('='));
    bool replaced = false;
    // Whole names are compared, so an extra "HOME=/x" replaces HOME but leaves HOMEPAGE alone.
    for (const std::string& x : extra) replaced |= x.substr(0, x.find('=')) == name;
    if (!replaced) out.push_back(s);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// The null-terminated pointer array that the exec family expects. The pointers lead into the
// strings of `v`, which must outlive the result and stay unchanged while it is used.
std::vector<char*> cstrs(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (std::string& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Starts argv[0] (looked up in PATH) with stdout to `outFd` and stderr to
// `errFd` (or /dev/null when negative); the PID, or -1.
pid_t spawnWith(std::vector<std::string> argv, std::vector<std::string> env, int outFd, int errFd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // With an empty stdin a child can neither wait for nor swallow the test's terminal input.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    // The duplicate does not inherit close-on-exec, so the child keeps its stdout although the
    // callers open their descriptors with O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  if (errFd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, errFd, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  // Its own process group, so a terminal's Ctrl-C reaches the test alone.
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose ID is the child's own PID.
  posix_spawnattr_setpgroup(&at, 0);
  auto a = cstrs(argv);
  auto e = cstrs(env);
  pid_t pid = -1;
  // The call returns an error number rather than -1, and the PID is unspecified after a failure,
  // so it is set back to -1.
  if (posix_spawnp(&pid, a[0], &fa, &at, a.data(), e.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&at);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void killAndReap(pid_t pid, int sig) {
  // To kill(), 0 and negative values mean whole groups of processes, so a failed spawn's -1 must
  // not get that far.
  if (pid <= 0) return;
  ::kill(pid, sig);
  int st = 0;
  // A process that ignores SIGTERM gets SIGKILL after two seconds.
  for (int i = 0; i < 200; ++i) {
    // 0 means the child is still running. Its PID (now reaped) and -1 (no such child) both end the
    // wait.
    if (waitpid(pid, &st, WNOHANG) != 0) return;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
}

}  // namespace

int runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               std::string* out) {
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of children; a stray copy of the write end
  // would hold back the end of file that the read loop waits for.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = spawnWith(argv, mergedEnv(env), fds[1], -1);
  // The parent's write end must go before reading, or the loop below would never see the end of
  // file.
  close(fds[1]);
  std::string text;
  char buf[4096];
  // The output is drained before waitpid(): a child that writes more than the pipe holds would
  // block, and waiting for it first would never end.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  if (pid < 0) return -1;
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  if (out != nullptr) *out = text;
  // A program ended by a signal gives -1, the same as one that could not be started; *out is
  // filled in the first case only.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

SoundServer::SoundServer(Kind k) : kind_(k) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavrin-sound-XXXXXX").string();
  // mkdtemp() replaces the X's in the string itself, so `tmpl` then holds the real name.
  if (mkdtemp(tmpl.data()) != nullptr) dir_ = tmpl;
  std::filesystem::create_directories(dir_ + "/run");
  // env() hands this folder out as XDG_RUNTIME_DIR, which is meant to be open to its owner alone.
  chmod((dir_ + "/run").c_str(), 0700);
}

SoundServer::~SoundServer() {
  for (pid_t p : players_) killAndReap(p, SIGTERM);
  players_.clear();
  stopAll();
  // With an error code, a failed removal cannot throw out of the destructor.
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

// For PulseAudio this is the path start() writes into the configuration; for PipeWire it is where
// pipewire-pulse listens below XDG_RUNTIME_DIR.
std::string SoundServer::socket() const {
  return "unix:" + dir_ + (kind_ == Kind::PulseAudio ? "/run/native" : "/run/pulse/native");
}

std::vector<std::string> SoundServer::env() const {
  return {"HOME=" + dir_,
          "XDG_RUNTIME_DIR=" + dir_ + "/run",
          "XDG_CONFIG_HOME=" + dir_ + "/config",
          "XDG_STATE_HOME=" + dir_ + "/state",
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_ + "/run/bus",
          "PULSE_SERVER=" + socket(),
          "PIPEWIRE_LOG_SYSTEMD=false",
          "DISPLAY="};
}

// Appends stdout and stderr to one log, so successive players share paplay.log. If the log cannot
// be opened, fd is -1 and spawnWith() sends the output to /dev/null.
pid_t SoundServer::spawn(const std::vector<std::string>& argv, const std::string& log) {
  const std::string path = dir_ + "/" + log + ".log";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const pid_t pid = spawnWith(argv, mergedEnv(env()), fd, fd);
  if (fd >= 0) close(fd);
  return pid;
}

int SoundServer::pactl(const std::vector<std::string>& args, std::string* out) const {
  std::vector<std::string> argv = {"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, env(), out);
}

bool SoundServer::removeSink(const std::string& name) const {
  std::string list;
  if (pactl({"list", "short", "modules"}, &list) != 0) return false;
  // "<index>\tmodule-null-sink\tsink_name=<name> …"
  std::size_t at = 0;
  for (std::size_t end; (end = list.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = list.substr(at, end - at);
    // The space added on both sides ends the name, so "out" does not match a sink called "out2",
    // even at the end of the line.
    if (line.find("module-null-sink") != std::string::npos &&
        (line + " ").find("sink_name=" + name + " ") != std::string::npos) {
      return pactl({"unload-module", line.substr(0, line.find('\t'))}) == 0;
    }
  }
  return false;
}

bool SoundServer::waitAnswering(std::string& why) {
  for (int i = 0; i < 200; ++i) {  // up to 10 s
    if (pactl({"info"}) == 0) return true;
    std::this_thread::sleep_for(50ms);
  }
  why = "the server did not answer within 10 s (logs in " + dir_ + ")";
  return false;
}

bool SoundServer::start(const std::vector<NullSink>& sinks, std::string& why) {
  // Numbers the logs, so a restart after kill() writes pulseaudio2.log beside pulseaudio1.log.
  // Processes started before a failure stay in server_ for the destructor.
  ++starts_;
  const std::string tag = std::to_string(starts_);
  auto up = [&](std::vector<std::string> argv, const std::string& log) {
    const pid_t pid = spawn(argv, log + tag);
    if (pid < 0) {
      why = "could not start " + argv[0];
      return false;
    }
    server_.push_back(pid);
    return true;
  };
  auto sinkArgs = [](const NullSink& s) {
    return std::vector<std::string>{"sink_name=" + s.name, "format=" + s.format,
                                    "rate=" + std::to_string(s.rate),
                                    "channels=" + std::to_string(s.channels)};
  };

  if (kind_ == Kind::PulseAudio) {
    const std::string conf = dir_ + "/pa.pa";
    std::ofstream f(conf);
    f << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << dir_
      << "/run/native\n";
    for (const NullSink& s : sinks) {
      f << "load-module module-null-sink";
      for (const std::string& a : sinkArgs(s)) f << ' ' << a;
      f << '\n';
    }
    if (!sinks.empty()) f << "set-default-sink " << sinks.front().name << '\n';
    // Closing flushes the script to disk before pulseaudio reads it.
    f.close();
    // -n leaves out the default script, so only this configuration is loaded. Staying in the
    // foreground keeps the recorded PID valid, and the idle time of -1 keeps the server up without
    // clients.
    if (!up({"pulseaudio", "-n", "-F", conf, "--daemonize=no", "--exit-idle-time=-1",
             "--disallow-exit", "--log-target=stderr"},
            "pulseaudio")) {
      return false;
    }
    return waitAnswering(why);
  }

  // PipeWire: the bus first (WirePlumber needs it), then the graph, the session
  // manager and the PulseAudio service.
  const std::string bus = dir_ + "/run/bus";
  if (!up({"dbus-daemon", "--session", "--nofork", "--nosyslog", "--address=unix:path=" + bus},
          "dbus")) {
    return false;
  }
  for (int i = 0; i < 100 && !std::filesystem::exists(bus); ++i) std::this_thread::sleep_for(20ms);
  if (!up({"pipewire"}, "pipewire")) return false;
  // Waits up to 2 s (100 times 20 ms) for the graph's socket, to which the next two programs
  // connect.
  for (int i = 0; i < 100 && !std::filesystem::exists(dir_ + "/run/pipewire-0"); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  if (!up({"wireplumber"}, "wireplumber") || !up({"pipewire-pulse"}, "pipewire-pulse"))
    return false;
  if (!waitAnswering(why)) return false;
  for (const NullSink& s : sinks) {
    std::vector<std::string> a = {"load-module", "module-null-sink"};
    for (const std::string& x : sinkArgs(s)) a.push_back(x);
    if (pactl(a) != 0) {
      why = "pactl could not load the null sink " + s.name;
      return false;
    }
  }
  if (sinks.empty()) return true;
  // WirePlumber takes a moment to see new sinks; until then it refuses them.
  for (int i = 0; i < 100; ++i) {
    std::string info;
    // Setting the sink is not enough: the server must also report it as default. The newline ends
    // the name, so a longer name with the same start does not pass.
    if (pactl({"set-default-sink", sinks.front().name}) == 0 && pactl({"info"}, &info) == 0 &&
        info.find("Default Sink: " + sinks.front().name + "\n") != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  why = "the default output could not be set to " + sinks.front().name;
  return false;
}

void SoundServer::kill() {
  // All are signalled before any is waited for, so they go down nearly together. Players are left
  // alone.
  for (auto it = server_.rbegin(); it != server_.rend(); ++it) ::kill(*it, SIGKILL);
  for (pid_t p : server_) {
    int st = 0;
    waitpid(p, &st, 0);
  }
  server_.clear();
}

void SoundServer::stopAll() {
  // The reverse order of starting: the PulseAudio service before the graph, the
  // bus last.
  for (auto it = server_.rbegin(); it != server_.rend(); ++it) killAndReap(*it, SIGTERM);
  server_.clear();
}

pid_t SoundServer::play(const std::string& file) {
  const pid_t pid = spawn({"paplay", "--client-name=tavrin-test", file}, "paplay");
  // A player that finishes by itself stays unreaped until stopPlaying() or the destructor, so its
  // PID cannot pass to another process meanwhile.
  if (pid > 0) players_.push_back(pid);
  return pid;
}

void SoundServer::stopPlaying(pid_t pid) {
  std::erase(players_, pid);
  killAndReap(pid, SIGTERM);
}

std::string writeTestMusic(const std::string& path, int tonic, bool minor, double bpm,
                           double seconds, int rate, int channels) {
  MusicSpec spec;
  spec.tonic = tonic;
  spec.minor = minor;
  spec.bpm = bpm;
  spec.seconds = seconds;
  spec.rate = rate;
  const std::vector<float> mono = mixDown(synthMusic(spec));
  std::vector<float> frames;
  frames.reserve(mono.size() * static_cast<std::size_t>(channels));
  // Repeats each mono sample once per channel, as interleaved frames need: with two channels, a b
  // becomes a a b b.
  for (float x : mono) frames.insert(frames.end(), static_cast<std::size_t>(channels), x);
  return writeSoundFile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels, frames);
}

}  // namespace tavrin::test
