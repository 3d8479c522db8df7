#pragma once
// Reading audio files for the file analyser: libsndfile decodes (WAV, AIFF, FLAC,
// Ogg Vorbis, Opus, MP3, …) and every frame is folded to one f32 channel exactly
// as the capture thread folds a packet, so the engine sees what it would hear live.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct sf_private_tag;  // libsndfile's SNDFILE

namespace tavrin {

// Mean of the channels of interleaved f32 frames, folded by the capture thread's
// own packet conversion. A non-finite sample counts as 0 (it is zeroed in `in`),
// and so does a non-finite mean, so a damaged file cannot poison the analysis.
// out must hold in.size() / channels frames; channels is 1 … 65535.
void foldToMono(std::span<float> in, std::int64_t channels, std::span<float> out);

class SoundFile {
 public:
  // Opens `path` for decoding. On failure returns nullptr and sets `reason` to a
  // short lower-case explanation ("no such file or directory", "empty file", …).
  static std::unique_ptr<SoundFile> open(const std::string& path, std::string& reason);
  ~SoundFile();
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;

  std::int64_t sampleRate() const { return rate_; }
  std::int64_t channels() const { return channels_; }
  // Frames the header announces; the decoder may deliver fewer from a cut file.
  std::int64_t framesAnnounced() const { return frames_; }

  // Decodes up to out.size() frames, folded to mono, into out. Returns the frame
  // count (0 at the end), or -1 with `reason` set when decoding fails.
  std::int64_t readMono(std::span<float> out, std::string& reason);

 private:
  SoundFile() = default;
  sf_private_tag* sf_ = nullptr;
  std::int64_t rate_ = 0;
  std::int64_t channels_ = 0;
  std::int64_t frames_ = 0;
  std::vector<float> interleaved_;
};

}  // namespace tavrin
