#pragma once
// What a container is and the length it states, read from its own bytes where
// FFmpeg does not say (a cut WAV, WMA or Ogg file would otherwise just look
// shorter), and which containers count as audio.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/ffmpeg_library.h"

namespace tavrin {

// The probe's score below which a guess at the format means little (FFmpeg's
// own retry threshold, AVPROBE_SCORE_MAX / 4).
inline constexpr int kProbeScoreSure = AVPROBE_SCORE_MAX / 4;

// No format may open further files or URLs (playlists, references in a
// container): only the descriptor we opened is ever read.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);

// Whether FFmpeg's demuxer is one of the audio containers a DJ library holds.
bool isAudioFormat(const AVInputFormat* f);

// How a user calls the format: "MP4" rather than FFmpeg's "mov,mp4,m4a,…".
std::string formatLabel(const AVInputFormat* f);

// Whether an Ogg file (seekable, `size` bytes) ends as a finished stream: its
// last page complete and marked end-of-stream. Ogg states no length anywhere
// else, so a cut file would otherwise just look shorter.
bool oggEndsCleanly(int fd, std::int64_t size);

// The length a RIFF WAVE header states: the data chunk's size over the bytes of
// a frame and the rate. FFmpeg drops it when the file holds less than that (a
// cut download), which is exactly when it matters. Negative when not stated.
double wavHeaderSeconds(const std::vector<unsigned char>& h);

// The length an ASF (WMA) header's file properties state: the play duration
// (100 ns units) less the preroll (ms). FFmpeg only guesses one from the bit
// rate, which a cut file fools. Negative when not stated (broadcast streams).
double asfHeaderSeconds(const std::vector<unsigned char>& h);

}  // namespace tavrin
