// A test build of the Linux program: its own start-up (the real X11 window,
// Cairo drawing, shell, view and capture session), with synthesised music (or a
// failing device) behind the loopback seam in place of a sound server, so the
// tests know what it hears.
//
//   tavrin_window_fixture music   A minor chords over drums at 128 BPM, in real time
//   tavrin_window_fixture fail    every stream fails to open: "No audio"
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "app/desktop_main.h"
#include "capture/loopback.h"
#include "testmusic/synth.h"

namespace tavrin {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kPacket = 480;  // 10 ms

// Stereo float packets of the test music, as fast as a device would play them.
class MusicStream final : public LoopbackStream {
 public:
  explicit MusicStream(const std::vector<float>& music) : music_(music), packet_(2 * kPacket) {}
  std::optional<CaptureError> open(StreamFormat& fmt) override {
    fmt = StreamFormat{kRate, 2, SampleKind::Float32};
    start_ = std::chrono::steady_clock::now();
    return std::nullopt;
  }
  std::optional<CaptureError> next(LoopbackPacket& p, bool& got) override {
    const double played =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    got = static_cast<std::int64_t>(played * kRate) - sent_ >= kPacket;
    if (!got) return std::nullopt;
    for (std::uint32_t i = 0; i < kPacket; ++i) {
      const float x = music_[static_cast<std::size_t>(sent_ + i) % music_.size()];
      packet_[2 * i] = packet_[2 * i + 1] = x;
    }
    sent_ += kPacket;
    p.data = reinterpret_cast<const std::uint8_t*>(packet_.data());
    p.frames = kPacket;
    p.silent = false;
    return std::nullopt;
  }
  void release(const LoopbackPacket&) override {}
  bool defaultChanged() override { return false; }

 private:
  const std::vector<float>& music_;
  std::vector<float> packet_;
  std::chrono::steady_clock::time_point start_;
  std::int64_t sent_ = 0;
};

// The longest failure the capture side reports.
class FailingStream final : public LoopbackStream {
 public:
  std::optional<CaptureError> open(StreamFormat&) override {
    return CaptureError{"Finding the default playback device", 0x80070490};
  }
  std::optional<CaptureError> next(LoopbackPacket&, bool& got) override {
    got = false;
    return std::nullopt;
  }
  void release(const LoopbackPacket&) override {}
  bool defaultChanged() override { return false; }
};

class FixtureBackend final : public LoopbackBackend {
 public:
  explicit FixtureBackend(bool music) : music_(music) {
    if (music) {
      MusicSpec spec;
      spec.rate = kRate;
      spec.seconds = 30;
      spec.bpm = 128;
      spec.tonic = 9;
      spec.minor = true;
      samples_ = mixDown(synthMusic(spec));
    }
  }
  std::unique_ptr<LoopbackStream> newStream() override {
    if (music_) return std::make_unique<MusicStream>(samples_);
    return std::make_unique<FailingStream>();
  }

 private:
  bool music_;
  std::vector<float> samples_;
};

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "music") != 0 && std::strcmp(argv[1], "fail") != 0)) {
    std::cerr << "usage: tavrin_window_fixture music|fail\n";
    return 2;
  }
  const bool music = std::strcmp(argv[1], "music") == 0;
  return tavrin::runLinuxWindow([music] { return std::make_unique<tavrin::FixtureBackend>(music); },
                                std::cerr);
}
