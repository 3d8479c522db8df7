// A WASAPI loopback session over the AudioPlatform boundary: each failing step
// gives its own words and the platform's result code.
#include "capture/wasapi/wasapi_stream.h"

#include "capture/wasapi/wave_format.h"

namespace tavrin {

namespace {

CaptureError stepFailed(const char* what, std::int32_t hr) {
  return CaptureError{what, static_cast<std::uint32_t>(hr)};
}

}  // namespace

WasapiStream::WasapiStream(AudioPlatform& audio, bool restingWaits)
    : audio_(audio),
      enumerator_(audio),
      device_{ComOwner(audio), {}, std::nullopt},
      client_(audio),
      format_(audio),
      capture_(audio),
      restingWaits_(restingWaits) {}

WasapiStream::~WasapiStream() {
  if (started_) audio_.Stop(client_.get());  // result ignored
}

std::optional<CaptureError> WasapiStream::open(StreamFormat& fmt) {
  if (const auto hr = audio_.CoCreateInstance(kClsctxAll, enumerator_.receive()); failed(hr)) {
    return stepFailed("Opening Windows audio", hr);
  }
  device_ = defaultRenderDevice(audio_, enumerator_.get());
  if (device_.err) return device_.err;

  if (const auto hr = audio_.Activate(device_.device.get(), kClsctxAll, client_.receive());
      failed(hr)) {
    return stepFailed("Opening the playback device", hr);
  }
  if (const auto hr = audio_.GetMixFormat(client_.get(), format_.receive()); failed(hr)) {
    return stepFailed("Reading the audio format", hr);
  }
  // The record is read here, at the edge: above this the format is a StreamFormat.
  const std::optional<StreamFormat> accepted = acceptWaveFormat(format_.get());
  if (!accepted) {
    return CaptureError::refusal(waveFormatRefusal(format_.get()), waveFormatTag(format_.get()));
  }

  if (const auto hr = audio_.Initialize(client_.get(), kShareModeShared, kStreamFlagsLoopback,
                                        kBufferDuration, 0, format_.get());
      failed(hr)) {
    return stepFailed("Starting loopback capture", hr);
  }
  if (const auto hr = audio_.GetService(client_.get(), capture_.receive()); failed(hr)) {
    return stepFailed("Opening the capture stream", hr);
  }
  if (const auto hr = audio_.Start(client_.get()); failed(hr)) {
    return stepFailed("Starting audio capture", hr);
  }
  started_ = true;
  fmt = *accepted;
  return std::nullopt;
}

void WasapiStream::wait(Clock& clock, std::chrono::nanoseconds until, bool patient) {
  if (!restingWaits_ || !patient) return LoopbackStream::wait(clock, until, patient);
  const std::chrono::nanoseconds left = until - clock.now();
  if (left > std::chrono::nanoseconds::zero()) clock.sleep(left);
}

std::optional<CaptureError> WasapiStream::next(LoopbackPacket& p, bool& got) {
  got = false;
  std::uint32_t waiting = 0;
  if (const auto hr = audio_.GetNextPacketSize(capture_.get(), &waiting); failed(hr)) {
    return stepFailed("Reading audio", hr);
  }
  if (waiting == 0) return std::nullopt;
  const std::uint8_t* data = nullptr;
  std::uint32_t frames = 0;
  std::uint32_t flags = 0;
  if (const auto hr = audio_.GetBuffer(capture_.get(), &data, &frames, &flags); failed(hr)) {
    return stepFailed("Reading audio", hr);
  }
  p = LoopbackPacket{data, frames, (flags & kBufferFlagsSilent) != 0};
  got = true;
  return std::nullopt;
}

void WasapiStream::release(const LoopbackPacket& p) {
  audio_.ReleaseBuffer(capture_.get(), p.frames);  // result ignored
}

bool WasapiStream::defaultChanged() {
  RenderDevice current = defaultRenderDevice(audio_, enumerator_.get());
  if (current.err) return false;  // a failed check is ignored: streaming goes on
  current.device.reset();
  return current.id != device_.id;
}

void WasapiBackend::initThread() {
  // A std::thread stays on its own OS thread for life, so COM initialised here
  // covers every session. Its result is ignored and it is never uninitialised.
  audio_.CoInitializeEx(kCoinitMultithreaded);
}

std::unique_ptr<LoopbackStream> WasapiBackend::newStream() {
  return std::make_unique<WasapiStream>(audio_, restingWaits_);
}

}  // namespace tavrin
