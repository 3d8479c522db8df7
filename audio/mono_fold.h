#pragma once
// The fold of interleaved frames into one channel of f32 samples: what the
// capture side does to every packet and the file tool to every decoded block.
#include <cstdint>
#include <span>

#include "audio/stream_format.h"

namespace tavrin {

// Folds `frames` interleaved frames at `data` into block[0 … frames − 1] (which
// the caller has zeroed): each element becomes the mean of its frame's channels,
// each channel scaled by 1/channels before it is added. Integer samples are read
// at full scale ±1.0; a float sample that is not finite, and a float fold that
// overflows, enter as silence.
void foldFrames(const std::uint8_t* data, std::uint32_t frames, const StreamFormat& fmt,
                std::span<float> block);

}  // namespace tavrin
