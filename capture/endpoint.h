#pragma once
// The audio endpoint layer: the capture side's error value, the platform boundary
// (exactly the audio and COM operations the capture side makes, with the
// platform's own arguments and 32-bit result codes), owners that give each
// platform object back exactly once, and the lookup of the default playback
// device. Everything here runs on the capture thread.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tavrin {

// The only error value of the capture side: the failed step in the user's words
// and, as a rule, the platform's result code of the failed call. A platform that
// names its failures in words (the Linux sound server) also gives that text.
// A refused format is no failed call: its error says what the format is
// ("Unsupported sample format: 8-bit PCM") and carries the format tag as its code.
struct hrError {
  std::string what;
  std::uint32_t hr = 0;
  std::string detail;    // the platform's own words for the failure, or empty
  bool refused = false;  // a refused format: `what` is the whole text

  hrError() = default;
  hrError(std::string what_, std::uint32_t hr_, std::string detail_ = {})
      : what(std::move(what_)), hr(hr_), detail(std::move(detail_)) {}

  // The error of a format the session cannot convert: `text` as refusalText
  // words it, the format tag as the code.
  static hrError refusal(std::string text, std::uint32_t tag) {
    hrError e(std::move(text), tag);
    e.refused = true;
    return e;
  }

  // what + " failed (0x" + eight upper-case hex digits + ")"; with a detail,
  // what + " failed (" + detail + ")"; for a refused format, what alone.
  std::string Error() const;
  friend bool operator==(const hrError&, const hrError&) = default;
};

// Exactly eight upper-case hexadecimal digits, leading zeros kept.
std::string hex32(std::uint32_t v);

// A platform result code means failure when it is negative.
inline bool failed(std::int32_t hr) {
  return hr < 0;
}

// Reads 16-bit units up to the first zero unit and decodes them into UTF-8; an
// unpaired surrogate becomes U+FFFD. A null address gives the empty text. The
// platform's storage is neither changed nor freed.
std::string utf16PtrToString(const char16_t* text);

// An opaque reference to a platform object (a COM interface pointer on Windows).
using comRef = void*;

// Argument values of the platform calls (the platform's own names would clash
// with the macros of the Windows headers).
inline constexpr std::uint32_t kCoinitMultithreaded = 0;           // COINIT_MULTITHREADED
inline constexpr std::uint32_t kClsctxAll = 23;                    // CLSCTX_ALL
inline constexpr std::uint32_t kRender = 0;                        // eRender
inline constexpr std::uint32_t kConsole = 0;                       // eConsole
inline constexpr std::uint32_t kShareModeShared = 0;               // AUDCLNT_SHAREMODE_SHARED
inline constexpr std::uint32_t kStreamFlagsLoopback = 0x00020000;  // AUDCLNT_STREAMFLAGS_LOOPBACK
inline constexpr std::uint32_t kBufferFlagsSilent = 2;             // AUDCLNT_BUFFERFLAGS_SILENT
inline constexpr std::int64_t kBufferDuration = 2'000'000;         // 100 ns units: 200 ms

// The audio platform boundary. One operation per platform call the capture side
// makes; each returns the platform's 32-bit result code (negative = failure) and
// writes its out-arguments only on success. The interface, class and GUID
// arguments that never vary are implied by the operation:
//   CoCreateInstance   CLSID_MMDeviceEnumerator, no outer object, IID_IMMDeviceEnumerator
//   Activate           IID_IAudioClient, no activation parameters
//   Initialize         no session GUID
//   GetService         IID_IAudioCaptureClient
//   GetBuffer          no device position, no performance-counter position
// Implementations make no decisions: each operation forwards to the platform.
class AudioPlatform {
 public:
  virtual ~AudioPlatform() = default;

