// The mix format record as the session sees it: a StreamFormat, or the words
// for what it cannot take.
#include "capture/wasapi/wave_format.h"

#include <cstdio>

#include "audio/little_endian.h"
#include "capture/stream_check.h"

namespace tavrin {

namespace {

// The fields of a record that decide what it holds.
struct WaveFields {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
  bool extensible = false;    // the extensible tag
  bool hasSubFormat = false;  // … with cbSize ≥ 22, so the sub-format is there
  std::uint32_t kind = 0;     // the sub-format if there, else the tag
};

WaveFields readFields(const void* record) {
  const auto* p = static_cast<const std::uint8_t*>(record);
  WaveFields f;
  f.tag = le16(p + kFmtTag);
  f.channels = le16(p + kFmtChannels);
  f.rate = le32(p + kFmtRate);
  f.bits = le16(p + kFmtBits);
  f.extensible = f.tag == kWaveFormatExtensible;
  // The sub-format exists only in an extensible record that says it is there.
  f.hasSubFormat = f.extensible && le16(p + kFmtCbSize) >= kFmtExtensibleExtra;
  f.kind = f.hasSubFormat ? le32(p + kFmtSubFormat) : f.tag;
  return f;
}

// The sample kind of the record, if the fold reads it.
std::optional<SampleKind> sampleKind(const WaveFields& f) {
  if (f.extensible && !f.hasSubFormat) return std::nullopt;
  if (f.kind == kWaveFormatIeeeFloat) {
    if (f.bits == 32) return SampleKind::Float32;
  } else if (f.kind == kWaveFormatPcm) {
    if (f.bits == 16) return SampleKind::Int16;
    if (f.bits == 24) return SampleKind::Int24;
    if (f.bits == 32) return SampleKind::Int32;
  }
  return std::nullopt;
}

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

std::uint16_t waveFormatTag(const void* record) {
  return le16(static_cast<const std::uint8_t*>(record) + kFmtTag);
}

std::optional<StreamFormat> acceptWaveFormat(const void* record) {
  const WaveFields f = readFields(record);
  const std::optional<SampleKind> kind = sampleKind(f);
  if (!kind) return std::nullopt;
  const StreamFormat fmt{f.rate, f.channels, *kind};
  if (!layoutRefusal(fmt).empty()) return std::nullopt;
  return fmt;
}

std::string waveFormatRefusal(const void* record) {
  const WaveFields f = readFields(record);
  if (const std::optional<SampleKind> kind = sampleKind(f)) {
    return layoutRefusal(StreamFormat{f.rate, f.channels, *kind});
  }
  const std::string format = "Unsupported sample format: ";
  if (f.extensible && !f.hasSubFormat) return format + "extensible record without its sub-format";
  const bool isFloat = f.kind == kWaveFormatIeeeFloat;
  if (!isFloat && f.kind != kWaveFormatPcm) return format + tagName(f.kind);
  return format + std::to_string(f.bits) + (isFloat ? "-bit float" : "-bit PCM");
}

}  // namespace tavrin
