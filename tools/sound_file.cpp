#include "tools/sound_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
}

#include <dlfcn.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "analysis/analyzer.h"
#include "audio/mono_fold.h"
#include "tools/native_decode.h"

namespace tavrin {

// --- FFmpeg, loaded when first needed ---------------------------------------
// FFmpeg's libraries pull in some 130 more (every codec and protocol Debian
// builds them with); loading and relocating them costs about 0.1 s of CPU, as
// much as analysing a minute of audio. Plain WAV and FLAC files, most of a
// library, never need them (native_decode.h), so the tool opens them only for
// the first file that does, by the major versions it was compiled against.
namespace ff {

// clang-format off
#define TAVRIN_FFMPEG_FUNCTIONS(X)                                                                \
  X(avutil, av_log_set_callback) X(avutil, av_strerror) X(avutil, av_malloc) X(avutil, av_free)  \
  X(avutil, av_freep) X(avutil, av_frame_alloc) X(avutil, av_frame_free)                         \
  X(avutil, av_frame_unref) X(avutil, av_get_packed_sample_fmt)                                  \
  X(avutil, av_sample_fmt_is_planar)                                                             \
  X(avcodec, av_packet_alloc) X(avcodec, av_packet_free) X(avcodec, av_packet_unref)             \
  X(avcodec, avcodec_alloc_context3) X(avcodec, avcodec_free_context)                            \
  X(avcodec, avcodec_get_name) X(avcodec, avcodec_open2)                                         \
  X(avcodec, avcodec_parameters_to_context) X(avcodec, avcodec_receive_frame)                    \
  X(avcodec, avcodec_send_packet)                                                                \
  X(avformat, av_find_best_stream) X(avformat, av_fmt_ctx_get_duration_estimation_method)        \
  X(avformat, av_probe_input_buffer2) X(avformat, av_read_frame)                                 \
  X(avformat, avformat_alloc_context) X(avformat, avformat_close_input)                          \
  X(avformat, avformat_find_stream_info) X(avformat, avformat_open_input)                        \
  X(avformat, avio_alloc_context) X(avformat, avio_context_free)
// clang-format on

#define TAVRIN_DECLARE(lib, name) decltype(&::name) name = nullptr;
TAVRIN_FFMPEG_FUNCTIONS(TAVRIN_DECLARE)
#undef TAVRIN_DECLARE

#define TAVRIN_SONAME(lib, major) "lib" #lib ".so." AV_STRINGIFY(major)

// Loads the three libraries for the process (once loaded, they stay). On
// failure says why in `reason` ("FFmpeg's libraries cannot be loaded: …"). A
// failure to load them (too little memory or address space, too many open
// files) may pass, so the next file that needs them tries again; functions
// missing from libraries that did load are a lasting failure.
bool load(std::string& reason) {
  static std::mutex mu;
  static bool loaded = false;
  static std::string lasting;
  std::lock_guard<std::mutex> lk(mu);
  if (loaded) return true;
  if (!lasting.empty()) {
    reason = lasting;
    return false;
  }
  void* avutil = ::dlopen(TAVRIN_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
  void* avcodec =
      avutil ? ::dlopen(TAVRIN_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL)
             : nullptr;
  void* avformat =
      avcodec ? ::dlopen(TAVRIN_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL)
              : nullptr;
  if (avformat == nullptr) {
    const char* e = ::dlerror();
    reason = std::string("FFmpeg's libraries cannot be loaded: ") + (e ? e : "unknown error");
    // What did load goes again, to be loaded whole next time.
    if (avcodec != nullptr) ::dlclose(avcodec);
    if (avutil != nullptr) ::dlclose(avutil);
    return false;
  }
#define TAVRIN_RESOLVE(lib, name)                                  \
  name = reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name)); \
  if (name == nullptr && lasting.empty()) lasting = "FFmpeg's libraries lack " #name;
  TAVRIN_FFMPEG_FUNCTIONS(TAVRIN_RESOLVE)
#undef TAVRIN_RESOLVE
  if (!lasting.empty()) {
    reason = lasting;
    return false;
  }
  loaded = true;
  return true;
}

}  // namespace ff

