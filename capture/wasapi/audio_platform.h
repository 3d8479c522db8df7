#pragma once
// The Windows audio boundary: exactly the audio and COM operations the WASAPI
// stream makes, with the platform's own arguments and 32-bit result codes, so
// that a scripted fake proves the Windows logic natively. Everything here runs
// on the capture thread.
#include <cstdint>

namespace tavrin {

// A platform result code means failure when it is negative.
inline bool failed(std::int32_t hr) {
  return hr < 0;
}

// An opaque reference to a platform object (a COM interface pointer on Windows).
using ComRef = void*;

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

// One operation per platform call the WASAPI stream makes, named after the call;
// each returns the platform's 32-bit result code (negative = failure) and writes
// its out-arguments only on success. The interface, class and GUID arguments
// that never vary are implied by the operation:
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
  virtual std::int32_t CoCreateInstance(std::uint32_t clsCtx, ComRef* enumerator) = 0;
  // IMMDeviceEnumerator
  virtual std::int32_t GetDefaultAudioEndpoint(ComRef enumerator, std::uint32_t dataFlow,
                                               std::uint32_t role, ComRef* device) = 0;
  // IMMDevice; *id is a zero-terminated UTF-16 text freed with CoTaskMemFree.
  virtual std::int32_t GetId(ComRef device, char16_t** id) = 0;
  virtual std::int32_t Activate(ComRef device, std::uint32_t clsCtx, ComRef* audioClient) = 0;
  // IAudioClient; *format is a WAVEFORMATEX (or WAVEFORMATEXTENSIBLE) record freed
  // with CoTaskMemFree.
  virtual std::int32_t GetMixFormat(ComRef audioClient, void** format) = 0;
  virtual std::int32_t Initialize(ComRef audioClient, std::uint32_t shareMode,
                                  std::uint32_t streamFlags, std::int64_t bufferDuration,
                                  std::int64_t periodicity, const void* format) = 0;
  virtual std::int32_t GetService(ComRef audioClient, ComRef* captureClient) = 0;
  virtual std::int32_t Start(ComRef audioClient) = 0;
  virtual std::int32_t Stop(ComRef audioClient) = 0;
  // IAudioCaptureClient
  virtual std::int32_t GetNextPacketSize(ComRef captureClient, std::uint32_t* frames) = 0;
  virtual std::int32_t GetBuffer(ComRef captureClient, const std::uint8_t** data,
                                 std::uint32_t* frames, std::uint32_t* flags) = 0;
  virtual std::int32_t ReleaseBuffer(ComRef captureClient, std::uint32_t frames) = 0;
  // IUnknown
  virtual std::uint32_t Release(ComRef object) = 0;
  virtual void CoTaskMemFree(void* memory) = 0;
};

}  // namespace tavrin