  virtual std::int32_t CoInitializeEx(std::uint32_t coInit) = 0;
  virtual std::int32_t CoCreateInstance(std::uint32_t clsCtx, comRef* enumerator) = 0;
  // IMMDeviceEnumerator
  virtual std::int32_t GetDefaultAudioEndpoint(comRef enumerator, std::uint32_t dataFlow,
                                               std::uint32_t role, comRef* device) = 0;
  // IMMDevice; *id is a zero-terminated UTF-16 text freed with CoTaskMemFree.
  virtual std::int32_t GetId(comRef device, char16_t** id) = 0;
  virtual std::int32_t Activate(comRef device, std::uint32_t clsCtx, comRef* audioClient) = 0;
  // IAudioClient; *format is a WAVEFORMATEX (or WAVEFORMATEXTENSIBLE) record freed
  // with CoTaskMemFree.
  virtual std::int32_t GetMixFormat(comRef audioClient, void** format) = 0;
  virtual std::int32_t Initialize(comRef audioClient, std::uint32_t shareMode,
                                  std::uint32_t streamFlags, std::int64_t bufferDuration,
                                  std::int64_t periodicity, const void* format) = 0;
  virtual std::int32_t GetService(comRef audioClient, comRef* captureClient) = 0;
  virtual std::int32_t Start(comRef audioClient) = 0;
  virtual std::int32_t Stop(comRef audioClient) = 0;
  // IAudioCaptureClient
  virtual std::int32_t GetNextPacketSize(comRef captureClient, std::uint32_t* frames) = 0;
  virtual std::int32_t GetBuffer(comRef captureClient, const std::uint8_t** data,
                                 std::uint32_t* frames, std::uint32_t* flags) = 0;
  virtual std::int32_t ReleaseBuffer(comRef captureClient, std::uint32_t frames) = 0;
  // IUnknown
  virtual std::uint32_t Release(comRef object) = 0;
  virtual void CoTaskMemFree(void* memory) = 0;
};

// If the reference is not null, Release it (the result is ignored).
void release(AudioPlatform& audio, comRef object);

// Owns one platform object reference: released exactly once, when the owner goes.
// Move-only, no implicit conversions; out-parameters go through receive(), which
// first gives back whatever the owner held, so nothing is overwritten unreleased.
class comOwner {
 public:
  explicit comOwner(AudioPlatform& audio) : audio_(&audio) {}
  comOwner(comOwner&& o) noexcept : audio_(o.audio_), ref_(std::exchange(o.ref_, nullptr)) {}
  comOwner& operator=(comOwner&& o) noexcept {
    if (this != &o) {
      reset();
      audio_ = o.audio_;
      ref_ = std::exchange(o.ref_, nullptr);
    }
    return *this;
  }
  comOwner(const comOwner&) = delete;
  comOwner& operator=(const comOwner&) = delete;
  ~comOwner() { reset(); }

  comRef get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }
  comRef* receive() {
    reset();
    return &ref_;
  }
  void reset() {
    release(*audio_, ref_);
    ref_ = nullptr;
  }

 private:
  AudioPlatform* audio_;
  comRef ref_ = nullptr;
};

// Owns one block of platform-allocated memory, freed with CoTaskMemFree exactly once.
template <class T>
class taskMemOwner {
 public:
  explicit taskMemOwner(AudioPlatform& audio) : audio_(&audio) {}
  taskMemOwner(const taskMemOwner&) = delete;
  taskMemOwner& operator=(const taskMemOwner&) = delete;
  ~taskMemOwner() { reset(); }

  T* get() const { return p_; }
  T** receive() {
    reset();
    return &p_;
  }
  void reset() {
    if (p_ != nullptr) audio_->CoTaskMemFree(p_);
    p_ = nullptr;
  }

 private:
  AudioPlatform* audio_;
  T* p_ = nullptr;
};

// The result of defaultRenderDevice: the device (owned by the caller), its
// identifier (empty when GetId failed) and the error when there is no device.
struct renderDevice {
  comOwner device;
  std::string id;
  std::optional<hrError> err;
};

// Finds the current default playback device and the text that identifies it.
renderDevice defaultRenderDevice(AudioPlatform& audio, comRef enumerator);

}  // namespace tavrin