namespace {

// Formats a DJ library holds, by FFmpeg's demuxer names. Anything else (images,
// playlists that name other files, video-only containers, …) is not audio here.
constexpr const char* kAudioFormats[] = {"aac",  "ac3",  "aiff", "ape",      "asf", "au",  "caf",
                                         "dsf",  "eac3", "flac", "matroska", "mov", "mp3", "mpc",
                                         "mpc8", "ogg",  "tta",  "w64",      "wav", "wv"};

// The probe's score below which a guess at the format means little (FFmpeg's
// own retry threshold, AVPROBE_SCORE_MAX / 4).
constexpr int kProbeScoreSure = AVPROBE_SCORE_MAX / 4;

constexpr int kIoBufferBytes = 64 * 1024;
constexpr std::size_t kHeadBytes = 64 * 1024;

// Decoding errors in a row while the decoder empties itself before we give up.
constexpr int kMaxDrainErrors = 64;

// A report line wants a clause: lower-case start, no full stop, no newline,
// nothing that is not printable ASCII (a damaged file's bytes can end up in
// FFmpeg's messages).
std::string clause(std::string s) {
  std::string o;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f)
      o += c;
    else if (c == '\n' || c == '\t')
      o += ' ';
  }
  while (!o.empty() && (o.back() == '.' || o.back() == '!' || o.back() == ' ' || o.back() == ':'))
    o.pop_back();
  while (!o.empty() && o.front() == ' ') o.erase(o.begin());
  if (o.size() > 160) o.resize(160);
  if (!o.empty() && !(o.size() > 1 && std::isupper(static_cast<unsigned char>(o[1])))) {
    o[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(o[0])));  // keep "CRC", "ID3"
  }
  return o;
}

std::string avError(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  ff::av_strerror(code, buf, sizeof buf);
  return clause(buf);
}

bool containsNoCase(const std::string& hay, const char* needle) {
  std::string h = hay;
  std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
  return h.find(needle) != std::string::npos;
}

// --- FFmpeg's log -----------------------------------------------------------
// The log callback is one for the whole process; each thread decodes one file
// at a time (decoder threads are off), so a thread-local pointer says whose
// file a message is about. Messages with no file in progress are dropped.

thread_local DecoderLog* tCurrentLog = nullptr;

void logToFile(void* /*avcl*/, int level, const char* fmt, va_list vl) {
  if (level > AV_LOG_ERROR || tCurrentLog == nullptr) return;
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, vl);
  tCurrentLog->add(buf);
}

void captureFfmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] { ff::av_log_set_callback(logToFile); });
}

// Routes FFmpeg's messages to one file's log while this object lives.
class LogScope {
 public:
  explicit LogScope(DecoderLog* log) : prev_(tCurrentLog) { tCurrentLog = log; }
  ~LogScope() { tCurrentLog = prev_; }
  LogScope(const LogScope&) = delete;
  LogScope& operator=(const LogScope&) = delete;

 private:
  DecoderLog* prev_;
};

// No format may open further files or URLs (playlists, references in a
// container): only the descriptor we opened is ever read.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

bool isAudioFormat(const AVInputFormat* f) {
  if (f == nullptr || f->name == nullptr) return false;
  // A demuxer's name may list several ("mov,mp4,m4a,3gp,3g2,mj2").
  const std::string names = std::string(",") + f->name + ",";
  for (const char* n : kAudioFormats) {
    if (names.find(std::string(",") + n + ",") != std::string::npos) return true;
  }
  return false;
}

// How a user calls the format: "MP4" rather than FFmpeg's "mov,mp4,m4a,…".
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

// Whether an Ogg file (seekable, `size` bytes) ends as a finished stream: its
// last page complete and marked end-of-stream. Ogg states no length anywhere
// else, so a cut file would otherwise just look shorter.
bool oggEndsCleanly(int fd, std::int64_t size) {
  constexpr std::int64_t kTail = 70000;  // more than the largest page (27 + 255 + 255 × 255 bytes)
  const std::int64_t from = std::max<std::int64_t>(0, size - kTail);
  std::vector<unsigned char> t(static_cast<std::size_t>(size - from));
  std::size_t got = 0;
  while (got < t.size()) {
    const ssize_t n = ::pread(fd, t.data() + got, t.size() - got,
                              static_cast<off_t>(from) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;  // cannot tell: no claim either way
    got += static_cast<std::size_t>(n);
  }
  for (std::size_t i = t.size() >= 27 ? t.size() - 27 : 0;; --i) {
    if (t.size() >= 27 && t[i] == 'O' && t[i + 1] == 'g' && t[i + 2] == 'g' && t[i + 3] == 'S' &&
        t[i + 4] == 0) {
      const std::size_t segs = t[i + 26];
      if (i + 27 + segs > t.size()) return false;
      std::size_t body = 0;
      for (std::size_t k = 0; k < segs; ++k) body += t[i + 27 + k];
      const bool complete = i + 27 + segs + body <= t.size();
      const bool eos = (t[i + 5] & 0x04) != 0;
      return complete && eos;
    }
    if (i == 0) return false;
  }
}

std::uint32_t le32(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The length a RIFF WAVE header states: the data chunk's size over the bytes of
// a frame and the rate. FFmpeg drops it when the file holds less than that (a
// cut download), which is exactly when it matters. Negative when not stated.
double wavHeaderSeconds(const std::vector<unsigned char>& h) {
  if (h.size() < 12 || std::memcmp(h.data(), "RIFF", 4) != 0 ||
      std::memcmp(h.data() + 8, "WAVE", 4) != 0)
    return -1;
  std::uint32_t rate = 0, blockAlign = 0;
  for (std::size_t at = 12; at + 8 <= h.size();) {
    const std::uint32_t size = le32(h, at + 4);
    if (std::memcmp(h.data() + at, "fmt ", 4) == 0 && at + 8 + 14 <= h.size()) {
      rate = le32(h, at + 8 + 4);
      blockAlign = static_cast<std::uint32_t>(h[at + 8 + 12]) |
                   static_cast<std::uint32_t>(h[at + 8 + 13]) << 8;
    } else if (std::memcmp(h.data() + at, "data", 4) == 0) {
      // 0 and 0xFFFFFFFF mean "unknown" (streamed or RF64 files).
      if (rate == 0 || blockAlign == 0 || size == 0 || size == 0xFFFFFFFFu) return -1;
      return static_cast<double>(size / blockAlign) / rate;
    }
    at += 8 + static_cast<std::size_t>(size) + (size & 1u);
  }
  return -1;
}

std::uint64_t le64(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::uint64_t>(le32(b, at)) | static_cast<std::uint64_t>(le32(b, at + 4))
                                                       << 32;
}

// The length an ASF (WMA) header's file properties state: the play duration
// (100 ns units) less the preroll (ms). FFmpeg only guesses one from the bit
// rate, which a cut file fools. Negative when not stated (broadcast streams).
double asfHeaderSeconds(const std::vector<unsigned char>& h) {
  static constexpr unsigned char kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9,
                                                        0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0,
                                                        0x0C, 0x20, 0x53, 0x65};
  const auto it =
      std::search(h.begin(), h.end(), std::begin(kFileProperties), std::end(kFileProperties));
  const std::size_t at = static_cast<std::size_t>(it - h.begin());
  if (it == h.end() || at + 92 > h.size()) return -1;
  const bool broadcast = (le32(h, at + 88) & 1u) != 0;
  const double seconds =
      static_cast<double>(le64(h, at + 64)) / 1e7 - static_cast<double>(le64(h, at + 80)) / 1e3;
  return broadcast || seconds <= 0 ? -1 : seconds;
}

std::string rateRange() {
  return std::to_string(static_cast<long>(kMinRate)) + "-" +
         std::to_string(static_cast<long>(kMaxRate)) + " Hz";
}

// Sample format of a decoded frame to f32, the way the previous decoder
// (libsndfile) and the capture thread scale integers: x / 2^(bits-1), exact in
// f32 for up to 24 bits, rounded once for 32.
template <typename T>
float toFloat(T x);
template <>
float toFloat(std::uint8_t x) {
  return static_cast<float>(static_cast<int>(x) - 128) * (1.0f / 128.0f);
}
template <>
float toFloat(std::int16_t x) {
  return static_cast<float>(x) * (1.0f / 32768.0f);
}
template <>
float toFloat(std::int32_t x) {
  return static_cast<float>(x) * (1.0f / 2147483648.0f);
}
template <>
float toFloat(std::int64_t x) {
  return static_cast<float>(static_cast<double>(x) * (1.0 / 9223372036854775808.0));
}
template <>
float toFloat(float x) {
  return x;
}
template <>
float toFloat(double x) {
  return static_cast<float>(x);
}

template <typename T>
void interleave(const AVFrame* f, std::size_t channels, bool planar, float* out) {
  const std::size_t n = static_cast<std::size_t>(f->nb_samples);
  if (planar) {
    for (std::size_t c = 0; c < channels; ++c) {
      const T* src = reinterpret_cast<const T*>(f->extended_data[c]);
      for (std::size_t i = 0; i < n; ++i) out[i * channels + c] = toFloat<T>(src[i]);
    }
  } else {
    const T* src = reinterpret_cast<const T*>(f->extended_data[0]);
    for (std::size_t i = 0; i < n * channels; ++i) out[i] = toFloat<T>(src[i]);
  }
}

}  // namespace

void DecoderLog::add(std::string message) {
  ++errors;
  if (first.empty()) first = clause(std::move(message));
}

void foldToMono(std::span<float> in, std::int64_t channels, std::span<float> out) {
  for (float& x : in) {
    if (!std::isfinite(x)) x = 0.0f;
  }
  StreamFormat fmt;
  fmt.kind = SampleKind::Float32;
  fmt.channels = static_cast<std::uint16_t>(channels);
  std::fill(out.begin(), out.end(), 0.0f);
  // The mono fold reads little-endian floats, which is how they lie in memory here.
  static_assert(std::endian::native == std::endian::little);
  foldFrames(reinterpret_cast<const std::uint8_t*>(in.data()),
             static_cast<std::uint32_t>(out.size()), fmt, out);
  // Huge finite samples can still sum past the float range.
  for (float& y : out) {
    if (!std::isfinite(y)) y = 0.0f;
  }
}

// ------------------------------------------------------------ reading the fd

int SoundFile::readPacket(void* self, std::uint8_t* buf, int size) {
  auto* f = static_cast<SoundFile*>(self);
  for (;;) {
    const ssize_t n = ::read(f->fd_, buf, static_cast<std::size_t>(size));
    if (n > 0) {
      // Keep the first bytes: the header of a WAV states a length FFmpeg may not pass on.
      if (f->head_.size() < kHeadBytes) {
        const std::size_t k = std::min(kHeadBytes - f->head_.size(), static_cast<std::size_t>(n));
        f->head_.insert(f->head_.end(), buf, buf + k);
      }
      f->bytesRead_ += n;
      return static_cast<int>(n);
    }
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t SoundFile::seekStream(void* self, std::int64_t offset, int whence) {
  auto* f = static_cast<SoundFile*>(self);
  if (!f->seekable_) return AVERROR(ESPIPE);
  if (whence == AVSEEK_SIZE) {
    struct stat st {};
    if (::fstat(f->fd_, &st) != 0) return AVERROR(errno);
    return st.st_size;
  }
  const off_t r = ::lseek(f->fd_, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(errno) : static_cast<std::int64_t>(r);
}

// ---------------------------------------------------------------------- open

// Waits until a stream has something to read (or its writer went away).
// Returns false when told to stop first.
static bool waitForData(int fd, const StreamWait* wait) {
  bool said = false;
  for (int waited = 0;;) {
    struct pollfd p {};
    p.fd = fd;
    p.events = POLLIN;
    const int n = ::poll(&p, 1, 200);
    if (n > 0) return true;  // data, or the end (POLLHUP), or an error the read will show
    if (n < 0 && errno != EINTR) return true;
    if (wait == nullptr) continue;
    if (wait->stop != nullptr && wait->stop->load()) return false;
    waited += 200;
    if (!said && waited >= 1000) {
      said = true;
      if (wait->waiting) wait->waiting();
    }
  }
}

std::unique_ptr<SoundFile> SoundFile::open(const std::string& path, std::string& reason,
                                           Decoder use, const StreamWait* wait) {
  std::unique_ptr<SoundFile> f(new SoundFile());

  // Without O_NONBLOCK, opening a FIFO would wait, silently and for ever, for
  // someone to open it for writing.
  f->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (f->fd_ < 0) {
    const int e = errno;
    if (e == ENOENT)
      reason = "no such file or directory";
    else if (e == EACCES || e == EPERM)
      reason = "not readable: permission denied";
    else
      reason = "not readable: " + clause(std::strerror(e));
    return nullptr;
  }
  struct stat& st = f->opened_;
  if (::fstat(f->fd_, &st) != 0) {
    reason = "not readable: " + clause(std::strerror(errno));
    return nullptr;
  }
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode)) {
    if (!waitForData(f->fd_, wait)) {
      reason = "stopped";
      return nullptr;
    }
  }
  // From here on reads wait for their data.
  const int flags = ::fcntl(f->fd_, F_GETFL);
  if (flags < 0 || ::fcntl(f->fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    reason = "not readable: " + clause(std::strerror(errno));
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    reason = "is a directory";
    return nullptr;
  }
  if (S_ISREG(st.st_mode) && st.st_size == 0) {
    reason = "empty file";
    return nullptr;
  }
  // Pipes, FIFOs and terminals are streams: read once, front to back.
  f->seekable_ = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);

  // Plain WAV and FLAC files need no FFmpeg (native_decode.h).
  if (use == Decoder::any && S_ISREG(st.st_mode)) {
    f->native_ = openNativeReader(f->fd_, static_cast<std::int64_t>(st.st_size));
    if (f->native_) {
      f->rate_ = f->native_->rate;
      f->channels_ = f->native_->channels;
      f->announced_ = f->native_->announcedSeconds;
      f->codecName_ = f->native_->codec;
      return f;
    }
    if (::lseek(f->fd_, 0, SEEK_SET) != 0) {
      reason = "not readable: " + clause(std::strerror(errno));
      return nullptr;
    }
  }

  if (!ff::load(reason)) return nullptr;
  captureFfmpegLog();
  LogScope logScope(&f->log_);

  auto* buffer = static_cast<unsigned char*>(ff::av_malloc(kIoBufferBytes));
  if (buffer == nullptr) {
    reason = "out of memory";
    return nullptr;
  }
  f->io_ = ff::avio_alloc_context(buffer, kIoBufferBytes, 0, f.get(), &SoundFile::readPacket,
                                  nullptr, f->seekable_ ? &SoundFile::seekStream : nullptr);
  if (f->io_ == nullptr) {
    ff::av_free(buffer);
    reason = "out of memory";
    return nullptr;
  }
  f->io_->seekable = f->seekable_ ? AVIO_SEEKABLE_NORMAL : 0;

  // Which format it is, from its first bytes (the name's extension only breaks ties).
  const AVInputFormat* ifmt = nullptr;
  const int score = ff::av_probe_input_buffer2(f->io_, &ifmt, path.c_str(), nullptr, 0, 0);
  if (score < 0 || !isAudioFormat(ifmt)) {
    if (f->bytesRead_ == 0 && score == AVERROR_EOF)
      reason = "empty file";
    else if (score < 0 && score != AVERROR_EOF && score != AVERROR_INVALIDDATA)
      reason = "not readable: " + avError(score);
    else
      reason = "not an audio file";
    return nullptr;
  }

  f->fmt_ = ff::avformat_alloc_context();
  if (f->fmt_ == nullptr) {
    reason = "out of memory";
    return nullptr;
  }
  f->fmt_->pb = f->io_;
  f->fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
  f->fmt_->io_open = refuseNestedOpen;
  int r = ff::avformat_open_input(&f->fmt_, path.c_str(), ifmt, nullptr);  // frees fmt_ on failure
  if (r < 0) {
    const std::string said = f->log_.first;
    if (containsNoCase(said, "sample rate") ||
        (std::strcmp(ifmt->name, "aiff") == 0 && said.starts_with("exp "))) {
      // AIFF states its rate as an 80-bit float whose exponent is out of range.
      reason = "invalid sample rate, outside " + rateRange();
    } else if (score < kProbeScoreSure) {
      reason = "not an audio file";
    } else if (r == AVERROR(ENOMEM)) {
      reason = "out of memory";
    } else {
      reason =
          "damaged " + formatLabel(ifmt) + " header (" + (said.empty() ? avError(r) : said) + ")";
    }
    return nullptr;
  }
  // Fills in what the headers leave open; a failure here is not fatal by itself.
  ff::avformat_find_stream_info(f->fmt_, nullptr);

  const AVCodec* codec = nullptr;
  r = ff::av_find_best_stream(f->fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (r == AVERROR_DECODER_NOT_FOUND) {
    // The stream it would have picked: the first audio stream.
    AVCodecID id = AV_CODEC_ID_NONE;
    for (unsigned i = 0; i < f->fmt_->nb_streams; ++i) {
      if (f->fmt_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        id = f->fmt_->streams[i]->codecpar->codec_id;
        break;
      }
    }
    reason = std::string("unsupported codec: ") +
             (id == AV_CODEC_ID_NONE ? "unknown" : ff::avcodec_get_name(id));
    return nullptr;
  }
  if (r < 0) {
    reason = r == AVERROR_STREAM_NOT_FOUND ? "no audio stream" : "not readable: " + avError(r);
    return nullptr;
  }
  f->stream_ = r;
  AVStream* st0 = f->fmt_->streams[r];
  // Other streams (cover art, video) are never read.
  for (unsigned i = 0; i < f->fmt_->nb_streams; ++i) {
    if (static_cast<int>(i) != r) f->fmt_->streams[i]->discard = AVDISCARD_ALL;
  }
  const AVCodecParameters* par = st0->codecpar;
  f->codecName_ = ff::avcodec_get_name(par->codec_id);

  f->dec_ = ff::avcodec_alloc_context3(codec);
  if (f->dec_ == nullptr || ff::avcodec_parameters_to_context(f->dec_, par) < 0) {
    reason = "out of memory";
    return nullptr;
  }
  f->dec_->thread_count = 1;  // files run in parallel already; one thread keeps the log per file
  // Check the checksums a codec carries (FLAC frames, MP3 with CRC): a flipped
  // bit then shows as an error instead of passing as music.
  f->dec_->err_recognition |= AV_EF_CRCCHECK;
  f->dec_->pkt_timebase = st0->time_base;
  r = ff::avcodec_open2(f->dec_, codec, nullptr);
  if (r < 0) {
    reason = "unsupported codec: " + f->codecName_ + " (" +
             (f->log_.first.empty() ? avError(r) : f->log_.first) + ")";
    return nullptr;
  }
  f->pkt_ = ff::av_packet_alloc();
  f->frame_ = ff::av_frame_alloc();
  if (f->pkt_ == nullptr || f->frame_ == nullptr) {
    reason = "out of memory";
    return nullptr;
  }

  // What the stream will decode to: the decoder's own figures once opened
  // (HE-AAC, for one, doubles the rate its header states).
  f->rate_ = f->dec_->sample_rate > 0 ? f->dec_->sample_rate : par->sample_rate;
  f->channels_ = f->dec_->ch_layout.nb_channels > 0 ? f->dec_->ch_layout.nb_channels
                                                    : par->ch_layout.nb_channels;
  if (f->rate_ <= 0) {
    reason = "invalid sample rate, outside " + rateRange();
    return nullptr;
  }
  // The engine's arrays are sized for device rates; outside them it is not defined.
  if (static_cast<double>(f->rate_) < kMinRate || static_cast<double>(f->rate_) > kMaxRate) {
    reason = "sample rate " + std::to_string(f->rate_) + " Hz is outside " + rateRange();
    return nullptr;
  }
  if (f->channels_ < 1 || f->channels_ > 65535) {
    reason = "unsupported channel count " + std::to_string(f->channels_);
    return nullptr;
  }

  // A length the container states (not one guessed from the bit rate).
  if (ff::av_fmt_ctx_get_duration_estimation_method(f->fmt_) != AVFMT_DURATION_FROM_BITRATE) {
    if (st0->duration != AV_NOPTS_VALUE && st0->duration > 0) {
      f->announced_ = static_cast<double>(st0->duration) * av_q2d(st0->time_base);
    } else if (f->fmt_->duration != AV_NOPTS_VALUE && f->fmt_->duration > 0) {
      f->announced_ = static_cast<double>(f->fmt_->duration) / AV_TIME_BASE;
    }
  }
  if (f->announced_ < 0 && std::strcmp(f->fmt_->iformat->name, "wav") == 0)
    f->announced_ = wavHeaderSeconds(f->head_);
  if (std::strcmp(f->fmt_->iformat->name, "asf") == 0) f->announced_ = asfHeaderSeconds(f->head_);
  f->head_ = {};
  // Messages so far came from probing and opening; damage counts from here on.
  f->log_ = DecoderLog{};
  return f;
}

SoundFile::~SoundFile() {
  if (frame_ != nullptr) ff::av_frame_free(&frame_);
  if (pkt_ != nullptr) ff::av_packet_free(&pkt_);
  if (dec_ != nullptr) ff::avcodec_free_context(&dec_);
  if (fmt_ != nullptr) ff::avformat_close_input(&fmt_);  // leaves our own I/O context alone
  if (io_ != nullptr) {
    ff::av_freep(&io_->buffer);
    ff::avio_context_free(&io_);
  }
  if (fd_ >= 0) ::close(fd_);
}

// -------------------------------------------------------------------- decode

void SoundFile::noteError(int code) {
  if (trouble_.firstMessage.empty() && log_.first.empty()) trouble_.firstMessage = avError(code);
}

void SoundFile::checkEnd() {
  if (!seekable_ || trouble_.stoppedEarly || std::strcmp(fmt_->iformat->name, "ogg") != 0) return;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return;
  if (!oggEndsCleanly(fd_, st.st_size)) {
    trouble_.stoppedEarly = true;
    announced_ = -1;  // it came from the cut file's own last page
    if (trouble_.firstMessage.empty() && log_.first.empty())
      trouble_.firstMessage = "the Ogg stream is cut short";
  }
}

bool SoundFile::foldFrame() {
  const AVFrame* fr = frame_;
  const int ch = fr->ch_layout.nb_channels;
  if (fr->nb_samples <= 0) return false;
  if (ch < 1 || ch > 65535 || fr->sample_rate != rate_) {
    // The engine runs at one rate; a part of the stream at another cannot be fed to it.
    ++trouble_.badPackets;
    if (trouble_.firstMessage.empty() && log_.first.empty()) {
      trouble_.firstMessage = "the stream changes to " + std::to_string(fr->sample_rate) + " Hz";
    }
    return false;
  }
  if (fr->decode_error_flags != 0 || (fr->flags & AV_FRAME_FLAG_CORRUPT) != 0)
    ++trouble_.badPackets;

  const std::size_t n = static_cast<std::size_t>(fr->nb_samples);
  const std::size_t c = static_cast<std::size_t>(ch);
  if (pendingAt_ == pending_.size()) {
    pending_.clear();
    pendingAt_ = 0;
  }
  const std::size_t at = pending_.size();
  pending_.resize(at + n);
  const std::span<float> dst(pending_.data() + at, n);
  const auto fmt = static_cast<AVSampleFormat>(fr->format);

  // Interleaved 16- and 32-bit integers (WAV, AIFF, FLAC, ALAC) fold straight
  // from the frame with the capture's own integer reader: the same floats as
  // converting first, in one pass, and nothing to clean (integers are finite).
  if (fmt == AV_SAMPLE_FMT_S16 || fmt == AV_SAMPLE_FMT_S32) {
    static_assert(std::endian::native == std::endian::little);
    StreamFormat m;
    m.kind = fmt == AV_SAMPLE_FMT_S16 ? SampleKind::Int16 : SampleKind::Int32;
    m.channels = static_cast<std::uint16_t>(ch);
    std::fill(dst.begin(), dst.end(), 0.0f);
    foldFrames(fr->extended_data[0], static_cast<std::uint32_t>(n), m, dst);
    return true;
  }

  if (interleaved_.size() < n * c) interleaved_.resize(n * c);
  float* out = interleaved_.data();
  const bool planar = ff::av_sample_fmt_is_planar(fmt) != 0;
  switch (ff::av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
      interleave<std::uint8_t>(fr, c, planar, out);
      break;
    case AV_SAMPLE_FMT_S16:
      interleave<std::int16_t>(fr, c, planar, out);
      break;
    case AV_SAMPLE_FMT_S32:
      interleave<std::int32_t>(fr, c, planar, out);
      break;
    case AV_SAMPLE_FMT_S64:
      interleave<std::int64_t>(fr, c, planar, out);
      break;
    case AV_SAMPLE_FMT_FLT:
      interleave<float>(fr, c, planar, out);
      break;
    case AV_SAMPLE_FMT_DBL:
      interleave<double>(fr, c, planar, out);
      break;
    default:
      pending_.resize(at);
      ++trouble_.badPackets;
      return false;
  }
  foldToMono(std::span<float>(interleaved_.data(), n * c), ch, dst);
  return true;
}

bool SoundFile::decodeMore() {
  while (!ended_) {
    int r = ff::avcodec_receive_frame(dec_, frame_);
    if (r == 0) {
      const bool used = foldFrame();
      ff::av_frame_unref(frame_);
      if (used) return true;
      continue;
    }
    if (r == AVERROR_EOF || (r == AVERROR(EAGAIN) && draining_)) {
      ended_ = true;
      checkEnd();
      break;
    }
    if (r != AVERROR(EAGAIN)) {
      // The decoder dropped a packet it could not decode; go on with the next.
      ++trouble_.badPackets;
      noteError(r);
      if (draining_) {
        if (++drainErrors_ > kMaxDrainErrors) ended_ = true;
        continue;
      }
    }
    r = ff::av_read_frame(fmt_, pkt_);
    if (r < 0) {
      if (r != AVERROR_EOF) {
        // A read error, or a demuxer that cannot find its way on: what was read stands.
        trouble_.stoppedEarly = true;
        noteError(r);
      }
      ff::avcodec_send_packet(dec_, nullptr);
      draining_ = true;
      continue;
    }
    if (pkt_->stream_index != stream_) {
      ff::av_packet_unref(pkt_);
      continue;
    }
    if ((pkt_->flags & AV_PKT_FLAG_CORRUPT) != 0) ++trouble_.badPackets;
    r = ff::avcodec_send_packet(dec_, pkt_);
    ff::av_packet_unref(pkt_);
    if (r < 0 && r != AVERROR(EAGAIN)) {
      ++trouble_.badPackets;
      noteError(r);
    }
  }
  return false;
}

std::int64_t SoundFile::readMono(std::span<float> out) {
  if (native_) return native_->read(out);
  LogScope logScope(&log_);
  // Whole blocks, as the engine was always fed; only the last one is shorter.
  std::size_t n = 0;
  while (n < out.size()) {
    if (pendingAt_ == pending_.size() && !decodeMore()) break;
    const std::size_t k = std::min(out.size() - n, pending_.size() - pendingAt_);
    std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pendingAt_), k,
                out.begin() + static_cast<std::ptrdiff_t>(n));
    pendingAt_ += k;
    n += k;
  }
  trouble_.errors = log_.errors;
  if (trouble_.firstMessage.empty()) trouble_.firstMessage = log_.first;
  return static_cast<std::int64_t>(n);
}

}  // namespace tavrin
