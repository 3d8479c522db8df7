#pragma once
// The rules every platform applies to its stream's format before it starts the
// stream: the layouts the session can fold and analyse.
#include <cstdint>
#include <string>

#include "audio/stream_format.h"

namespace tavrin {

// Stream rates the session accepts (the playback devices of today, up to 768 kHz
// DACs); anything outside is refused like any other unsupported format.
inline constexpr std::uint32_t kMinStreamRate = 8000;
inline constexpr std::uint32_t kMaxStreamRate = 768000;

// What is wrong with a stream of this many channels at this rate, in the user's
// words ("Unsupported channel count: 0", "Unsupported sample rate: 800000 Hz"),
// or empty when the session can take it. The sample kind is the platform's to
// check: each platform names its own refused sample formats.
std::string layoutRefusal(const StreamFormat& fmt);

}  // namespace tavrin
