#pragma once
// Fast readers for the two formats most of a music library is in: plain PCM
// WAV (read and folded straight from the file) and FLAC (libFLAC). They hand
// the engine exactly the samples FFmpeg's decoders give for the same files,
// folded the same way, without loading FFmpeg at all.
//
// They take only intact files in the plainest forms and judge no damage: a
// file they do not take goes to FFmpeg from the start (odd sample formats,
// lengths that do not add up, FLAC without a stated length), and a FLAC file
// in which libFLAC meets anything wrong (lost sync, a bad checksum, fewer
// samples than its header states, …) makes the reader give up, so that the
// caller reads the file again with FFmpeg, which reports the damage.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tavrin {

class NativeReader {
 public:
  virtual ~NativeReader() = default;
  // Up to out.size() frames folded to mono; fewer only at the end. 0 at the
  // end, and from the moment the reader gave up.
  virtual std::int64_t read(std::span<float> out) = 0;
  // Whether the reader met something it does not judge and stopped: the
  // samples handed out so far are to be thrown away.
  bool gaveUp() const { return gaveUp_; }

  std::int64_t rate = 0;
  std::int64_t channels = 0;
  double announcedSeconds = -1;  // as FFmpeg computes it for the same file
  std::string codec;             // FFmpeg's name for it ("pcm_s16le", "flac")

 protected:
  bool gaveUp_ = false;
};

// A reader for the regular file open at `fd` (`size` bytes), or nullptr when
// it is not one the fast readers take. Reads through fd from its current
// offset (0); after nullptr the offset is undefined.
std::unique_ptr<NativeReader> openNativeReader(int fd, std::int64_t size);

}  // namespace tavrin
