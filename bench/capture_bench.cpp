// The capture thread's polling path, per 10 ms packet at 48000 Hz stereo float:
// fold the packet to mono, then feedBlock (Feed and publish). "pct_of_10ms" is
// the CPU time spent as a percentage of the 10 ms the packet stands for; the
// whole capture thread should stay under 0.5 (% of one core). The library prints
// the figure with a time unit ("0.39s"); read it as a plain percentage.
//
//   capture_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "capture/exchange.h"
#include "capture/packet.h"
#include "capture/session.h"

namespace tavrin {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kFrames = 480;  // one shared-mode packet, 10 ms
constexpr double kTwoPi = 6.283185307179586;

// 20 s of interleaved stereo float packets: chords and a kick at 124 BPM over
// faint noise, so every hop is analysed and the chroma steps find peaks.
const std::vector<std::uint8_t>& stereoMusic() {
  static const std::vector<std::uint8_t> bytes = [] {
    const std::size_t n = static_cast<std::size_t>(kRate) * 20;
    std::vector<std::uint8_t> b;
    b.reserve(n * 8);
    const double beat = 60.0 / 124.0;
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double dt = std::fmod(t, beat);
      seed = seed * 1664525u + 1013904223u;
      const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
      const double v = 0.5 * std::exp(-dt / 0.05) * std::sin(kTwoPi * 55.0 * dt) +
                       0.003 * noise + 0.05 * std::sin(kTwoPi * 261.63 * t) +
                       0.05 * std::sin(kTwoPi * 329.63 * t) + 0.05 * std::sin(kTwoPi * 392.0 * t);
      for (float x : {static_cast<float>(v), static_cast<float>(0.8 * v)}) {
        const auto u = std::bit_cast<std::uint32_t>(x);
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
      }
    }
    return b;
  }();
  return bytes;
}

mixFormat stereoFloat() {
  mixFormat f;
  f.tag = kWaveFormatIeeeFloat;
  f.channels = 2;
  f.rate = kRate;
  f.bits = 32;
  f.isFloat = true;
  return f;
}

void share(benchmark::State& state) {
  // CPU time / (iterations × 10 ms) × 100
  state.counters["pct_of_10ms"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 0.0001,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The whole per-packet path, as the polling loop runs it.
void BM_PacketPath(benchmark::State& state) {
  const auto& bytes = stereoMusic();
  const std::size_t packetBytes = kFrames * 8;
  const std::size_t packets = bytes.size() / packetBytes;
  const mixFormat fmt = stereoFloat();
  Exchange ex;
  captureStream s{NewAnalyzer(kRate), 0};
  std::vector<float> block;
  std::size_t i = 0;
  for (auto _ : state) {
    block.assign(kFrames, 0.0f);
    convertPacket(bytes.data() + (i % packets) * packetBytes, kFrames, fmt, block);
    feedBlock(ex, s, block);
    ++i;
  }
  share(state);
}
BENCHMARK(BM_PacketPath);

// The conversion alone, for comparison.
void BM_ConvertPacket(benchmark::State& state) {
  const auto& bytes = stereoMusic();
  const mixFormat fmt = stereoFloat();
  std::vector<float> block(kFrames);
  for (auto _ : state) {
    std::fill(block.begin(), block.end(), 0.0f);
    convertPacket(bytes.data(), kFrames, fmt, block);
    benchmark::DoNotOptimize(block.data());
  }
  share(state);
}
BENCHMARK(BM_ConvertPacket);

// publish alone: the copy of the results and the locked store.
void BM_Publish(benchmark::State& state) {
  Exchange ex;
  Analyzer a = NewAnalyzer(kRate);
  a.Key = KeyResult{9, true, 0, false, 0.5};
  a.BPM = BPMResult{124.0, true, 0.8};
  for (auto _ : state) publish(ex, a, 0);
  share(state);
}
BENCHMARK(BM_Publish);

}  // namespace
}  // namespace tavrin
