// The loopback seam on the Linux sound server, through libpulse: one connection
// per session, driven by a plain (non-threaded) main loop that the capture
// thread turns itself, so no other thread ever runs. Each step that fails gives
// its own words and the server's error text; the decisions (polling, silence,
// retries, status) stay in the portable session above.
#include "capture/pulse/pulse_backend.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "capture/stream_check.h"

namespace tavrin {

namespace {

using std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a step may wait for the server's answer: a local server answers in
// well under a millisecond, so only a hung server ever reaches these.
constexpr auto kOpenLimit = 5s;
constexpr auto kCheckLimit = 1s;  // the two-second default-output check
// Packets of 25 ms. Without a fragment size (and the latency adjusted to it) the
// server may hold back seconds of audio and hand them over at once, and the
// session would take the wait for a gap in the sound (it fills gaps over 100 ms
// with silence). Shorter fragments would also pull the output itself, and every
// other program playing through it, down to that latency: 25 ms is what the
// servers deem ordinary (PipeWire's default period is 21 ms).
constexpr std::uint32_t kFragmentsPerSecond = 40;
// The longest single wait in the main loop's poll (a minute); the session never
// asks for more than its quiet limit.
constexpr std::int64_t kLongestWaitUs = 60'000'000;

CaptureError serverError(const char* what, int code) {
  if (code == PA_OK) code = PA_ERR_CONNECTIONTERMINATED;  // closed without saying why
  return CaptureError(what, static_cast<std::uint32_t>(code), pa_strerror(code));
}

class PulseStream final : public LoopbackStream {
 public:
  PulseStream() = default;
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  ~PulseStream() override {
    // Reverse order of acquisition: stream, connection, main loop.
    if (stream_ != nullptr) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (ctx_ != nullptr) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (loop_ != nullptr) pa_mainloop_free(loop_);
  }

  std::optional<CaptureError> open(StreamFormat& fmt) override {
    constexpr const char* kConnect = "Connecting to the sound server";
    loop_ = pa_mainloop_new();
    if (loop_ == nullptr) return serverError(kConnect, PA_ERR_INTERNAL);
    ctx_ = pa_context_new(pa_mainloop_get_api(loop_), "Tavrin");
    if (ctx_ == nullptr) return serverError(kConnect, PA_ERR_INTERNAL);
    // Never start a server for the user: a missing server is reported and retried.
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return serverError(kConnect, pa_context_errno(ctx_));
    }
    if (const int e =
            waitFor([&] { return pa_context_get_state(ctx_) == PA_CONTEXT_READY; }, kOpenLimit)) {
      return serverError(kConnect, e);
    }

    constexpr const char* kFind = "Finding the default output device";
    std::string sink;
    if (const int e = defaultSink(sink, kOpenLimit)) return serverError(kFind, e);
    if (sink.empty()) return serverError(kFind, PA_ERR_NOENTITY);

    constexpr const char* kFormat = "Reading the output device's format";
    SinkFacts facts;
    if (const int e = sinkInfo(sink, facts)) return serverError(kFormat, e);
    if (!facts.found || facts.monitor.empty()) return serverError(kFind, PA_ERR_NOENTITY);

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, facts.spec.rate, facts.spec.channels};
    // The server converts any sample format to float; only the rate and the
    // channel count can be refused.
    const StreamFormat format{spec.rate, spec.channels, SampleKind::Float32};
    if (std::string why = layoutRefusal(format); !why.empty()) {
      return CaptureError::refusal(std::move(why), PA_SAMPLE_FLOAT32NE);
    }

    constexpr const char* kOpenStream = "Opening the capture stream";
    stream_ = pa_stream_new(ctx_, "Loopback", &spec, &facts.map);
    if (stream_ == nullptr) return serverError(kOpenStream, pa_context_errno(ctx_));

    constexpr const char* kRecord = "Recording the output device";
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize =
        static_cast<std::uint32_t>(pa_frame_size(&spec) * (spec.rate / kFragmentsPerSecond));
    // Stay on this output: if it goes away the stream fails and the next session
    // opens whatever the default is then, rather than the server moving the
    // stream somewhere behind the session's back.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, facts.monitor.c_str(), &attr, flags) < 0) {
      return serverError(kRecord, pa_context_errno(ctx_));
    }
    if (const int e =
            waitFor([&] { return pa_stream_get_state(stream_) == PA_STREAM_READY; }, kOpenLimit)) {
      return serverError(kRecord, e);
    }

