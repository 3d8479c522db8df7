#pragma once
// The Windows mix format record (WAVEFORMATEX / WAVEFORMATEXTENSIBLE) read into
// a StreamFormat, and the words for a record the session cannot take.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "audio/stream_format.h"

namespace tavrin {

inline constexpr std::uint16_t kWaveFormatPcm = 1;              // WAVE_FORMAT_PCM
inline constexpr std::uint16_t kWaveFormatIeeeFloat = 3;        // WAVE_FORMAT_IEEE_FLOAT
inline constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;  // WAVE_FORMAT_EXTENSIBLE

// Byte offsets of the fields read from the record (packed, little-endian).
inline constexpr std::size_t kFmtTag = 0;
inline constexpr std::size_t kFmtChannels = 2;
inline constexpr std::size_t kFmtRate = 4;
inline constexpr std::size_t kFmtBits = 14;
inline constexpr std::size_t kFmtCbSize = 16;
inline constexpr std::size_t kFmtSubFormat = 24;        // first 32 bits of the sub-format GUID
inline constexpr std::size_t kFmtExtensibleExtra = 22;  // cbSize of the extensible layout

// The format tag of a record: the code a refused format reports.
std::uint16_t waveFormatTag(const void* record);

// Reads the record and decides whether its packets can be folded: 32-bit float,
// or 16-, 24- or 32-bit integer PCM, at least one channel, a rate the session
// accepts (stream_check.h). Refused formats give nothing.
std::optional<StreamFormat> acceptWaveFormat(const void* record);

// What acceptWaveFormat finds wrong with a record it refuses, in the user's
// words: "Unsupported sample format: 8-bit PCM", "Unsupported sample rate:
// 800000 Hz", "Unsupported channel count: 0". Empty for a record it accepts.
std::string waveFormatRefusal(const void* record);

}  // namespace tavrin
