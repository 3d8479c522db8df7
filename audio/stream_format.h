#pragma once
// How a stream's samples are laid out, in Tavrin's own words: every sound
// platform (and every decoder of the file tool) describes its samples with this
// and translates at its own edge.
#include <cstdint>

namespace tavrin {

// The sample kinds the fold reads: 32-bit IEEE float, or 16-, 24- or 32-bit
// signed integer, all little-endian.
enum class SampleKind : std::uint8_t { Float32, Int16, Int24, Int32 };

// Bytes of one sample of the kind.
constexpr std::uint32_t bytesPerSample(SampleKind kind) {
  switch (kind) {
    case SampleKind::Int16:
      return 2;
    case SampleKind::Int24:
      return 3;
    case SampleKind::Float32:
    case SampleKind::Int32:
      return 4;
  }
  return 0;
}

// A stream of interleaved frames: `channels` samples of `kind` per frame, `rate`
// frames a second.
struct StreamFormat {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  SampleKind kind = SampleKind::Float32;

  std::uint32_t bytesPerSample() const { return tavrin::bytesPerSample(kind); }
  std::uint32_t bytesPerFrame() const { return bytesPerSample() * channels; }
  friend bool operator==(const StreamFormat&, const StreamFormat&) = default;
};

}  // namespace tavrin