    sink_ = sink;
    frameBytes_ = pa_frame_size(&spec);
    fmt = format;
    return std::nullopt;
  }

  // Sleeps in the main loop's poll on the server's socket: a fragment that
  // arrives ends the wait at once, and in silence (a null sink records nothing
  // at all) the thread sleeps until the session's next rule of time falls due.
  // A patient wait sleeps without looking: what arrives meanwhile is taken in
  // by next().
  void wait(Clock& clock, std::chrono::nanoseconds until, bool patient) override {
    if (patient) {
      const auto left = until - clock.now();
      if (left > std::chrono::nanoseconds::zero()) clock.sleep(left);
      return;
    }
    for (;;) {
      // Something to take (or an error, size -1) is for next() to handle.
      if (pa_stream_readable_size(stream_) != 0 || brokenError() != 0) return;
      const auto left = until - clock.now();
      if (left <= std::chrono::nanoseconds::zero()) return;
      // Whole microseconds, rounded up, so the wait never ends just short.
      const auto us = std::chrono::ceil<std::chrono::microseconds>(left).count();
      const int timeout = static_cast<int>(std::min<std::int64_t>(us, kLongestWaitUs));
      if (pa_mainloop_prepare(loop_, timeout) < 0 || pa_mainloop_poll(loop_) < 0 ||
          pa_mainloop_dispatch(loop_) < 0) {
        return;  // the next read says what broke
      }
    }
  }

  std::optional<CaptureError> next(LoopbackPacket& p, bool& got) override {
    got = false;
    // Take in what the server has sent, once per poll: after a packet has been
    // given back, what is still on its way is for the next wait.
    if (!released_ && pa_stream_readable_size(stream_) == 0) pump();
    released_ = false;
    if (const int e = brokenError()) return serverError("Reading audio", e);
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0) {
      return serverError("Reading audio", pa_context_errno(ctx_));
    }
    if (bytes == 0) return std::nullopt;  // nothing waits (a hole never has size 0)
    // A hole in the record (data lost or never written) comes without data: it is
    // handed over as silence of its length.
    p = LoopbackPacket{static_cast<const std::uint8_t*>(data),
                       static_cast<std::uint32_t>(bytes / frameBytes_), data == nullptr};
    got = true;
    return std::nullopt;
  }

  void release(const LoopbackPacket&) override {
    pa_stream_drop(stream_);
    released_ = true;
  }

  // A monitor stream opened before its sink was suspended can deliver zeros for
  // good after the resume (PipeWire), while a new one hears the sink.
  bool zerosMayBeStale() const override { return true; }

  bool defaultChanged() override {
    std::string sink;
    if (defaultSink(sink, kCheckLimit) != 0) return false;  // a failed check answers no
    return sink != sink_;
  }

 private:
  struct SinkFacts {
    bool found = false;
    pa_sample_spec spec{};
    pa_channel_map map{};
    std::string monitor;
  };

  // The error that makes the connection or the stream unusable, or 0.
  int brokenError() const {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_))) {
      return errorOr(PA_ERR_CONNECTIONTERMINATED);
    }
    if (stream_ != nullptr && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
      return errorOr(PA_ERR_KILLED);
    }
    return 0;
  }
  int errorOr(int fallback) const {
    const int e = pa_context_errno(ctx_);
    return e != PA_OK ? e : fallback;
  }

  // Dispatches whatever the server has sent, without waiting; a bounded number
  // of rounds, so a flood of messages cannot hold the capture thread.
  void pump() {
    for (int i = 0; i < 8; ++i) {
      if (pa_mainloop_iterate(loop_, 0, nullptr) <= 0) break;
    }
  }

  // Turns the main loop until done() holds; the server's error code when the
  // connection or the stream breaks first, PA_ERR_TIMEOUT when time runs out.
  int waitFor(const std::function<bool()>& done, std::chrono::nanoseconds limit) {
    const auto deadline = steady_clock::now() + limit;
    for (;;) {
      if (done()) return 0;
      if (const int e = brokenError()) return e;
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(deadline - steady_clock::now());
      if (left.count() <= 0) return PA_ERR_TIMEOUT;
      if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0 ||
          pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0) {
        return PA_ERR_INTERNAL;
      }
    }
  }

  // Waits for one introspection request to finish.
  int finish(pa_operation* op, std::chrono::nanoseconds limit) {
    if (op == nullptr) return errorOr(PA_ERR_INTERNAL);
    const int e =
        waitFor([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, limit);
    const bool cancelled = pa_operation_get_state(op) == PA_OPERATION_CANCELLED;
    if (e != 0) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (e != 0) return e;
    return cancelled ? errorOr(PA_ERR_CONNECTIONTERMINATED) : 0;
  }

  // The name of the server's default sink ("" when it has none).
  int defaultSink(std::string& name, std::chrono::nanoseconds limit) {
    name.clear();
    auto onInfo = [](pa_context*, const pa_server_info* i, void* user) {
      if (i != nullptr && i->default_sink_name != nullptr) {
        *static_cast<std::string*>(user) = i->default_sink_name;
      }
    };
    return finish(pa_context_get_server_info(ctx_, onInfo, &name), limit);
  }

  // The sink's own format and its monitor source.
  int sinkInfo(const std::string& sink, SinkFacts& facts) {
    auto onSink = [](pa_context*, const pa_sink_info* i, int eol, void* user) {
      if (eol != 0 || i == nullptr) return;
      auto& f = *static_cast<SinkFacts*>(user);
      f.found = true;
      f.spec = i->sample_spec;
      f.map = i->channel_map;
      f.monitor = i->monitor_source_name != nullptr ? i->monitor_source_name : "";
    };
    // A sink that vanished between the two questions ends the request normally,
    // without an answer: it reads as not found.
    return finish(pa_context_get_sink_info_by_name(ctx_, sink.c_str(), onSink, &facts), kOpenLimit);
  }

  pa_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::string sink_;  // the default output this stream records
  std::size_t frameBytes_ = 1;
  bool released_ = false;  // a packet was given back since the last next()
};

class PulseBackend final : public LoopbackBackend {
 public:
  std::unique_ptr<LoopbackStream> newStream() override { return std::make_unique<PulseStream>(); }
};

}  // namespace

std::unique_ptr<LoopbackBackend> makePulseBackend() {
  return std::make_unique<PulseBackend>();
}

}  // namespace tavrin
