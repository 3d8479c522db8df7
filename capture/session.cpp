// One capture session: set-up, the 10 ms polling loop with its silence fill and
// default-device check, and the tear-down (by the owners, in reverse order).
#include "capture/session.h"

#include <algorithm>
#include <vector>

#include "capture/packet.h"

namespace tavrin {

using namespace std::chrono_literals;

namespace {

constexpr auto kPoll = 10ms;
constexpr auto kGapLimit = 100ms;   // no packets for longer than this: feed zeros
constexpr auto kCheckEvery = 2s;    // how often the default device is asked for again

hrError stepFailed(const char* what, std::int32_t hr) {
  return hrError{what, static_cast<std::uint32_t>(hr)};
}

// Stops the stream when the session ends, before anything is released.
class stopOnExit {
 public:
  stopOnExit(AudioPlatform& audio, comRef client) : audio_(audio), client_(client) {}
  stopOnExit(const stopOnExit&) = delete;
  stopOnExit& operator=(const stopOnExit&) = delete;
  ~stopOnExit() { audio_.Stop(client_); }  // result ignored

 private:
  AudioPlatform& audio_;
  comRef client_;
};

// Elapsed time as f64 seconds: whole seconds plus the remaining nanoseconds.
double seconds(std::chrono::nanoseconds d) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  return static_cast<double>(whole.count()) +
         static_cast<double>((d - whole).count()) / 1'000'000'000.0;
}

}  // namespace

void feedBlock(Exchange& ex, captureStream& s, std::span<const float> block) {
  // Inequality, not "one more": any number of presses since the last block gives
  // one Reset and adopts the latest value.
  const std::int64_t g = ex.resetGen.load();
  if (g != s.gen) {
    s.a.Reset();
    s.gen = g;
  }
  s.a.Feed(block);
  publish(ex, s.a, s.gen);
}

std::optional<hrError> captureOnce(Exchange& ex, AudioPlatform& audio, Clock& clock,
                                   const blockTap& tap) {
  // The owners are declared in the order of acquisition, so every way out gives
  // back exactly what was acquired, in reverse order: Stop, capture client, mix
  // format, audio client, device, enumerator.
  comOwner enumerator(audio);
  if (const auto hr = audio.CoCreateInstance(kClsctxAll, enumerator.receive()); failed(hr)) {
    return stepFailed("Opening Windows audio", hr);
  }
  renderDevice device = defaultRenderDevice(audio, enumerator.get());
  if (device.err) return device.err;

  comOwner client(audio);
  if (const auto hr = audio.Activate(device.device.get(), kClsctxAll, client.receive());
      failed(hr)) {
    return stepFailed("Opening the playback device", hr);
  }
  taskMemOwner<void> format(audio);
  if (const auto hr = audio.GetMixFormat(client.get(), format.receive()); failed(hr)) {
    return stepFailed("Reading the audio format", hr);
  }
  const std::optional<mixFormat> fmt = acceptMixFormat(format.get());
  if (!fmt) return hrError{"Unsupported audio format", mixFormatTag(format.get())};

  if (const auto hr = audio.Initialize(client.get(), kShareModeShared,
                                       kStreamFlagsLoopback, kBufferDuration, 0,
                                       format.get());
      failed(hr)) {
    return stepFailed("Starting loopback capture", hr);
  }
  comOwner capture(audio);
  if (const auto hr = audio.GetService(client.get(), capture.receive()); failed(hr)) {
    return stepFailed("Opening the capture stream", hr);
  }
  if (const auto hr = audio.Start(client.get()); failed(hr)) {
    return stepFailed("Starting audio capture", hr);
  }
  const stopOnExit stop(audio, client.get());

  captureStream s{NewStreamAnalyzer(static_cast<double>(fmt->rate)), ex.resetGen.load()};
  setStatus(ex, kStatusListening, true);

  // One buffer for every block of the session, zeroed afresh for each. A silence
  // fill is fed in pieces of at most one second: a computer that wakes from hours
  // of sleep must not ask for gigabytes at once. Feed cuts hops the same way
  // whatever the block lengths, so the analysis is unchanged.
  const std::int64_t maxPiece = fmt->rate;
  std::vector<float> block;
  auto feed = [&](std::span<const float> b) {
    if (tap) tap(b);
    feedBlock(ex, s, b);
  };

  auto lastAudio = clock.now();
  auto lastCheck = lastAudio;
  for (;;) {
    clock.sleep(kPoll);
    bool handled = false;
    for (;;) {
      std::uint32_t waiting = 0;
      if (const auto hr = audio.GetNextPacketSize(capture.get(), &waiting); failed(hr)) {
        return stepFailed("Reading audio", hr);
      }
      if (waiting == 0) break;
      const std::uint8_t* data = nullptr;
      std::uint32_t frames = 0;
      std::uint32_t flags = 0;
      if (const auto hr = audio.GetBuffer(capture.get(), &data, &frames, &flags); failed(hr)) {
        return stepFailed("Reading audio", hr);
      }
      block.assign(frames, 0.0f);
      if ((flags & kBufferFlagsSilent) == 0 && data != nullptr && frames != 0) {
        convertPacket(data, frames, *fmt, block);
      }
      audio.ReleaseBuffer(capture.get(), frames);  // before the analyzer runs
      feed(block);
      handled = true;
    }

    const auto now = clock.now();
    if (handled) {
      lastAudio = now;
    } else if (now - lastAudio > kGapLimit) {
      auto n = static_cast<std::int64_t>(seconds(now - lastAudio) * static_cast<double>(fmt->rate));
      while (n > 0) {
        const std::int64_t k = std::min(n, maxPiece);
        block.assign(static_cast<std::size_t>(k), 0.0f);
        feed(block);
        n -= k;
      }
      lastAudio = now;
    }

    if (now - lastCheck > kCheckEvery) {
      lastCheck = now;
      renderDevice current = defaultRenderDevice(audio, enumerator.get());
      if (!current.err) {  // a failed check is ignored: streaming goes on
        current.device.reset();
        if (current.id != device.id) return std::nullopt;
      }
    }
  }
}

}  // namespace tavrin
