// tavrin-analyze over a music library: 300 generated tracks of 6 s (30 minutes
// of audio) in FLAC, WAV, MP3 and Ogg Vorbis, in 10 folders, given as one folder
// argument with the default jobs. Times the program analysing only, and
// analysing and writing the key and tempo into every file's tags (on a fresh
// copy of the library each time; the copying is not timed); and, in-process,
// the tag writing alone, so its cost stands beside the analysis. Counter
// x_realtime: audio seconds per wall second. The library is made here, with
// libsndfile, in the system's temporary folder (on disk, so the fsyncs of the
// tag writer cost what they cost there).
#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testmusic/synth.h"
#include "tools/tags.h"
#include "tools/walk.h"

extern char** environ;

namespace tavrin {
namespace {

constexpr int kTracks = 300;
constexpr double kSeconds = 6;
constexpr int kFolders = 10;

namespace fs = std::filesystem;

struct Library {
  std::string base;  // master/ holds the library; work/ a fresh copy to tag
  Library() {
    std::string tmpl = (fs::temp_directory_path() / "tavrin-library-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    base = tmpl;
    struct Kind {
      const char* ext;
      int format;
    };
    const Kind kinds[] = {{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                          {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                          {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
                          {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}};
    for (int i = 0; i < kTracks; ++i) {
      MusicSpec spec;
      spec.seconds = kSeconds;
      spec.tonic = i % 12;
      spec.minor = (i / 12) % 2 == 1;
      spec.bpm = 90 + (i * 7) % 60;
      spec.seed = static_cast<std::uint32_t>(i + 1);
      const std::vector<float> mono = mixDown(synthMusic(spec));
      std::vector<float> stereo(mono.size() * 2);
      for (std::size_t k = 0; k < mono.size(); ++k) stereo[2 * k] = stereo[2 * k + 1] = mono[k];
      const Kind& kind = kinds[i % 4];
      const std::string dir = base + "/master/folder" + std::to_string(i % kFolders);
      fs::create_directories(dir);
      const std::string p = dir + "/track" + std::to_string(i) + "." + kind.ext;
      if (!writeSoundFile(p, kind.format, 44100, 2, stereo).empty()) std::abort();
    }
  }
  ~Library() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  std::string master() const { return base + "/master"; }
  // A fresh, untagged copy of the library.
  std::string freshCopy() const {
    const std::string work = base + "/work";
    fs::remove_all(work);
    fs::copy(master(), work, fs::copy_options::recursive);
    return work;
  }
};

const Library& library() {
  static Library l;
  return l;
}

void setRate(benchmark::State& state) {
  state.counters["x_realtime"] =
      benchmark::Counter(kTracks * kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void runProgram(std::vector<std::string> args, benchmark::State& state) {
  args.insert(args.begin(), TAVRIN_ANALYZE_EXE);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    state.SkipWithError("cannot start tavrin-analyze");
    return;
  }
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) state.SkipWithError("tavrin-analyze failed");
}

void BM_LibraryAnalyse(benchmark::State& state) {
  const std::string dir = library().master();
  for (auto _ : state) runProgram({dir}, state);
  setRate(state);
}

void BM_LibraryAnalyseAndTag(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dir = library().freshCopy();
    state.ResumeTiming();
    runProgram({"--write-tags", dir}, state);
  }
  setRate(state);
}

// The tag writing alone, one file after another in this process: copy, tags,
// fsync, rename, for every file of the library.
void BM_LibraryTagWritingOnly(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<std::string> files = expandArguments({library().freshCopy()}).files;
    state.ResumeTiming();
    for (const std::string& f : files) {
      TagWrite w;
      KeyResult k{};
      k.Tonic = 9;
      k.Minor = true;
      w.key = k;
      w.bpm = 128;
      const TagWriteResult r = writeTags(f, w);
      if (!r.error.empty()) state.SkipWithError(r.error.c_str());
    }
  }
  setRate(state);
}

BENCHMARK(BM_LibraryAnalyse)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LibraryAnalyseAndTag)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LibraryTagWritingOnly)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace tavrin
