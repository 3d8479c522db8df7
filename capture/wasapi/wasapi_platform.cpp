// The Windows audio platform: each operation forwards to one COM call and hands
// its result code back unchanged. References cross the boundary as IUnknown
// pointers; the capture session owns and releases them.
#include "capture/wasapi/wasapi_platform.h"

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <objbase.h>

#include <cstddef>

#include "capture/wasapi/wave_format.h"

namespace tavrin {

namespace {

// The session reads the mix format record by these offsets.
static_assert(offsetof(WAVEFORMATEX, wFormatTag) == kFmtTag);
static_assert(offsetof(WAVEFORMATEX, nChannels) == kFmtChannels);
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == kFmtRate);
static_assert(offsetof(WAVEFORMATEX, wBitsPerSample) == kFmtBits);
static_assert(offsetof(WAVEFORMATEX, cbSize) == kFmtCbSize);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == kFmtSubFormat);
// An extensible record announces its extra bytes in cbSize, so the constant has to match the real
// difference between the two structures.
static_assert(sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX) == kFmtExtensibleExtra);
// GetId hands out the platform's wchar_t text as char16_t, which works only while both are 16 bits
// wide.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

// Undoes ref(): the void pointer was stored as an IUnknown pointer, so it goes back through that
// type before the step down to I. Nothing is checked and no reference is added; the caller must
// pass a reference that was obtained as an I.
template <class I>
I* as(ComRef r) {
  return static_cast<I*>(static_cast<IUnknown*>(r));
}

// Converts to IUnknown before the type is erased, so that as() and Release can recover the pointer
// whatever the interface was. The reference count stays as it is: the one reference the COM call
// gave passes to the caller.
template <class I>
ComRef ref(I* p) {
  return static_cast<IUnknown*>(p);
}

// Keeps no state. Results land in a local first and are copied out only on success, so after a
// failure a ComOwner or TaskMemOwner still holds the null that receive() left and releases
// nothing.
class WasapiPlatform final : public AudioPlatform {
 public:
  std::int32_t CoInitializeEx(std::uint32_t coInit) override {
    return ::CoInitializeEx(nullptr, coInit);
  }

  std::int32_t CoCreateInstance(std::uint32_t clsCtx, ComRef* enumerator) override {
    IMMDeviceEnumerator* p = nullptr;
    const HRESULT hr =
        ::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, clsCtx,
                           __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&p));
    if (SUCCEEDED(hr)) *enumerator = ref(p);
    return hr;
  }

  std::int32_t GetDefaultAudioEndpoint(ComRef enumerator, std::uint32_t dataFlow,
                                       std::uint32_t role, ComRef* device) override {
    IMMDevice* p = nullptr;
    const HRESULT hr = as<IMMDeviceEnumerator>(enumerator)
                           ->GetDefaultAudioEndpoint(static_cast<EDataFlow>(dataFlow),
                                                     static_cast<ERole>(role), &p);
    if (SUCCEEDED(hr)) *device = ref(p);
    return hr;
  }

  std::int32_t GetId(ComRef device, char16_t** id) override {
    LPWSTR p = nullptr;
    const HRESULT hr = as<IMMDevice>(device)->GetId(&p);
    // The text stays in the platform's memory; the caller takes it over and frees it with
    // CoTaskMemFree.
    if (SUCCEEDED(hr)) *id = reinterpret_cast<char16_t*>(p);
    return hr;
  }

  std::int32_t Activate(ComRef device, std::uint32_t clsCtx, ComRef* audioClient) override {
    IAudioClient* p = nullptr;
    const HRESULT hr = as<IMMDevice>(device)->Activate(__uuidof(IAudioClient), clsCtx, nullptr,
                                                       reinterpret_cast<void**>(&p));
    if (SUCCEEDED(hr)) *audioClient = ref(p);
    return hr;
  }

  std::int32_t GetMixFormat(ComRef audioClient, void** format) override {
    WAVEFORMATEX* p = nullptr;
    const HRESULT hr = as<IAudioClient>(audioClient)->GetMixFormat(&p);
    if (SUCCEEDED(hr)) *format = p;
    return hr;
  }

  std::int32_t Initialize(ComRef audioClient, std::uint32_t shareMode, std::uint32_t streamFlags,
                          std::int64_t bufferDuration, std::int64_t periodicity,
                          const void* format) override {
    // The format pointer goes through untouched, so an extensible record keeps the bytes that
    // follow its WAVEFORMATEX part.
    return as<IAudioClient>(audioClient)
        ->Initialize(static_cast<AUDCLNT_SHAREMODE>(shareMode), streamFlags, bufferDuration,
                     periodicity, static_cast<const WAVEFORMATEX*>(format), nullptr);
  }

  std::int32_t GetService(ComRef audioClient, ComRef* captureClient) override {
    IAudioCaptureClient* p = nullptr;
    const HRESULT hr =
        as<IAudioClient>(audioClient)
            ->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&p));
    if (SUCCEEDED(hr)) *captureClient = ref(p);
    return hr;
  }

  std::int32_t Start(ComRef audioClient) override { return as<IAudioClient>(audioClient)->Start(); }

  std::int32_t Stop(ComRef audioClient) override { return as<IAudioClient>(audioClient)->Stop(); }

  std::int32_t GetNextPacketSize(ComRef captureClient, std::uint32_t* frames) override {
    UINT32 n = 0;
    const HRESULT hr = as<IAudioCaptureClient>(captureClient)->GetNextPacketSize(&n);
    if (SUCCEEDED(hr)) *frames = n;
    return hr;
  }

  std::int32_t GetBuffer(ComRef captureClient, const std::uint8_t** data, std::uint32_t* frames,
                         std::uint32_t* flags) override {
    BYTE* d = nullptr;
    UINT32 n = 0;
    DWORD f = 0;
    const HRESULT hr =
        as<IAudioCaptureClient>(captureClient)->GetBuffer(&d, &n, &f, nullptr, nullptr);
    // Success codes other than S_OK pass too: an empty buffer is reported as a success with zero
    // frames. The data pointer is good only until the matching ReleaseBuffer.
    if (SUCCEEDED(hr)) {
      *data = d;
      *frames = n;
      *flags = f;
    }
    return hr;
  }

  std::int32_t ReleaseBuffer(ComRef captureClient, std::uint32_t frames) override {
    // Takes the frame count that GetBuffer gave for this packet, which WasapiStream::release
    // passes back from the packet.
    return as<IAudioCaptureClient>(captureClient)->ReleaseBuffer(frames);
  }

  std::uint32_t Release(ComRef object) override {
    // Works for every interface because ref() stored each one as IUnknown. The result is the
    // remaining reference count, not a result code, so failed() does not apply to it. Null is
    // filtered out earlier, by release() in com_owner.h.
    return static_cast<IUnknown*>(object)->Release();
  }

  // The leading :: matters: without it the name would find this method, which would call itself
  // without end.
  void CoTaskMemFree(void* memory) override { ::CoTaskMemFree(memory); }
};

}  // namespace

// The caller owns the platform and has to keep it alive longer than the streams and owners made
// over it, since they refer to it and release through it.
std::unique_ptr<AudioPlatform> makeWasapiPlatform() {
  return std::make_unique<WasapiPlatform>();
}

}  // namespace tavrin
