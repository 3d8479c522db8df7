#pragma once
// The device's mix format and the folding of one packet into a mono block.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tavrin {

inline constexpr std::uint16_t kWaveFormatPcm = 1;              // WAVE_FORMAT_PCM
inline constexpr std::uint16_t kWaveFormatIeeeFloat = 3;        // WAVE_FORMAT_IEEE_FLOAT
inline constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;  // WAVE_FORMAT_EXTENSIBLE

// Byte offsets of the fields read from the platform's WAVEFORMATEX /
// WAVEFORMATEXTENSIBLE record (packed, little-endian).
inline constexpr std::size_t kFmtTag = 0;
inline constexpr std::size_t kFmtChannels = 2;
inline constexpr std::size_t kFmtRate = 4;
inline constexpr std::size_t kFmtBits = 14;
inline constexpr std::size_t kFmtCbSize = 16;
inline constexpr std::size_t kFmtSubFormat = 24;        // first 32 bits of the sub-format GUID
inline constexpr std::size_t kFmtExtensibleExtra = 22;  // cbSize of the extensible layout

// Mix rates the session accepts (the playback devices of today, up to 768 kHz
// DACs); anything outside is refused like any other unsupported format.
inline constexpr std::uint32_t kMinMixRate = 8000;
inline constexpr std::uint32_t kMaxMixRate = 768000;

// The fields of the mix format that the session reads.
struct mixFormat {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
  std::uint16_t cbSize = 0;
  std::uint32_t subFormat = 0;  // read only when the record is extensible with cbSize ≥ 22
  bool isFloat = false;         // 32-bit IEEE float samples
  std::uint32_t bytesPerSample() const { return bits / 8u; }
};

// The format tag of a mix format record: the code a refused format reports.
std::uint16_t mixFormatTag(const void* record);

// Reads the format record and decides whether its packets can be converted:
// 32-bit float, or 16-, 24- or 32-bit integer PCM, at least one channel, a rate
// within kMinMixRate … kMaxMixRate. Refused formats give nothing.
std::optional<mixFormat> acceptMixFormat(const void* record);

// What acceptMixFormat finds wrong with a record it refuses, in the user's
// words: "Unsupported sample format: 8-bit PCM", "Unsupported sample rate:
// 800000 Hz", "Unsupported channel count: 0". Empty for a record it accepts.
std::string refusalText(const void* record);

// Folds `frames` interleaved frames at `data` into block[0 … frames − 1] (which
// the caller has zeroed): each element becomes the mean of its frame's channels.
void convertPacket(const std::uint8_t* data, std::uint32_t frames, const mixFormat& fmt,
                   std::span<float> block);

}  // namespace tavrin
