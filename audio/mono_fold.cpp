// Every packet becomes one channel of f32 samples at the stream's rate, the mean
// of its channels.
#include "audio/mono_fold.h"

#include <bit>
#include <cmath>

#include "audio/little_endian.h"

namespace tavrin {

namespace {

// Sample readers, each giving the sample at full scale ±1.0.
struct Float32 {
  static constexpr std::uint32_t size = 4;
  static constexpr bool canOverflow = true;  // finite samples may still sum past the range
  static float read(const std::uint8_t* p) {
    const float x = std::bit_cast<float>(le32(p));
    return std::isfinite(x) ? x : 0.0f;  // a NaN or infinity must not poison the analysis
  }
};
struct Int16 {
  static constexpr bool canOverflow = false;
  static constexpr std::uint32_t size = 2;
  static float read(const std::uint8_t* p) {
    return static_cast<float>(static_cast<std::int16_t>(le16(p))) * 0x1p-15f;
  }
};
struct Int24 {
  static constexpr bool canOverflow = false;
  static constexpr std::uint32_t size = 3;
  static float read(const std::uint8_t* p) {
    std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    if (v & 0x800000) v -= 0x1000000;  // bit 23 is the sign
    return static_cast<float>(v) * 0x1p-23f;
  }
};
struct Int32 {
  static constexpr bool canOverflow = false;
  static constexpr std::uint32_t size = 4;
  static float read(const std::uint8_t* p) {
    // Rounded to f32's 24-bit precision first, then scaled.
    return static_cast<float>(static_cast<std::int32_t>(le32(p))) * 0x1p-31f;
  }
};

template <class S>
void fold(const std::uint8_t* data, std::uint32_t frames, std::uint32_t channels,
          std::span<float> block) {
  const float g = 1.0f / static_cast<float>(channels);
  const std::uint8_t* p = data;
  for (std::uint32_t i = 0; i < frames; ++i) {
    float acc = block[i];
    for (std::uint32_t c = 0; c < channels; ++c, p += S::size) acc = acc + S::read(p) * g;
    // Ten channels at the largest finite float sum past the float range (1/10
    // rounds up): whatever the fold gives that is not finite enters as silence.
    if constexpr (S::canOverflow) {
      if (!std::isfinite(acc)) acc = 0.0f;
    }
    block[i] = acc;
  }
}

}  // namespace

void foldFrames(const std::uint8_t* data, std::uint32_t frames, const StreamFormat& fmt,
                std::span<float> block) {
  switch (fmt.kind) {
    case SampleKind::Float32:
      fold<Float32>(data, frames, fmt.channels, block);
      break;
    case SampleKind::Int16:
      fold<Int16>(data, frames, fmt.channels, block);
      break;
    case SampleKind::Int24:
      fold<Int24>(data, frames, fmt.channels, block);
      break;
    case SampleKind::Int32:
      fold<Int32>(data, frames, fmt.channels, block);
      break;
  }
}

}  // namespace tavrin
