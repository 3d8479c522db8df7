#include "tools/sound_file.h"

// Decoding with FFmpeg: opening a file (the descriptor, the container, the
// decoder, the stream's format) and reading it folded to mono.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "analysis/analyzer.h"
#include "audio/mono_fold.h"
#include "tools/container_probe.h"
#include "tools/ffmpeg_library.h"
#include "tools/native_decode.h"

namespace tavrin {

namespace {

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

// Opening runs in steps, each of which may fail with its reason: the descriptor,
// then either a fast reader or FFmpeg's container, decoder and stream format.
std::unique_ptr<SoundFile> SoundFile::open(const std::string& path, std::string& reason,
                                           Decoder use, const StreamWait* wait) {
  std::unique_ptr<SoundFile> f(new SoundFile());
  if (!f->openDescriptor(path, wait, reason)) return nullptr;

  // Plain WAV and FLAC files need no FFmpeg (native_decode.h).
  const struct stat& st = f->opened_;
  if (use == Decoder::Any && S_ISREG(st.st_mode)) {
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
  ff::captureLog();
  ff::LogScope logScope(&f->log_);
  if (!f->openContainer(path, reason) || !f->openDecoder(reason) || !f->readFormat(reason))
    return nullptr;
  f->head_ = {};
  // Messages so far came from probing and opening; damage counts from here on.
  f->log_ = DecoderLog{};
  return f;
}

bool SoundFile::openDescriptor(const std::string& path, const StreamWait* wait,
                               std::string& reason) {
  // Without O_NONBLOCK, opening a FIFO would wait, silently and for ever, for
  // someone to open it for writing.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) {
    const int e = errno;
    if (e == ENOENT)
      reason = "no such file or directory";
    else if (e == EACCES || e == EPERM)
      reason = "not readable: permission denied";
    else
      reason = "not readable: " + clause(std::strerror(e));
    return false;
  }
  struct stat& st = opened_;
  if (::fstat(fd_, &st) != 0) {
    reason = "not readable: " + clause(std::strerror(errno));
    return false;
  }
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode)) {
    if (!waitForData(fd_, wait)) {
      reason = "stopped";
      return false;
    }
  }
  // From here on reads wait for their data.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    reason = "not readable: " + clause(std::strerror(errno));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    reason = "is a directory";
    return false;
  }
  if (S_ISREG(st.st_mode) && st.st_size == 0) {
    reason = "empty file";
    return false;
  }
  // Pipes, FIFOs and terminals are streams: read once, front to back.
  seekable_ = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
  return true;
}

bool SoundFile::openContainer(const std::string& path, std::string& reason) {
  auto* buffer = static_cast<unsigned char*>(ff::av_malloc(kIoBufferBytes));
  if (buffer == nullptr) {
    reason = "out of memory";
    return false;
  }
  io_ = ff::avio_alloc_context(buffer, kIoBufferBytes, 0, this, &SoundFile::readPacket, nullptr,
                               seekable_ ? &SoundFile::seekStream : nullptr);
  if (io_ == nullptr) {
    ff::av_free(buffer);
    reason = "out of memory";
    return false;
  }
  io_->seekable = seekable_ ? AVIO_SEEKABLE_NORMAL : 0;

  // Which format it is, from its first bytes (the name's extension only breaks ties).
  const AVInputFormat* ifmt = nullptr;
  const int score = ff::av_probe_input_buffer2(io_, &ifmt, path.c_str(), nullptr, 0, 0);
  if (score < 0 || !isAudioFormat(ifmt)) {
    if (bytesRead_ == 0 && score == AVERROR_EOF)
      reason = "empty file";
    else if (score < 0 && score != AVERROR_EOF && score != AVERROR_INVALIDDATA)
      reason = "not readable: " + avError(score);
    else
      reason = "not an audio file";
    return false;
  }

  fmt_ = ff::avformat_alloc_context();
  if (fmt_ == nullptr) {
    reason = "out of memory";
    return false;
  }
  fmt_->pb = io_;
  fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
  fmt_->io_open = refuseNestedOpen;
  int r = ff::avformat_open_input(&fmt_, path.c_str(), ifmt, nullptr);  // frees fmt_ on failure
  if (r < 0) {
    const std::string said = log_.first;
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
    return false;
  }
  return true;
}

bool SoundFile::openDecoder(std::string& reason) {
  // Fills in what the headers leave open; a failure here is not fatal by itself.
  ff::avformat_find_stream_info(fmt_, nullptr);

  const AVCodec* codec = nullptr;
  int r = ff::av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (r == AVERROR_DECODER_NOT_FOUND) {
    // The stream it would have picked: the first audio stream.
    AVCodecID id = AV_CODEC_ID_NONE;
    for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
      if (fmt_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        id = fmt_->streams[i]->codecpar->codec_id;
        break;
      }
    }
    reason = std::string("unsupported codec: ") +
             (id == AV_CODEC_ID_NONE ? "unknown" : ff::avcodec_get_name(id));
    return false;
  }
  if (r < 0) {
    reason = r == AVERROR_STREAM_NOT_FOUND ? "no audio stream" : "not readable: " + avError(r);
    return false;
  }
  stream_ = r;
  AVStream* st0 = fmt_->streams[r];
  // Other streams (cover art, video) are never read.
  for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
    if (static_cast<int>(i) != r) fmt_->streams[i]->discard = AVDISCARD_ALL;
  }
  const AVCodecParameters* par = st0->codecpar;
  codecName_ = ff::avcodec_get_name(par->codec_id);

  dec_ = ff::avcodec_alloc_context3(codec);
  if (dec_ == nullptr || ff::avcodec_parameters_to_context(dec_, par) < 0) {
    reason = "out of memory";
    return false;
  }
  dec_->thread_count = 1;  // files run in parallel already; one thread keeps the log per file
  // Check the checksums a codec carries (FLAC frames, MP3 with CRC): a flipped
  // bit then shows as an error instead of passing as music.
  dec_->err_recognition |= AV_EF_CRCCHECK;
  dec_->pkt_timebase = st0->time_base;
  r = ff::avcodec_open2(dec_, codec, nullptr);
  if (r < 0) {
    reason = "unsupported codec: " + codecName_ + " (" +
             (log_.first.empty() ? avError(r) : log_.first) + ")";
    return false;
  }
  pkt_ = ff::av_packet_alloc();
  frame_ = ff::av_frame_alloc();
  if (pkt_ == nullptr || frame_ == nullptr) {
    reason = "out of memory";
    return false;
  }
  return true;
}

bool SoundFile::readFormat(std::string& reason) {
  const AVStream* st0 = fmt_->streams[stream_];
  const AVCodecParameters* par = st0->codecpar;
  // What the stream will decode to: the decoder's own figures once opened
  // (HE-AAC, for one, doubles the rate its header states).
  rate_ = dec_->sample_rate > 0 ? dec_->sample_rate : par->sample_rate;
  channels_ =
      dec_->ch_layout.nb_channels > 0 ? dec_->ch_layout.nb_channels : par->ch_layout.nb_channels;
  if (rate_ <= 0) {
    reason = "invalid sample rate, outside " + rateRange();
    return false;
  }
  // The engine's arrays are sized for device rates; outside them it is not defined.
  if (static_cast<double>(rate_) < kMinRate || static_cast<double>(rate_) > kMaxRate) {
    reason = "sample rate " + std::to_string(rate_) + " Hz is outside " + rateRange();
    return false;
  }
  if (channels_ < 1 || channels_ > 65535) {
    reason = "unsupported channel count " + std::to_string(channels_);
    return false;
  }

  // A length the container states (not one guessed from the bit rate).
  if (ff::av_fmt_ctx_get_duration_estimation_method(fmt_) != AVFMT_DURATION_FROM_BITRATE) {
    if (st0->duration != AV_NOPTS_VALUE && st0->duration > 0) {
      announced_ = static_cast<double>(st0->duration) * av_q2d(st0->time_base);
    } else if (fmt_->duration != AV_NOPTS_VALUE && fmt_->duration > 0) {
      announced_ = static_cast<double>(fmt_->duration) / AV_TIME_BASE;
    }
  }
  if (announced_ < 0 && std::strcmp(fmt_->iformat->name, "wav") == 0)
    announced_ = wavHeaderSeconds(head_);
  if (std::strcmp(fmt_->iformat->name, "asf") == 0) announced_ = asfHeaderSeconds(head_);
  return true;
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
  ff::LogScope logScope(&log_);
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
