/*
 * Judges a container in two ways: by the demuxer name FFmpeg gives, which settles whether it
 * counts as audio and how it is shown, and by the raw bytes of Ogg, WAV and ASF files, which hold
 * an end marker or a stated length. The functions share no state. The two length readers work on
 * header bytes the caller already holds, while the Ogg check reads the file's tail itself.
 */
#include "tools/container_probe.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace tavrin {

namespace {

// Formats a DJ library holds, by FFmpeg's demuxer names. Anything else (images,
// playlists that name other files, video-only containers, …) is not audio here.
constexpr const char* kAudioFormats[] = {"aac",  "ac3",  "aiff", "ape",      "asf", "au",  "caf",
                                         "dsf",  "eac3", "flac", "matroska", "mov", "mp3", "mpc",
                                         "mpc8", "ogg",  "tta",  "w64",      "wav", "wv"};

// Does no bounds check: the caller makes sure that four bytes exist from `at` on.
std::uint32_t le32(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint64_t le64(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::uint64_t>(le32(b, at)) | static_cast<std::uint64_t>(le32(b, at + 4))
                                                       << 32;
}

}  // namespace

// Has the signature of AVFormatContext's io_open callback; the error makes the nested open fail.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

bool isAudioFormat(const AVInputFormat* f) {
  if (f == nullptr || f->name == nullptr) return false;
  // A demuxer's name may list several ("mov,mp4,m4a,3gp,3g2,mj2").
  const std::string names = std::string(",") + f->name + ",";
  // The commas on both sides let only whole names match: "ac3" is not found inside ",eac3,".
  for (const char* n : kAudioFormats) {
    if (names.find(std::string(",") + n + ",") != std::string::npos) return true;
  }
  return false;
}

std::string formatLabel(const AVInputFormat* f) {
  std::string name = f->name;
  name = name.substr(0, name.find(','));
  if (name == "mov") return "MP4";
  if (name == "asf") return "WMA";
  if (name == "ogg") return "Ogg";
  if (name == "matroska") return "Matroska";
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  return name;
}

bool oggEndsCleanly(int fd, std::int64_t size) {
  constexpr std::int64_t kTail = 70000;  // more than the largest page (27 + 255 + 255 × 255 bytes)
  const std::int64_t from = std::max<std::int64_t>(0, size - kTail);
  std::vector<unsigned char> t(static_cast<std::size_t>(size - from));
  std::size_t got = 0;
  while (got < t.size()) {
    // pread leaves the descriptor's own offset alone, so another reader of it keeps its place.
    const ssize_t n = ::pread(fd, t.data() + got, t.size() - got,
                              static_cast<off_t>(from) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;  // cannot tell: no claim either way
    got += static_cast<std::size_t>(n);
  }
  // Goes backwards from the last spot where a 27-byte page header fits, so the first match is the
  // last page. The index is unsigned, hence the exit at 0 before the decrement.
  for (std::size_t i = t.size() >= 27 ? t.size() - 27 : 0;; --i) {
    if (t.size() >= 27 && t[i] == 'O' && t[i + 1] == 'g' && t[i + 2] == 'g' && t[i + 3] == 'S' &&
        t[i + 4] == 0) {
      const std::size_t segs = t[i + 26];
      if (i + 27 + segs > t.size()) return false;
      // The segment table's bytes add up to the body length: two segments of 255 and 10 make a
      // page of 27 + 2 + 265 = 294 bytes.
      std::size_t body = 0;
      for (std::size_t k = 0; k < segs; ++k) body += t[i + 27 + k];
      const bool complete = i + 27 + segs + body <= t.size();
      const bool eos = (t[i + 5] & 0x04) != 0;
      return complete && eos;
    }
    if (i == 0) return false;
  }
}

double wavHeaderSeconds(const std::vector<unsigned char>& h) {
  if (h.size() < 12 || std::memcmp(h.data(), "RIFF", 4) != 0 ||
      std::memcmp(h.data() + 8, "WAVE", 4) != 0)
    return -1;
  std::uint32_t rate = 0, blockAlign = 0;
  // Walks chunk by chunk; a data chunk met before the fmt chunk gives -1, as the rate is still 0.
  for (std::size_t at = 12; at + 8 <= h.size();) {
    const std::uint32_t size = le32(h, at + 4);
    if (std::memcmp(h.data() + at, "fmt ", 4) == 0 && at + 8 + 14 <= h.size()) {
      rate = le32(h, at + 8 + 4);
      blockAlign = static_cast<std::uint32_t>(h[at + 8 + 12]) |
                   static_cast<std::uint32_t>(h[at + 8 + 13]) << 8;
    } else if (std::memcmp(h.data() + at, "data", 4) == 0) {
      // 0 and 0xFFFFFFFF mean "unknown" (streamed or RF64 files).
      if (rate == 0 || blockAlign == 0 || size == 0 || size == 0xFFFFFFFFu) return -1;
      // Counts whole frames only: 176400 bytes at 4 per frame and 44100 Hz give 1 s.
      return static_cast<double>(size / blockAlign) / rate;
    }
    // Chunks are padded to an even length, so a size of 5 moves on by 14.
    at += 8 + static_cast<std::size_t>(size) + (size & 1u);
  }
  return -1;
}

double asfHeaderSeconds(const std::vector<unsigned char>& h) {
  static constexpr unsigned char kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9,
                                                        0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0,
                                                        0x0C, 0x20, 0x53, 0x65};
  const auto it =
      std::search(h.begin(), h.end(), std::begin(kFileProperties), std::end(kFileProperties));
  const std::size_t at = static_cast<std::size_t>(it - h.begin());
  if (it == h.end() || at + 92 > h.size()) return -1;
  const bool broadcast = (le32(h, at + 88) & 1u) != 0;
  // A duration of 1830000000 units and a preroll of 3000 ms give 183 - 3 = 180 s.
  const double seconds =
      static_cast<double>(le64(h, at + 64)) / 1e7 - static_cast<double>(le64(h, at + 80)) / 1e3;
  return broadcast || seconds <= 0 ? -1 : seconds;
}

}  // namespace tavrin
