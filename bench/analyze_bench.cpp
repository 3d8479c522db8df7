// tavrin-analyze throughput: a 3-minute 44.1 kHz stereo FLAC, and a batch of 20
// such files, as a multiple of real time (counter x_realtime, median of the
// repetitions). Decode alone and the in-process analysis show how much of the
// time is decoding; decoding per format by the program's decoder (its fast
// readers for WAV and FLAC, FFmpeg for the rest) stands beside FFmpeg's decoding
// of the same file and libsndfile's (the decoder before FFmpeg) where libsndfile
// reads that format. The decoding figures are CPU time, the rest wall time. The music is
// synthesised here, not kept in the repository; the other formats are made from it with the ffmpeg
// command.
#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testmusic/synth.h"
#include "tools/file_analysis.h"
#include "tools/sound_file.h"

extern char** environ;

namespace tavrin {
namespace {

constexpr double kSeconds = 180;
constexpr int kBatch = 20;

// The FLAC and 19 more names for it (hard links: the same bytes, decoded anew
// by each job), made once and removed at exit.
struct Corpus {
  std::string dir;
  std::vector<std::string> files;
  Corpus() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "tavrin-analyze-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    MusicSpec spec;
    spec.seconds = kSeconds;
    const MusicParts p = synthMusic(spec);
    // Chords left, drums right: the fold has real work to do.
    std::vector<float> frames(p.chords.size() * 2);
    for (std::size_t i = 0; i < p.chords.size(); ++i) {
      frames[2 * i] = 2 * (p.chords[i] + p.floor[i]);
      frames[2 * i + 1] = 2 * (p.kick[i] + p.hats[i]);
    }
    const std::string first = dir + "/track00.flac";
    if (!writeSoundFile(first, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, frames).empty())
      std::abort();
    files.push_back(first);
    for (int i = 1; i < kBatch; ++i) {
      files.push_back(dir + "/track" + std::to_string(i / 10) + std::to_string(i % 10) + ".flac");
      std::filesystem::create_hard_link(first, files.back());
    }
  }
  ~Corpus() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const Corpus& corpus() {
  static Corpus c;
  return c;
}

void setRate(benchmark::State& state, double audioSeconds) {
  state.counters["x_realtime"] =
      benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

// Runs the built program with stdout to /dev/null and waits for it.
void runProgram(const std::vector<std::string>& files, benchmark::State& state) {
  std::vector<std::string> args = {TAVRIN_ANALYZE_EXE};
  args.insert(args.end(), files.begin(), files.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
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

// The same music in every format, made once with the ffmpeg command.
const std::string& formatFile(const std::string& name, const std::vector<std::string>& args) {
  static std::map<std::string, std::string> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  const std::string out = corpus().dir + "/" + name;
  std::string cmd = "ffmpeg -nostdin -v error -y -i '" + corpus().files[0] + "'";
  for (const auto& a : args) cmd += " " + a;
  cmd += " '" + out + "'";
  if (std::system(cmd.c_str()) != 0) std::abort();
  return made.emplace(name, out).first->second;
}

struct FormatCase {
  const char* name;
  std::vector<std::string> args;
};
const std::vector<FormatCase>& formatCases() {
  static const std::vector<FormatCase> c = {
      {"wav16.wav", {"-c:a", "pcm_s16le"}},
      {"flac16.flac", {"-c:a", "copy"}},
      {"aiff16.aiff", {"-c:a", "pcm_s16be"}},
      {"mp3.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
      {"vorbis.ogg", {"-c:a", "libvorbis"}},
      {"opus.opus", {"-c:a", "libopus", "-b:a", "128k"}},
      {"alac.m4a", {"-c:a", "alac"}},
      {"aac.m4a", {"-c:a", "aac", "-b:a", "192k"}},
      {"wma.wma", {"-c:a", "wmav2", "-b:a", "192k"}},
  };
  return c;
}

void decodeWith(benchmark::State& state, SoundFile::Decoder use) {
  const FormatCase& c = formatCases()[static_cast<std::size_t>(state.range(0))];
  const std::string& file = formatFile(c.name, c.args);
  state.SetLabel(c.name);
  std::vector<float> block(441);
  for (auto _ : state) {
    std::string reason;
    auto f = SoundFile::open(file, reason, use);
    if (!f) {
      state.SkipWithError(reason.c_str());
      return;
    }
    while (f->readMono(block) > 0) benchmark::DoNotOptimize(block.data());
  }
  setRate(state, kSeconds);
}

void BM_Decode(benchmark::State& state) {
  decodeWith(state, SoundFile::Decoder::Any);
}
void BM_DecodeFfmpeg(benchmark::State& state) {
  decodeWith(state, SoundFile::Decoder::FFmpeg);
}

// The decoder before FFmpeg: libsndfile's floats folded the same way.
void BM_DecodeLibsndfile(benchmark::State& state) {
  const FormatCase& c = formatCases()[static_cast<std::size_t>(state.range(0))];
  const std::string& file = formatFile(c.name, c.args);
  state.SetLabel(c.name);
  std::vector<float> frames(441 * 2), block(441);
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
    if (sf == nullptr) {
      state.SkipWithError("libsndfile cannot read it");
      return;
    }
    for (sf_count_t n; (n = sf_readf_float(sf, frames.data(), 441)) > 0;) {
      foldToMono(std::span<float>(frames.data(), static_cast<std::size_t>(n) * 2), 2,
                 std::span<float>(block.data(), static_cast<std::size_t>(n)));
      benchmark::DoNotOptimize(block.data());
    }
    sf_close(sf);
  }
  setRate(state, kSeconds);
}

void BM_DecodeOnly(benchmark::State& state) {
  const std::string& file = corpus().files[0];
  std::vector<float> block(441);
  for (auto _ : state) {
    std::string reason;
    auto f = SoundFile::open(file, reason);
    std::int64_t n = 0;
    while ((n = f->readMono(block)) > 0) benchmark::DoNotOptimize(block.data());
  }
  setRate(state, kSeconds);
}

void BM_AnalyzeInProcess(benchmark::State& state) {
  const std::string& file = corpus().files[0];
  for (auto _ : state) {
    FileReport r = analyzeFile(file, {});
    benchmark::DoNotOptimize(r);
  }
  setRate(state, kSeconds);
}

void BM_ProgramOneFile(benchmark::State& state) {
  const std::vector<std::string> one = {corpus().files[0]};
  for (auto _ : state) runProgram(one, state);
  setRate(state, kSeconds);
}

void BM_ProgramBatchOf20(benchmark::State& state) {
  for (auto _ : state) runProgram(corpus().files, state);
  setRate(state, kSeconds * kBatch);
}

// 0–5: formats libsndfile reads too; 6–8 (ALAC, AAC, WMA) only FFmpeg. 0 and 1
// (WAV, FLAC) are the ones the fast readers take.
BENCHMARK(BM_Decode)
    ->DenseRange(0, 8)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DecodeFfmpeg)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DecodeLibsndfile)
    ->DenseRange(0, 5)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DecodeOnly)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_AnalyzeInProcess)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ProgramOneFile)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ProgramBatchOf20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace tavrin
