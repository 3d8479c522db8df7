// The capture thread's polling path, per 10 ms packet at 48000 Hz stereo float:
// fold the packet to mono, then feedBlock (feed and publish). "pct_of_10ms" is
// the CPU time spent as a percentage of the 10 ms the packet stands for; the
// whole capture thread should stay under 0.5 (% of one core). The library prints
// the figure with a time unit ("0.39s"); read it as a plain percentage.
//
// BM_SilentMinute: a minute of silence through the whole capture loop on a
// simulated clock, on a stream that delivers nothing (arg 0: taken for dead every
// 5 s and reopened, carrying the analysis), on one that delivers a packet
// flagged silent every 10 ms (arg 1: never reopened), and on one that delivers
// packets of exact zeros every 10 ms and says its zeros may be stale, as the
// sound server's do (arg 2: the zero rule reopens it every 10 s). "pct_of_minute"
// is the CPU time as a percentage of the minute; the platform's own cost of
// opening a stream is not in it (pulse_capture_bench measures it on a real
// server).
//
//   capture_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/constants.h"
#include "audio/mono_fold.h"
#include "capture/session.h"
#include "exchange/exchange.h"

namespace tavrin {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kFrames = 480;  // one shared-mode packet, 10 ms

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
      const double v = 0.5 * std::exp(-dt / 0.05) * std::sin(kTwoPi * 55.0 * dt) + 0.003 * noise +
                       0.05 * std::sin(kTwoPi * 261.63 * t) + 0.05 * std::sin(kTwoPi * 329.63 * t) +
                       0.05 * std::sin(kTwoPi * 392.0 * t);
      for (float x : {static_cast<float>(v), static_cast<float>(0.8 * v)}) {
        const auto u = std::bit_cast<std::uint32_t>(x);
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
      }
    }
    return b;
  }();
  return bytes;
}

StreamFormat stereoFloat() {
  return StreamFormat{kRate, 2, SampleKind::Float32};
}

void share(benchmark::State& state) {
  // CPU time / (iterations × 10 ms) × 100
  state.counters["pct_of_10ms"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 0.0001,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The whole per-packet path, as the polling loop runs it.
void BM_PacketPath(benchmark::State& state) {
  const auto& bytes = stereoMusic();
  const std::size_t packetBytes = kFrames * 8;
  const std::size_t packets = bytes.size() / packetBytes;
  const StreamFormat fmt = stereoFloat();
  Exchange ex;
  CaptureStream s{Analyzer(kRate), 0};
  std::vector<float> block;
  std::size_t i = 0;
  for (auto _ : state) {
    block.assign(kFrames, 0.0f);
    foldFrames(bytes.data() + (i % packets) * packetBytes, kFrames, fmt, block);
    feedBlock(ex, s, block);
    ++i;
  }
  share(state);
}
BENCHMARK(BM_PacketPath);

// The conversion alone, for comparison.
void BM_ConvertPacket(benchmark::State& state) {
  const auto& bytes = stereoMusic();
  const StreamFormat fmt = stereoFloat();
  std::vector<float> block(kFrames);
  for (auto _ : state) {
    std::fill(block.begin(), block.end(), 0.0f);
    foldFrames(bytes.data(), kFrames, fmt, block);
    benchmark::DoNotOptimize(block.data());
  }
  share(state);
}
BENCHMARK(BM_ConvertPacket);

// publish alone: the copy of the reading and the locked store.
void BM_Publish(benchmark::State& state) {
  Exchange ex;
  Reading r = Analyzer(kRate).reading();
  r.Key = KeyResult{9, true, 0, false, 0.5};
  r.BPM = BPMResult{124.0, true, 0.8};
  for (auto _ : state) publish(ex, r, 0);
  share(state);
}
BENCHMARK(BM_Publish);

using namespace std::chrono_literals;

struct MinuteOver {};

// Simulated time: sleeping past a minute ends the capture loop.
class MinuteClock final : public Clock {
 public:
  std::chrono::nanoseconds now() override { return t_; }
  void sleep(std::chrono::nanoseconds d) override {
    t_ += d;
    if (t_ > 60s) throw MinuteOver{};
  }

 private:
  std::chrono::nanoseconds t_{0};
};

// What a stream delivers while nothing plays.
enum class Idle { Nothing, SilentPackets, StaleZeros };

// A stream that opens at once and, while nothing plays, delivers nothing, one
// 10 ms packet flagged silent per poll, or one 10 ms packet of exact zeros per
// poll from a platform whose zeros may be stale.
class IdleStream final : public LoopbackStream {
 public:
  IdleStream(Clock& clock, Idle kind) : clock_(clock), kind_(kind) {}
  std::optional<CaptureError> open(StreamFormat& fmt) override {
    fmt = stereoFloat();
    return std::nullopt;
  }
  std::optional<CaptureError> next(LoopbackPacket& p, bool& got) override {
    got = kind_ != Idle::Nothing && clock_.now() != lastGiven_;  // one per poll
    if (got) {
      lastGiven_ = clock_.now();
      static const std::vector<std::uint8_t> zeros(kFrames * 8, 0);
      p = kind_ == Idle::SilentPackets ? LoopbackPacket{nullptr, kFrames, true}
                                       : LoopbackPacket{zeros.data(), kFrames, false};
    }
    return std::nullopt;
  }
  void release(const LoopbackPacket&) override {}
  bool defaultChanged() override { return false; }
  bool zerosMayBeStale() const override { return kind_ == Idle::StaleZeros; }

 private:
  Clock& clock_;
  Idle kind_;
  std::chrono::nanoseconds lastGiven_{-1};
};

class IdleBackend final : public LoopbackBackend {
 public:
  IdleBackend(Clock& clock, Idle kind) : clock_(clock), kind_(kind) {}
  std::unique_ptr<LoopbackStream> newStream() override {
    ++opened;
    return std::make_unique<IdleStream>(clock_, kind_);
  }
  std::int64_t opened = 0;

 private:
  Clock& clock_;
  Idle kind_;
};

void BM_SilentMinute(benchmark::State& state) {
  const auto kind = static_cast<Idle>(state.range(0));
  std::int64_t opened = 0;
  for (auto _ : state) {
    Exchange ex;
    MinuteClock clock;
    IdleBackend backend(clock, kind);
    try {
      captureLoop(ex, backend, clock);
    } catch (const MinuteOver&) {
    }
    opened = backend.opened;
  }
  state.counters["opened"] = static_cast<double>(opened);
  // CPU time / (iterations × 60 s) × 100
  state.counters["pct_of_minute"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 0.6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SilentMinute)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrin
