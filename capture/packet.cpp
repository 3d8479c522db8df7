// The mix format test and the packet conversion: every packet becomes one channel
// of f32 samples at the device's rate, the mean of its channels.
#include "capture/packet.h"

#include <bit>
#include <cmath>
#include <cstdio>

namespace tavrin {

namespace {

std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Sample readers, each giving the sample at full scale ±1.0.
struct float32 {
  static constexpr std::uint32_t size = 4;
  static constexpr bool canOverflow = true;  // finite samples may still sum past the range
  static float read(const std::uint8_t* p) {
    const float x = std::bit_cast<float>(le32(p));
    return std::isfinite(x) ? x : 0.0f;  // a NaN or infinity must not poison the analysis
  }
};
struct pcm16 {
  static constexpr bool canOverflow = false;
  static constexpr std::uint32_t size = 2;
  static float read(const std::uint8_t* p) {
    return static_cast<float>(static_cast<std::int16_t>(le16(p))) * 0x1p-15f;
  }
};
struct pcm24 {
  static constexpr bool canOverflow = false;
  static constexpr std::uint32_t size = 3;
  static float read(const std::uint8_t* p) {
    std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    if (v & 0x800000) v -= 0x1000000;  // bit 23 is the sign
    return static_cast<float>(v) * 0x1p-23f;
  }
};
struct pcm32 {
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

std::uint16_t mixFormatTag(const void* record) {
  return le16(static_cast<const std::uint8_t*>(record) + kFmtTag);
}

std::optional<mixFormat> acceptMixFormat(const void* record) {
  const auto* p = static_cast<const std::uint8_t*>(record);
  mixFormat f;
  f.tag = le16(p + kFmtTag);
  f.channels = le16(p + kFmtChannels);
  f.rate = le32(p + kFmtRate);
  f.bits = le16(p + kFmtBits);
  f.cbSize = le16(p + kFmtCbSize);
  // The sub-format exists only in an extensible record that says it is there.
  const bool ext = f.tag == kWaveFormatExtensible && f.cbSize >= kFmtExtensibleExtra;
  if (ext) f.subFormat = le32(p + kFmtSubFormat);

  const bool isFloat = f.tag == kWaveFormatIeeeFloat || (ext && f.subFormat == 3);
  const bool isPcm = f.tag == kWaveFormatPcm || (ext && f.subFormat == 1);
  const bool bitsOk =
      (isFloat && f.bits == 32) || (isPcm && (f.bits == 16 || f.bits == 24 || f.bits == 32));
  if (f.channels == 0 || !bitsOk) return std::nullopt;
  if (f.rate < kMinMixRate || f.rate > kMaxMixRate) return std::nullopt;
  f.isFloat = isFloat;
  return f;
}

namespace {

// The name of a format tag (or of an extensible record's sub-format, which
// shares the tags' numbers), for the few that devices are known to report.
std::string tagName(std::uint32_t tag) {
  switch (tag) {
    case 2:
      return "ADPCM";
    case 6:
      return "A-law";
    case 7:
      return "\u00B5-law";
    case 0x92:
      return "AC-3 over S/PDIF";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "format 0x%04X", static_cast<unsigned>(tag));
      return text;
    }
  }
}

}  // namespace

std::string refusalText(const void* record) {
  if (acceptMixFormat(record)) return {};
  const auto* p = static_cast<const std::uint8_t*>(record);
  const std::uint16_t tag = le16(p + kFmtTag);
  const std::uint16_t channels = le16(p + kFmtChannels);
  const std::uint32_t rate = le32(p + kFmtRate);
  const std::uint16_t bits = le16(p + kFmtBits);
  const bool extensible = tag == kWaveFormatExtensible;
  const bool ext = extensible && le16(p + kFmtCbSize) >= kFmtExtensibleExtra;
  const std::uint32_t kind = ext ? le32(p + kFmtSubFormat) : tag;
  const std::string format = "Unsupported sample format: ";
  if (extensible && !ext) return format + "extensible record without its sub-format";
  const bool isFloat = kind == kWaveFormatIeeeFloat;
  const bool isPcm = kind == kWaveFormatPcm;
  if (!isFloat && !isPcm) return format + tagName(kind);
  const bool bitsOk = isFloat ? bits == 32 : bits == 16 || bits == 24 || bits == 32;
  if (!bitsOk) return format + std::to_string(bits) + (isFloat ? "-bit float" : "-bit PCM");
  if (channels == 0) return "Unsupported channel count: 0";
  return "Unsupported sample rate: " + std::to_string(rate) + " Hz";
}

void convertPacket(const std::uint8_t* data, std::uint32_t frames, const mixFormat& fmt,
                   std::span<float> block) {
  if (fmt.isFloat) {
    fold<float32>(data, frames, fmt.channels, block);
    return;
  }
  switch (fmt.bits) {
    case 16:
      fold<pcm16>(data, frames, fmt.channels, block);
      break;
    case 24:
      fold<pcm24>(data, frames, fmt.channels, block);
      break;
    case 32:
      fold<pcm32>(data, frames, fmt.channels, block);
      break;
    default:
      break;  // refused by acceptMixFormat
  }
}

}  // namespace tavrin
