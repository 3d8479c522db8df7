#include "tools/sound_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "analysis/analyzer.h"
#include "capture/packet.h"

namespace tavrin {

namespace {

// libsndfile and strerror speak in sentences; a report line wants a clause.
std::string clause(std::string s) {
  while (!s.empty() && (s.back() == '.' || std::isspace(static_cast<unsigned char>(s.back())))) {
    s.pop_back();
  }
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

void foldToMono(std::span<float> in, std::int64_t channels, std::span<float> out) {
  for (float& x : in) {
    if (!std::isfinite(x)) x = 0.0f;
  }
  mixFormat fmt;
  fmt.tag = kWaveFormatIeeeFloat;
  fmt.channels = static_cast<std::uint16_t>(channels);
  fmt.bits = 32;
  fmt.isFloat = true;
  std::fill(out.begin(), out.end(), 0.0f);
  // The packet conversion reads little-endian floats, which is how they lie in memory here.
  static_assert(std::endian::native == std::endian::little);
  convertPacket(reinterpret_cast<const std::uint8_t*>(in.data()), static_cast<std::uint32_t>(out.size()), fmt, out);
  // Huge finite samples can still sum past the float range.
  for (float& y : out) {
    if (!std::isfinite(y)) y = 0.0f;
  }
}

std::unique_ptr<SoundFile> SoundFile::open(const std::string& path, std::string& reason) {
  // Open the descriptor ourselves: the system's reason (missing, permission, …)
  // is clearer than libsndfile's, and the checks below see the very file decoded.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = clause(std::strerror(errno));
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    reason = clause(std::strerror(errno));
    ::close(fd);
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    reason = "is a directory";
    ::close(fd);
    return nullptr;
  }
  if (S_ISREG(st.st_mode) && st.st_size == 0) {
    reason = "empty file";
    ::close(fd);
    return nullptr;
  }

  SF_INFO info{};
  SNDFILE* sf = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);  // owns fd from here, even on failure
  if (sf == nullptr) {
    reason = "cannot decode: " + clause(sf_strerror(nullptr));
    return nullptr;
  }
  std::unique_ptr<SoundFile> f(new SoundFile());
  f->sf_ = sf;
  f->rate_ = info.samplerate;
  f->channels_ = info.channels;
  f->frames_ = info.frames;
  if (f->channels_ < 1 || f->channels_ > 65535) {
    reason = "unsupported channel count " + std::to_string(f->channels_);
    return nullptr;
  }
  // The engine's arrays are sized for device rates; outside them it is not defined.
  if (static_cast<double>(f->rate_) < kMinRate || static_cast<double>(f->rate_) > kMaxRate) {
    reason = "sample rate " + std::to_string(f->rate_) + " Hz is outside " +
             std::to_string(static_cast<long>(kMinRate)) + "-" +
             std::to_string(static_cast<long>(kMaxRate)) + " Hz";
    return nullptr;
  }
  return f;
}

SoundFile::~SoundFile() {
  if (sf_ != nullptr) sf_close(sf_);
}

std::int64_t SoundFile::readMono(std::span<float> out, std::string& reason) {
  const std::size_t need = out.size() * static_cast<std::size_t>(channels_);
  if (interleaved_.size() < need) interleaved_.resize(need);
  sf_count_t got = sf_readf_float(sf_, interleaved_.data(), static_cast<sf_count_t>(out.size()));
  if (got < 0 || (got < static_cast<sf_count_t>(out.size()) && sf_error(sf_) != SF_ERR_NO_ERROR)) {
    reason = "decoding failed: " + clause(sf_strerror(sf_));
    return -1;
  }
  foldToMono(std::span<float>(interleaved_.data(), static_cast<std::size_t>(got) *
                                                            static_cast<std::size_t>(channels_)),
             channels_, out.first(static_cast<std::size_t>(got)));
  return got;
}

}  // namespace tavrin
