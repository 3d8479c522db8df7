/*
 * Gives the tests scratch folders, music files and captured runs of programs. The runs all go
 * through runCommand, which sends the child's output to files in a ScratchDir of its own and reads
 * them back before that folder goes. Music is synthesised, spread over the channels and then
 * written as a sound file. Failures to write music, start a program or convert a file are reported
 * through GoogleTest.
 */
#include "tools/support/tool_files.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

// POSIX leaves this declaration to the program. Children get the test's environment as it stands,
// including changes made with setenv.
extern char** environ;

namespace tavrin::testing {

ScratchDir::ScratchDir() {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "tavrin-analyze-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, hence the writable buffer; the folder's real name
  // is known only afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code form does not throw on a file system error, which in a destructor would end the
  // test program.
  std::filesystem::remove_all(dir_, ec);
}

// The chords set the length, so the other parts must be at least as long, and `channels` must be 1
// or more. With 2 channels, channel 0 gets 2 * (chords + hats) and channel 1 gets 2 * (kick +
// floor); their mean is the plain sum. Channels past the fourth stay silent.
std::vector<float> spreadOverChannels(const MusicParts& parts, int channels) {
  const std::vector<const std::vector<float>*> list = {&parts.chords, &parts.kick, &parts.hats,
                                                       &parts.floor};
  const std::size_t n = parts.chords.size();
  const auto ch = static_cast<std::size_t>(channels);
  std::vector<float> out(n * ch, 0.0f);
  for (std::size_t p = 0; p < list.size(); ++p) {
    const std::size_t c = p % ch;
    for (std::size_t i = 0; i < n; ++i)
      out[i * ch + c] += static_cast<float>(channels) * (*list[p])[i];
  }
  return out;
}

void writeMusic(const std::string& path, const MusicParts& parts, int rate, int format,
                int channels) {
  const std::vector<float> frames = spreadOverChannels(parts, channels);
  const std::string err = writeSoundFile(path, format, rate, channels, frames);
  // ASSERT leaves only this function, so a calling test runs on after the failure is recorded.
  ASSERT_EQ(err, "") << path;
}

void writeMusic(const std::string& path, const MusicSpec& spec, int format, int channels) {
  writeMusic(path, synthMusic(spec), static_cast<int>(spec.rate), format, channels);
}

RunResult runCommand(const std::vector<std::string>& argvIn) {
  ScratchDir io;
  const std::string outPath = io.path("stdout");
  const std::string errPath = io.path("stderr");
  // A copy, because posix_spawnp wants non-const pointers. It must not change once they are taken.
  std::vector<std::string> argv = argvIn;
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Files and not pipes: the child can write any amount without blocking while the parent only
  // waits.
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  RunResult r;
  const int rc = posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawnp returns the error number itself. The result then keeps status -1 and empty
  // output.
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << cargv[0];
    return r;
  }
  int st = 0;
  // A signal handled in the test can interrupt the wait, so it is repeated.
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = readBytes(outPath);
  r.err = readBytes(errPath);
  return r;
}

RunResult runAnalyzer(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TAVRIN_ANALYZE_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv);
}

RunResult runShell(const std::string& script) {
  // The newline makes the assignment a command of its own, so the shell sets `exe` before it
  // expands $exe in the script.
  return runCommand({"/bin/bash", "-c", "exe=" TAVRIN_ANALYZE_EXE "\n" + script});
}

void ffmpegConvert(const std::string& from, const std::string& to,
                   const std::vector<std::string>& args) {
  // "-y" overwrites an existing target without asking, and "-v error" limits stderr to what is
  // worth showing if the conversion fails.
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", from};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(to);
  const RunResult r = runCommand(argv);
  ASSERT_EQ(r.status, 0) << to << ": " << r.err;
}

// A file that cannot be opened reads as an empty string, so tests can poll for one not yet there.
std::string readBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) {
    if (!l.empty()) v.push_back(l);
  }
  return v;
}

}  // namespace tavrin::testing
