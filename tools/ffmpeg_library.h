#pragma once
// FFmpeg's libraries for tavrin-analyze, opened when the first file needs them,
// and their log, routed to the file being decoded.
//
// FFmpeg's libraries pull in some 130 more (every codec and protocol Debian
// builds them with); loading and relocating them costs about 0.1 s of CPU, as
// much as analysing a minute of audio. Plain WAV and FLAC files, most of a
// library, never need them (native_decode.h), so the tool opens them only for
// the first file that does, by the major versions it was compiled against.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
}

#include <string>

namespace tavrin {

struct DecoderLog;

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

#define TAVRIN_DECLARE(lib, name) extern decltype(&::name) name;
TAVRIN_FFMPEG_FUNCTIONS(TAVRIN_DECLARE)
#undef TAVRIN_DECLARE

// Loads the three libraries for the process (once loaded, they stay). On
// failure says why in `reason` ("FFmpeg's libraries cannot be loaded: …"). A
// failure to load them (too little memory or address space, too many open
// files) may pass, so the next file that needs them tries again; functions
// missing from libraries that did load are a lasting failure.
bool load(std::string& reason);

// Takes over FFmpeg's log for the process (once; after load). The log callback
// is one for the whole process; each thread decodes one file at a time (decoder
// threads are off), so a thread-local pointer says whose file a message is
// about. Messages with no file in progress are dropped.
void captureLog();

// Routes FFmpeg's messages to one file's log while this object lives.
class LogScope {
 public:
  explicit LogScope(DecoderLog* log);
  ~LogScope();
  LogScope(const LogScope&) = delete;
  LogScope& operator=(const LogScope&) = delete;

 private:
  DecoderLog* prev_;
};

}  // namespace ff
}  // namespace tavrin
