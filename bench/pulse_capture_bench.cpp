// CPU of the Linux capture thread per second of audio: captureLoop over the
// libpulse backend, exactly as the program runs it, on a private server started
// here (PulseAudio, or PipeWire with its PulseAudio service) whose default output
// is a 48000 Hz stereo float null sink, the format of capture_bench. With music
// playing, the thread folds, analyses and publishes every 10 ms packet; with
// nothing playing it only polls and feeds silence. Each repetition measures the
// capture thread's own CPU clock over 5 s of live capture; "pct_of_audio" is
// that CPU time as a percentage of the 5 s of audio (so, of one core), to set
// beside capture_bench's BM_PacketPath, the per-packet path alone, and beside
// BM_PollFloor here: a thread that does nothing but the session's 10 ms sleeps,
// the floor of any polling capture thread on this machine. The library prints
// the figure with a time unit; read it as a plain percentage. pipewire_silence_30s
// measures 30 s instead of 5: PipeWire's monitor delivers zeros while nothing
// plays, so the session reopens its stream every 10 s, and "reopened" counts
// the streams opened meanwhile, whose cost is in the figure.
//
//   pulse_capture_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/live_capture.h"
#include "support/sound_server.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using test::SoundServer;

constexpr auto kMeasure = 5s;

// One server, the music playing (or not) and the capture thread running; kept
// from one repetition to the next, replaced when a benchmark wants another.
struct Rig {
  SoundServer server;
  std::unique_ptr<test::LiveCapture> cap;  // goes before the server
  std::string error;

  Rig(SoundServer::Kind k, bool music) : server(k) {
    if (!server.start({{"out", 48000, 2, "float32le"}}, error)) return;
    if (music) {
      const std::string path = server.folder() + "/music.wav";
      error = test::writeTestMusic(path, 9, true, 124, 120, 48000, 2);
      if (!error.empty()) return;
      server.play(path);
    }
    cap = std::make_unique<test::LiveCapture>(server.socket());
    std::this_thread::sleep_for(3s);  // past the session's start and the first estimates
  }
  ~Rig() { cap.reset(); }
};

void BM_CaptureThread(benchmark::State& state, SoundServer::Kind k, bool music,
                      std::chrono::seconds measure = kMeasure) {
  static std::unique_ptr<Rig> current;
  static std::pair<SoundServer::Kind, bool> currentKey;
  if (!current || currentKey != std::pair{k, music}) {
    current.reset();
    current = std::make_unique<Rig>(k, music);
    currentKey = {k, music};
  }
  if (!current->error.empty()) {
    state.SkipWithError(current->error.c_str());
    return;
  }
  double cpu = 0, wall = 0;
  const std::size_t opened0 = current->cap->backend.opened().size();
  for (auto _ : state) {
    const auto c0 = current->cap->threadCpu();
    const auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(measure);
    const auto c1 = current->cap->threadCpu();
    const auto w1 = std::chrono::steady_clock::now();
    cpu += std::chrono::duration<double>(c1 - c0).count();
    const double w = std::chrono::duration<double>(w1 - w0).count();
    wall += w;
    state.SetIterationTime(w);
  }
  state.counters["pct_of_audio"] = 100.0 * cpu / wall;
  state.counters["reopened"] = static_cast<double>(current->cap->backend.opened().size() - opened0);
  const CaptureStatus st = readStatus(current->cap->ex);
  if (!st.capturing) state.SkipWithError(("not capturing: " + st.statusText).c_str());
}

// A thread that only sleeps 10 ms at a time, as the session's poll does.
void BM_PollFloor(benchmark::State& state) {
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    std::chrono::nanoseconds used{};
    const auto w0 = std::chrono::steady_clock::now();
    std::thread t([&] {
      SystemClock clock;
      timespec a{}, b{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
      while (std::chrono::steady_clock::now() - w0 < kMeasure) clock.sleep(10ms);
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
      used = std::chrono::seconds(b.tv_sec - a.tv_sec) +
             std::chrono::nanoseconds(b.tv_nsec - a.tv_nsec);
    });
    t.join();
    const double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    cpu += std::chrono::duration<double>(used).count();
    wall += w;
    state.SetIterationTime(w);
  }
  state.counters["pct_of_audio"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_PollFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_CAPTURE(BM_CaptureThread, pulseaudio_music, SoundServer::Kind::PulseAudio, true)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CaptureThread, pulseaudio_silence, SoundServer::Kind::PulseAudio, false)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CaptureThread, pipewire_music, SoundServer::Kind::PipeWire, true)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CaptureThread, pipewire_silence, SoundServer::Kind::PipeWire, false)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CaptureThread, pipewire_silence_30s, SoundServer::Kind::PipeWire, false,
                  std::chrono::seconds(30))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tavrin
