// Cost of the analysis engine: a minute of music-like sound through feed as a
// multiple of real time, the same minute's transforms alone for comparison, and
// one call of each step. The minute and the transforms run at each vector level
// (/0 plain, /1 SSE2, /2 AVX2; a level the processor lacks is reported as an
// error, not run), so the speed-up over the plain loops comes from one run.
//
//   engine_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/support/analyzer_probe.h"
#include "testmusic/synth.h"

namespace tavrin {
namespace {

constexpr double kRate = 48000;
constexpr double kSeconds = 60;
constexpr std::size_t kBlock = 480;  // 10 ms, a typical shared-mode packet

// Chords changing every bar and a kick with a click on every beat at 124 BPM,
// over faint noise: every hop is analysed, every chroma step finds peaks.
std::vector<float> music(double seconds) {
  ClickSpec spec;
  spec.rate = kRate;
  spec.seconds = seconds;
  spec.bpm = 124;
  spec.kickHz = 55;
  spec.chords = {{261.63, 329.63, 392.0},
                 {220.0, 261.63, 329.63},
                 {174.61, 220.0, 261.63},
                 {196.0, 246.94, 293.66}};
  spec.second = 0.02;
  spec.seed = 5;
  return clickMusic(spec);
}

const std::vector<float>& minute() {
  static const std::vector<float> x = music(kSeconds);
  return x;
}

void feed(Analyzer& a, std::span<const float> x) {
  for (std::size_t pos = 0; pos < x.size(); pos += kBlock)
    a.feed(x.subspan(pos, std::min(kBlock, x.size() - pos)));
}

// An analyzer that has heard 15 s: full envelope, chroma, key and tempo.
Analyzer warmed(Simd s = bestSimd()) {
  Analyzer a = Analyzer(kRate, s);
  feed(a, std::span<const float>(minute()).first(static_cast<std::size_t>(15 * kRate)));
  return a;
}

// The level of /N, or false (and the benchmark marked) when it cannot run here.
bool level(benchmark::State& state, Simd& s) {
  s = static_cast<Simd>(state.range(0));
  if (!simdRunnable(s)) {
    state.SkipWithError("this processor lacks the level");
    return false;
  }
  state.SetLabel(simdName(s));
  return true;
}

void BM_EngineMinute(benchmark::State& state) {
  Simd s;
  if (!level(state, s)) return;
  const std::vector<float>& x = minute();
  Analyzer a = Analyzer(kRate, s);
  for (auto _ : state) feed(a, x);  // the stream simply goes on
  benchmark::DoNotOptimize(inside(a).BPM);
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EngineMinute)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The floor under the engine: the minute's 2048-point transforms (one a hop)
// and 8192-point transforms (every 8th hop), nothing else.
void BM_TransformsOfAMinute(benchmark::State& state) {
  Simd s;
  if (!level(state, s)) return;
  Fft on = Fft(2048, s);
  Fft ch = Fft(8192, s);
  const std::vector<float>& x = minute();
  const std::size_t hops = x.size() / 512;
  for (auto _ : state) {
    for (std::size_t h = 16; h < hops; ++h) {
      const auto hist = std::span<const float>(x).subspan((h - 16) * 512, 8192);
      benchmark::DoNotOptimize(on.run(hist).data());
      if (h % 8 == 0) benchmark::DoNotOptimize(ch.run(hist).data());
    }
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TransformsOfAMinute)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_Fft(benchmark::State& state) {
  Fft f = Fft(state.range(0));  // the level the engine uses here
  const std::span<const float> hist = std::span<const float>(minute()).first(8192);
  for (auto _ : state) benchmark::DoNotOptimize(f.run(hist).data());
}
BENCHMARK(BM_Fft)->Arg(2048)->Arg(8192)->Unit(benchmark::kMicrosecond);

void BM_OnsetFrame(benchmark::State& state) {
  Analyzer a = warmed();
  for (auto _ : state) {
    inside(a).onsetFrame();
    benchmark::DoNotOptimize(inside(a).envPos);
  }
}
BENCHMARK(BM_OnsetFrame)->Unit(benchmark::kMicrosecond);

void BM_ChromaFrame(benchmark::State& state) {
  Analyzer a = warmed();
  for (auto _ : state) {
    inside(a).chromaFrame();
    benchmark::DoNotOptimize(inside(a).Chroma);
  }
}
BENCHMARK(BM_ChromaFrame)->Unit(benchmark::kMicrosecond);

void BM_EstimateKey(benchmark::State& state) {
  Analyzer a = warmed();
  for (auto _ : state) {
    inside(a).estimateKey();
    benchmark::DoNotOptimize(inside(a).Key);
  }
}
BENCHMARK(BM_EstimateKey)->Unit(benchmark::kMicrosecond);

// On a full envelope (1125 values at 48 kHz); each call also votes.
void BM_EstimateTempo(benchmark::State& state) {
  Simd s;
  if (!level(state, s)) return;
  Analyzer a = warmed(s);
  if (inside(a).envCount != static_cast<std::int64_t>(inside(a).env.size()))
    state.SkipWithError("envelope not full");
  for (auto _ : state) {
    inside(a).estimateTempo();
    benchmark::DoNotOptimize(inside(a).BPM);
  }
}
BENCHMARK(BM_EstimateTempo)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavrin
