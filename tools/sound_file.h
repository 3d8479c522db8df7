#pragma once
// Reading audio files for the file analyser: FFmpeg's libraries demultiplex and
// decode (WAV, AIFF, FLAC, ALAC, MP3, AAC/M4A, Ogg Vorbis, Opus, WMA, …) at the
// file's own rate, and every frame is folded to one f32 channel exactly as the
// capture thread folds a packet, so the engine sees what it would hear live.
//
// The file is read through a descriptor this program opened itself, never by
// name through FFmpeg: a name is never taken for a URL or a protocol, no format
// may open another file, and pipes and FIFOs are read as plain streams.
// FFmpeg's own log never reaches the terminal; what it says about a file is kept
// with that file (the first error goes into its report line).
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct AVIOContext;

#include "tools/native_decode.h"

namespace tavrin {

// Mean of the channels of interleaved f32 frames, folded by the capture thread's
// own packet conversion. A non-finite sample counts as 0 (it is zeroed in `in`),
// and so does a non-finite mean, so a damaged file cannot poison the analysis.
// out must hold in.size() / channels frames; channels is 1 … 65535.
void foldToMono(std::span<float> in, std::int64_t channels, std::span<float> out);

// What went wrong while a file was decoded. All zero for an intact file.
struct DecodeTrouble {
  std::int64_t badPackets = 0;  // packets the decoder rejected, or decoded only with damage
  std::int64_t errors = 0;  // errors the demuxer or decoder reported (lost sync, bad checksum, …)
  bool stoppedEarly = false;  // reading ended on an error before the end of the stream
  std::string firstMessage;   // the first of those, in FFmpeg's words, for the report line

  bool any() const { return badPackets > 0 || errors > 0 || stoppedEarly; }
};

// Everything FFmpeg said at error level while one file was open (see sound_file.cpp).
struct DecoderLog {
  std::int64_t errors = 0;
  std::string first;
  void add(std::string message);
};

// What to do while a pipe, FIFO or terminal has nothing to read yet.
struct StreamWait {
  std::function<void()> waiting;            // called once, when a second went by with nothing
  const std::atomic<bool>* stop = nullptr;  // when set and true, waiting ends ("stopped")
};

class SoundFile {
 public:
  // Opens `path` for decoding. On failure returns nullptr and sets `reason` to a
  // short lower-case explanation ("no such file or directory", "empty file",
  // "not an audio file", "unsupported codec: cook", …).
  //
  // Plain WAV and FLAC files are read by the fast readers of native_decode.h
  // unless `use` says FFmpeg; everything else, and every pipe, by FFmpeg.
  //
  // A FIFO is opened without waiting for a writer, and a stream (FIFO, pipe,
  // terminal) that has nothing to read yet is waited for as `wait` says.
  enum class Decoder { Any, FFmpeg };
  static std::unique_ptr<SoundFile> open(const std::string& path, std::string& reason,
                                         Decoder use = Decoder::Any,
                                         const StreamWait* wait = nullptr);
  ~SoundFile();
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;

  std::int64_t sampleRate() const { return rate_; }
  std::int64_t channels() const { return channels_; }
  // The length the container announces (header, index, last page), in seconds;
  // negative when it announces none (a pipe, or a length only guessed from the
  // bit rate). A file that decodes to less than this lost part of its audio.
  double announcedSeconds() const { return announced_; }
  // The codec, as FFmpeg names it ("flac", "mp3", "aac", "pcm_s16le", …).
  const std::string& codec() const { return codecName_; }
  // False for pipes, FIFOs and terminals, read once from front to back.
  bool seekable() const { return seekable_; }

  // Decodes up to out.size() frames, folded to mono, into out. Returns the frame
  // count, 0 at the end. Damage never stops the reading early unless nothing
  // more can be read: it is counted in trouble() and decoding goes on.
  std::int64_t readMono(std::span<float> out);
  const DecodeTrouble& trouble() const { return trouble_; }
  // Whether the fast reader met something it does not judge (a damaged FLAC
  // frame, a file cut while read) and stopped: readMono then returns 0, the
  // samples read so far are to be thrown away and the file opened again with
  // Decoder::FFmpeg, which reads it as far as it can and reports the damage.
  bool gaveUp() const { return native_ && native_->gaveUp(); }
  // Whether a fast reader reads the file (FFmpeg is then not even loaded).
  bool fastReader() const { return native_ != nullptr; }
  // The file as it was when opened (device, inode, size, times).
  const struct stat& openedAs() const { return opened_; }

 private:
  SoundFile() = default;
  // The steps of open; each says why it failed in `reason`.
  bool openDescriptor(const std::string& path, const StreamWait* wait, std::string& reason);
  bool openContainer(const std::string& path, std::string& reason);  // probe and demuxer
  bool openDecoder(std::string& reason);  // the best audio stream and its decoder
  bool readFormat(std::string& reason);   // rate, channels and the length stated
  bool decodeMore();                      // appends one decoded frame to pending_; false at the end
  bool foldFrame();  // false when the frame cannot be used (counted as a bad packet)
  void noteError(int code);
  void checkEnd();  // at the end of the stream: was it cut short?

  int fd_ = -1;
  struct stat opened_ {};
  bool seekable_ = false;
  std::unique_ptr<NativeReader> native_;  // the fast reader, when it took the file
  AVIOContext* io_ = nullptr;
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* dec_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  bool draining_ = false;  // the demuxer is done; the decoder gives back what it holds
  bool ended_ = false;

  std::int64_t rate_ = 0;
  std::int64_t channels_ = 0;
  double announced_ = -1;
  std::string codecName_;

  std::vector<float> interleaved_;  // one decoded frame as interleaved f32
  std::vector<float> pending_;      // folded samples not yet handed out
  std::size_t pendingAt_ = 0;
  DecoderLog log_;
  DecodeTrouble trouble_;

  static int readPacket(void* self, std::uint8_t* buf, int size);
  static std::int64_t seekStream(void* self, std::int64_t offset, int whence);
  std::int64_t bytesRead_ = 0;
  std::vector<unsigned char> head_;  // the first bytes of the file, while opening
  int drainErrors_ = 0;
};

}  // namespace tavrin
