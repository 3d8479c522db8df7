// Cost of a high-rate device per second of audio: the whole stream analyzer (front
// stage and engine) at 44.1 and 48 kHz and at every rate above (analysed at 44.1
// or 48 kHz), the engine run at 88.2, 96 and 384 kHz itself as it would be
// without the front stage (at 88.2 and 96 kHz, what the stream analyzer was
// before those rates were decimated too), and the decimator alone at each vector
// level.
// The counter `x_realtime` is seconds of audio per second of work; compare the
// high rates with 96 kHz within one run (the machine's speed varies).
//
//   decimator_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/decimator.h"
#include "analysis/simd.h"

namespace tavrin {
namespace {

constexpr double kSeconds = 20;
constexpr double kTwoPi = 6.283185307179586;

// Chords over a kick with a click at 124 BPM and faint noise, made at `rate`.
std::vector<float> music(double rate) {
  std::vector<float> x(static_cast<std::size_t>(rate * kSeconds));
  const double beat = 60.0 / 124.0;
  std::uint32_t seed = 5;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double dt = std::fmod(t, beat);
    seed = seed * 1664525u + 1013904223u;
    const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    double v = 0.5 * std::exp(-dt / 0.05) * std::sin(kTwoPi * 55.0 * dt) +
               0.2 * std::exp(-dt / 0.002) * noise + 0.003 * noise;
    for (double f : {220.0, 261.63, 329.63}) v += 0.05 * std::sin(kTwoPi * f * t);
    x[i] = static_cast<float>(v);
  }
  return x;
}

void feed(Analyzer& a, std::span<const float> x, std::size_t block) {
  for (std::size_t pos = 0; pos < x.size(); pos += block)
    a.feed(x.subspan(pos, std::min(block, x.size() - pos)));
}

// The analyzer a device at `rate` gets, fed 10 ms packets.
void BM_StreamAnalyzer(benchmark::State& state) {
  const auto rate = static_cast<double>(state.range(0));
  const std::vector<float> x = music(rate);
  for (auto _ : state) {
    Analyzer a = Analyzer::forStream(rate);
    feed(a, x, static_cast<std::size_t>(rate / 100));
    benchmark::DoNotOptimize(a.reading().BPM);
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StreamAnalyzer)
    ->Arg(44100)
    ->Arg(48000)
    ->Arg(88200)
    ->Arg(96000)
    ->Arg(176400)
    ->Arg(192000)
    ->Arg(352800)
    ->Arg(384000)
    ->Arg(705600)
    ->Arg(768000)
    ->Unit(benchmark::kMillisecond);

// The engine run at the device's own rate, without the front stage.
void BM_EngineAtDeviceRate(benchmark::State& state) {
  const auto rate = static_cast<double>(state.range(0));
  const std::vector<float> x = music(rate);
  for (auto _ : state) {
    Analyzer a = Analyzer(rate);
    feed(a, x, static_cast<std::size_t>(rate / 100));
    benchmark::DoNotOptimize(a.reading().BPM);
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EngineAtDeviceRate)
    ->Arg(88200)
    ->Arg(96000)
    ->Arg(384000)
    ->Unit(benchmark::kMillisecond);

// The low-pass and decimation alone, at each vector level (the second argument:
// 0 plain, 1 SSE2, 2 AVX2; a level the processor lacks runs plain).
void BM_Decimator(benchmark::State& state) {
  const auto rate = static_cast<double>(state.range(0));
  const Simd simd = state.range(1) == 2   ? Simd::Avx2
                    : state.range(1) == 1 ? Simd::Sse2
                                          : Simd::Plain;
  const std::vector<float> x = music(rate);
  Decimator d(decimationFactor(rate), rate, simd);
  const auto block = static_cast<std::size_t>(rate / 100);
  std::vector<float> out(d.maxOutputs(block));
  for (auto _ : state) {
    for (std::size_t pos = 0; pos < x.size(); pos += block) {
      const std::span<const float> b(x.data() + pos, std::min(block, x.size() - pos));
      benchmark::DoNotOptimize(d.process(b, out));
    }
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["mul_per_input"] = d.multipliesPerInput();
  state.SetLabel(simdName(simdRunnable(simd) ? simd : Simd::Plain));
}
BENCHMARK(BM_Decimator)
    ->ArgsProduct({{88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrin
