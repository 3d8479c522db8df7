#include "tools/native_decode.h"

#include <FLAC/stream_decoder.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "analysis/analyzer.h"
#include "audio/mono_fold.h"

namespace tavrin {

namespace {

static_assert(std::endian::native == std::endian::little,
              "samples are folded as they lie in memory");

// Reads exactly n bytes at `at` (fewer only at the end of the file).
std::size_t readAt(int fd, unsigned char* buf, std::size_t n, std::int64_t at) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t k =
        ::pread(fd, buf + got, n - got, static_cast<off_t>(at) + static_cast<off_t>(got));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    got += static_cast<std::size_t>(k);
  }
  return got;
}

std::uint32_t le16(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool rateTaken(std::int64_t rate) {
  return static_cast<double>(rate) >= kMinRate && static_cast<double>(rate) <= kMaxRate;
}

// FFmpeg's length of a stream of `frames` at `rate`: the count times its time
// base (1 / rate, as av_q2d computes it), so that the same figure comes out.
double framesToSeconds(std::uint64_t frames, std::int64_t rate) {
  return static_cast<double>(frames) * (1.0 / static_cast<double>(rate));
}

// ------------------------------------------------------------------------ WAV

// The capture's fold of 16-bit frames (foldFrames), written out for one and
// two channels so that the compiler can widen it: the same operations in the
// same order per frame, eight frames at a time. 0 + x is kept: it turns -0 into
// +0 exactly as the fold's first sum does.
template <std::size_t C>
void fold16(const std::uint8_t* data, std::size_t frames, float* out) {
  constexpr float g = 1.0f / static_cast<float>(C);
  std::int16_t s[8 * C];
  std::size_t i = 0;
  auto one = [&](const std::int16_t* f) {
    float acc = 0.0f;
    for (std::size_t c = 0; c < C; ++c) acc = acc + (static_cast<float>(f[c]) * 0x1p-15f) * g;
    return acc;
  };
  for (; i + 8 <= frames; i += 8) {
    std::memcpy(s, data + i * 2 * C, sizeof s);
    for (std::size_t k = 0; k < 8; ++k) out[i + k] = one(s + k * C);
  }
  for (; i < frames; ++i) {
    std::memcpy(s, data + i * 2 * C, 2 * C);
    out[i] = one(s);
  }
}

// RIFF WAVE with 16-, 24- or 32-bit integer or 32-bit float samples, its data
// chunk whole in the file. Folded straight from the file's bytes by the capture
// thread's mono fold, as FFmpeg's frames of the same samples are.
class WavReader final : public NativeReader {
 public:
  WavReader(int fd, StreamFormat fmt, std::uint32_t blockAlign, std::uint64_t dataBytes)
      : fd_(fd), fmt_(fmt), blockAlign_(blockAlign), left_(dataBytes) {
    buf_.resize(std::max<std::size_t>(1, kBufferBytes / blockAlign) * blockAlign);
  }

  std::int64_t read(std::span<float> out) override {
    std::size_t n = 0;
    while (n < out.size() && !gaveUp_) {
      if (at_ == have_) {
        if (left_ == 0) break;
        if (!refill()) break;
      }
      const std::size_t k = std::min(out.size() - n, (have_ - at_) / blockAlign_);
      const std::span<float> dst = out.subspan(n, k);
      if (fmt_.kind == SampleKind::Int16 && fmt_.channels == 2) {
        fold16<2>(buf_.data() + at_, k, dst.data());
      } else if (fmt_.kind == SampleKind::Int16 && fmt_.channels == 1) {
        fold16<1>(buf_.data() + at_, k, dst.data());
      } else {
        std::fill(dst.begin(), dst.end(), 0.0f);
        foldFrames(buf_.data() + at_, static_cast<std::uint32_t>(k), fmt_, dst);
      }
      at_ += k * blockAlign_;
      n += k;
    }
    return gaveUp_ ? 0 : static_cast<std::int64_t>(n);
  }

 private:
  static constexpr std::size_t kBufferBytes = 256 * 1024;

  bool refill() {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf_.size(), left_));
    std::size_t got = 0;
    while (got < want) {
      const ssize_t k = ::read(fd_, buf_.data() + got, want - got);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {
        // The file ended or failed before its data chunk did (cut while being
        // read): FFmpeg reads it again and says how much was heard.
        gaveUp_ = true;
        return false;
      }
      got += static_cast<std::size_t>(k);
    }
    left_ -= got;
    at_ = 0;
    have_ = got;
    return true;
  }

  int fd_;
  StreamFormat fmt_;
  std::size_t blockAlign_;
  std::uint64_t left_;  // bytes of the data chunk not yet read
  std::vector<std::uint8_t> buf_;
  std::size_t at_ = 0, have_ = 0;
};

// The wave format sub-types' GUID after its first four bytes (KSDATAFORMAT_SUBTYPE_*).
constexpr unsigned char kSubtypeTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                            0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Whether 16-bit "PCM" starts like a coded stream carried in a WAV (DTS CDs,
// S/PDIF captures of AC-3 or DTS): FFmpeg looks for such streams in the first
// 64 KiB and decodes them instead. Any of their sync words there sends the file
// to FFmpeg (in music each turns up by chance about once in 10^5 files).
bool mayHideCodedStream(int fd, std::int64_t dataStart, std::uint64_t dataBytes) {
  static constexpr unsigned char kSync[][4] = {
      {0x72, 0xF8, 0x1F, 0x4E},  // IEC 61937 burst preamble Pa Pb
      {0xFE, 0x7F, 0x01, 0x80},  // DTS, 16-bit words, little-endian
      {0xFF, 0x1F, 0x00, 0xE8},  // DTS, 14-bit words, little-endian
  };
  std::vector<unsigned char> b(
      static_cast<std::size_t>(std::min<std::uint64_t>(dataBytes, 64 * 1024)));
  b.resize(readAt(fd, b.data(), b.size(), dataStart));
  for (std::size_t i = 0; i + 4 <= b.size(); i += 2) {
    for (const auto& s : kSync) {
      if (std::memcmp(b.data() + i, s, 4) == 0) return true;
    }
  }
  return false;
}

std::unique_ptr<NativeReader> openWav(int fd, std::int64_t size, const unsigned char* head,
                                      std::size_t headBytes) {
  if (headBytes < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return nullptr;
  bool haveFmt = false;
  StreamFormat fmt;
  std::uint32_t blockAlign = 0;
  std::uint32_t rate = 0;
  std::int64_t at = 12;
  // Chunks up to "data"; FFmpeg wants "fmt " before it as well.
  for (int chunks = 0; chunks < 64; ++chunks) {
    unsigned char h[8];
    if (readAt(fd, h, 8, at) != 8) return nullptr;
    const std::uint32_t bytes = le32(h + 4);
    if (std::memcmp(h, "fmt ", 4) == 0) {
      if (haveFmt || bytes < 16 || bytes > 64) return nullptr;
      unsigned char f[64];
      if (readAt(fd, f, bytes, at + 8) != bytes) return nullptr;
      std::uint32_t tag = le16(f);
      const std::uint32_t channels = le16(f + 2);
      rate = le32(f + 4);
      blockAlign = le16(f + 12);
      const std::uint32_t bits = le16(f + 14);
      if (tag == 0xFFFE) {
        // Extensible: the valid bits must be the container's, the sub-type plain PCM or float.
        if (bytes < 40 || le16(f + 16) < 22 || le16(f + 18) != bits) return nullptr;
        if (std::memcmp(f + 28, kSubtypeTail, sizeof kSubtypeTail) != 0) return nullptr;
        tag = le32(f + 24);
      }
      const bool isPcm = tag == 1 && (bits == 16 || bits == 24 || bits == 32);
      const bool isFloat = tag == 3 && bits == 32;
      if (!isPcm && !isFloat) return nullptr;
      if (channels < 1 || channels > 255 || blockAlign != channels * bits / 8 || !rateTaken(rate))
        return nullptr;
      fmt.kind = isFloat      ? SampleKind::Float32
                 : bits == 16 ? SampleKind::Int16
                 : bits == 24 ? SampleKind::Int24
                              : SampleKind::Int32;
      fmt.channels = static_cast<std::uint16_t>(channels);
      fmt.rate = rate;
      haveFmt = true;
    } else if (std::memcmp(h, "data", 4) == 0) {
      // 0 and 0xFFFFFFFF stand for "unknown" (streamed files); a chunk that
      // does not fit the file, or ends in part of a frame, is damage.
      const std::int64_t start = at + 8;
      if (!haveFmt || bytes == 0 || bytes == 0xFFFFFFFFu || start + bytes > size ||
          bytes % blockAlign != 0)
        return nullptr;
      if (fmt.kind == SampleKind::Int16 && mayHideCodedStream(fd, start, bytes)) return nullptr;
      if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) != static_cast<off_t>(start))
        return nullptr;
      auto r = std::make_unique<WavReader>(fd, fmt, blockAlign, bytes);
      r->rate = rate;
      r->channels = fmt.channels;
      r->announcedSeconds = framesToSeconds(bytes / blockAlign, rate);
      r->codec = fmt.kind == SampleKind::Float32 ? "pcm_f32le"
                 : fmt.kind == SampleKind::Int16 ? "pcm_s16le"
                 : fmt.kind == SampleKind::Int24 ? "pcm_s24le"
                                                 : "pcm_s32le";
      return r;
    } else if (std::memcmp(h, "LIST", 4) != 0 && std::memcmp(h, "fact", 4) != 0 &&
               std::memcmp(h, "PEAK", 4) != 0 && std::memcmp(h, "bext", 4) != 0 &&
               std::memcmp(h, "JUNK", 4) != 0 && std::memcmp(h, "id3 ", 4) != 0 &&
               std::memcmp(h, "ID3 ", 4) != 0 && std::memcmp(h, "cue ", 4) != 0 &&
               std::memcmp(h, "smpl", 4) != 0 && std::memcmp(h, "inst", 4) != 0 &&
               std::memcmp(h, "acid", 4) != 0 && std::memcmp(h, "iXML", 4) != 0 &&
               std::memcmp(h, "_PMX", 4) != 0 && std::memcmp(h, "DISP", 4) != 0) {
      return nullptr;  // a chunk FFmpeg may make something of
    }
    at += 8 + static_cast<std::int64_t>(bytes) + (bytes & 1u);
    if (at >= size) return nullptr;
  }
  return nullptr;
}

// ----------------------------------------------------------------------- FLAC

// Native FLAC ("fLaC" at the start) of 4 to 24 bits with its length in
// STREAMINFO, decoded by libFLAC. FFmpeg's FLAC decoder gives each sample
// shifted to the top of 16 bits (up to 16-bit files) or 32 bits: the capture's
// 32-bit reader of it gives the very same float in both cases (an exact scale
// by a power of two), so every sample is shifted to 32 bits and folded by it.
class FlacReader final : public NativeReader {
 public:
  explicit FlacReader(int fd) : fd_(fd), dec_(FLAC__stream_decoder_new()) {}
  ~FlacReader() override {
    if (dec_ != nullptr) FLAC__stream_decoder_delete(dec_);
  }
  FlacReader(const FlacReader&) = delete;
  FlacReader& operator=(const FlacReader&) = delete;

  // Reads the metadata; false when the file is not one this reader takes.
  bool start() {
    if (dec_ == nullptr) return false;
    FLAC__stream_decoder_set_md5_checking(dec_, false);
    if (FLAC__stream_decoder_init_stream(dec_, &FlacReader::onRead, nullptr, nullptr, nullptr,
                                         nullptr, &FlacReader::onWrite, &FlacReader::onMetadata,
                                         &FlacReader::onError,
                                         this) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
      return false;
    }
    if (!FLAC__stream_decoder_process_until_end_of_metadata(dec_) || gaveUp_ || !haveInfo_)
      return false;
    if (bits_ < 4 || bits_ > 24 || channels < 1 || channels > 8 || !rateTaken(rate) || total_ == 0)
      return false;
    announcedSeconds = framesToSeconds(total_, rate);
    codec = "flac";
    fmt_.kind = SampleKind::Int32;
    fmt_.channels = static_cast<std::uint16_t>(channels);
    fmt_.rate = static_cast<std::uint32_t>(rate);
    return true;
  }

  std::int64_t read(std::span<float> out) override {
    std::size_t n = 0;
    while (n < out.size() && !gaveUp_) {
      if (pendingAt_ == pending_.size()) {
        if (ended_) break;
        pending_.clear();
        pendingAt_ = 0;
        if (!FLAC__stream_decoder_process_single(dec_)) gaveUp_ = true;
        if (FLAC__stream_decoder_get_state(dec_) == FLAC__STREAM_DECODER_END_OF_STREAM) {
          ended_ = true;
          // A file cut at a frame's end, or with frames missing, has fewer.
          if (decoded_ != total_) gaveUp_ = true;
        }
        continue;
      }
      const std::size_t k = std::min(out.size() - n, pending_.size() - pendingAt_);
      std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pendingAt_), k,
                  out.begin() + static_cast<std::ptrdiff_t>(n));
      pendingAt_ += k;
      n += k;
    }
    return gaveUp_ ? 0 : static_cast<std::int64_t>(n);
  }

 private:
  static FLAC__StreamDecoderReadStatus onRead(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                              size_t* bytes, void* self) {
    auto* r = static_cast<FlacReader*>(self);
    for (;;) {
      const ssize_t k = ::read(r->fd_, buffer, *bytes);
      if (k > 0) {
        *bytes = static_cast<std::size_t>(k);
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
      }
      if (k < 0 && errno == EINTR) continue;
      *bytes = 0;
      if (k < 0) {
        r->gaveUp_ = true;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
      }
      return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
  }

  static void onMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* self) {
    auto* r = static_cast<FlacReader*>(self);
    if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    r->haveInfo_ = true;
    r->rate = m->data.stream_info.sample_rate;
    r->channels = m->data.stream_info.channels;
    r->bits_ = m->data.stream_info.bits_per_sample;
    r->total_ = m->data.stream_info.total_samples;
  }

  static void onError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self) {
    static_cast<FlacReader*>(self)->gaveUp_ = true;
  }

  static FLAC__StreamDecoderWriteStatus onWrite(const FLAC__StreamDecoder*,
                                                const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* self) {
    auto* r = static_cast<FlacReader*>(self);
    const FLAC__FrameHeader& h = frame->header;
    // Frames that change the stream's format mid-way are FFmpeg's to judge.
    if (r->gaveUp_ || h.channels != static_cast<unsigned>(r->channels) ||
        h.sample_rate != static_cast<unsigned>(r->rate) || h.bits_per_sample != r->bits_ ||
        r->decoded_ + h.blocksize > r->total_) {
      r->gaveUp_ = true;
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const std::size_t n = h.blocksize;
    const std::size_t c = static_cast<std::size_t>(r->channels);
    if (c <= 2) {
      if (c == 1)
        r->foldPlanar<1>(buffer, n);
      else
        r->foldPlanar<2>(buffer, n);
      r->decoded_ += n;
      return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    const unsigned shift = 32 - r->bits_;
    r->interleaved_.resize(n * c);
    std::int32_t* dst = r->interleaved_.data();
    for (std::size_t ch = 0; ch < c; ++ch) {
      const FLAC__int32* src = buffer[ch];
      for (std::size_t i = 0; i < n; ++i)
        dst[i * c + ch] = static_cast<std::int32_t>(static_cast<std::uint32_t>(src[i]) << shift);
    }
    const std::size_t at = r->pending_.size();
    r->pending_.resize(at + n, 0.0f);
    foldFrames(reinterpret_cast<const std::uint8_t*>(dst), static_cast<std::uint32_t>(n), r->fmt_,
               std::span<float>(r->pending_.data() + at, n));
    r->decoded_ += n;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }

  // The capture's 32-bit fold (foldFrames) of one or two channels, straight
  // from libFLAC's planar buffers: per frame the same operations in the same
  // order, with no interleaved copy in between, in a loop the compiler widens.
  template <std::size_t C>
  void foldPlanar(const FLAC__int32* const buffer[], std::size_t n) {
    constexpr float g = 1.0f / static_cast<float>(C);
    const unsigned shift = 32 - bits_;
    const std::size_t at = pending_.size();
    pending_.resize(at + n);
    float* out = pending_.data() + at;
    auto sample = [shift](FLAC__int32 v) {
      return static_cast<float>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << shift)) *
             0x1p-31f;
    };
    auto one = [&](FLAC__int32 x, FLAC__int32 y) {
      float acc = 0.0f + sample(x) * g;
      if constexpr (C == 2) acc = acc + sample(y) * g;
      return acc;
    };
    const FLAC__int32* a = buffer[0];
    const FLAC__int32* b = buffer[C - 1];
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      FLAC__int32 x[8], y[8];
      std::memcpy(x, a + i, sizeof x);
      std::memcpy(y, b + i, sizeof y);
      for (std::size_t k = 0; k < 8; ++k) out[i + k] = one(x[k], y[k]);
    }
    for (; i < n; ++i) out[i] = one(a[i], b[i]);
  }

  int fd_;
  FLAC__StreamDecoder* dec_;
  bool haveInfo_ = false;
  bool ended_ = false;
  unsigned bits_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t decoded_ = 0;
  StreamFormat fmt_;
  std::vector<std::int32_t> interleaved_;
  std::vector<float> pending_;
  std::size_t pendingAt_ = 0;
};

}  // namespace

std::unique_ptr<NativeReader> openNativeReader(int fd, std::int64_t size) {
  unsigned char head[12];
  const std::size_t got = readAt(fd, head, sizeof head, 0);
  if (got >= 4 && std::memcmp(head, "fLaC", 4) == 0) {
    auto r = std::make_unique<FlacReader>(fd);
    if (r->start()) return r;
    return nullptr;
  }
  return openWav(fd, size, head, got);
}

}  // namespace tavrin
