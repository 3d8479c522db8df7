#pragma once
// A scripted audio platform and a simulated clock for the capture tests.
//
// FakeAudio records every call (with the arguments that matter) in `calls`, hands
// out named objects ("enumerator", "device1", "client", "capture"), named memory
// ("format", "id1") and the started stream ("stream"), and checks that each is
// given back exactly once and in reverse order of acquisition. Results can be
// scripted per operation; packets arrive at scripted times on the clock.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/session.h"
#include "capture/wasapi/audio_platform.h"

namespace tavrin::test {

using namespace std::chrono_literals;
using Nanos = std::chrono::nanoseconds;

// Thrown by TestClock::sleep once simulated time would pass the deadline: the
// only way a test gets out of captureLoop or a streaming session.
struct ClockStopped {};

class TestClock final : public Clock {
 public:
  static constexpr Nanos kStart = 1000s;  // an arbitrary monotonic origin

  Nanos t = kStart;
  std::optional<Nanos> deadline;      // sleeping past this throws ClockStopped
  std::deque<Nanos> stalls;           // extra time the next sleeps take, one per sleep
  std::vector<Nanos> sleeps;          // every requested duration
  std::function<void(Nanos)> onWake;  // runs after each sleep with the new time

  Nanos now() override { return t; }
  void sleep(Nanos d) override;
  Nanos since(Nanos from) const { return t - from; }
};

struct Packet {
  Nanos at;                    // available from this time on
  std::uint32_t reported = 0;  // what GetNextPacketSize says
  std::uint32_t frames = 0;    // what GetBuffer says
  std::uint32_t flags = 0;
  std::vector<std::uint8_t> bytes;  // empty: GetBuffer gives a null address
};

// A little-endian WAVEFORMATEX / WAVEFORMATEXTENSIBLE record.
std::vector<std::uint8_t> formatRecord(std::uint16_t tag, std::uint16_t channels,
                                       std::uint32_t rate, std::uint16_t bits, std::uint16_t cbSize,
                                       std::uint32_t subFormat = 0);
// The usual shared-mode mix format: float32 extensible.
std::vector<std::uint8_t> floatExtensible(std::uint16_t channels, std::uint32_t rate);

class FakeAudio final : public AudioPlatform {
 public:
  explicit FakeAudio(TestClock& clock);
  ~FakeAudio() override;

  // --- script ---
  std::vector<std::uint8_t> format = floatExtensible(2, 48000);
  // Results of the next calls of an operation, by its name; 0 once used up.
  std::map<std::string, std::deque<std::int32_t>> results;
  // An operation that fails on every call from now on.
  std::map<std::string, std::int32_t> alwaysFail;
  // The default device's identifier as GetId reports it, by time (the last
  // entry whose time has come applies).
  std::vector<std::pair<Nanos, std::u16string>> ids = {{0s, u"{device-A}"}};
  std::deque<Packet> packets;
  // Runs as each call is recorded, before the call does anything else.
  std::function<void(const std::string&)> onCall;

  // --- record ---
  std::vector<std::string> calls;
  std::vector<std::string> problems;  // double releases, out-of-order releases, leaks

  // What is still held, oldest first.
  std::vector<std::string> held() const;
  // Calls that give something back: Stop, Release, CoTaskMemFree, in order.
  std::vector<std::string> givenBack() const;
  std::size_t count(const std::string& prefix) const;

  // --- AudioPlatform ---
  std::int32_t CoInitializeEx(std::uint32_t coInit) override;
  std::int32_t CoCreateInstance(std::uint32_t clsCtx, ComRef* enumerator) override;
  std::int32_t GetDefaultAudioEndpoint(ComRef enumerator, std::uint32_t dataFlow,
                                       std::uint32_t role, ComRef* device) override;
  std::int32_t GetId(ComRef device, char16_t** id) override;
  std::int32_t Activate(ComRef device, std::uint32_t clsCtx, ComRef* audioClient) override;
  std::int32_t GetMixFormat(ComRef audioClient, void** format) override;
  std::int32_t Initialize(ComRef audioClient, std::uint32_t shareMode, std::uint32_t streamFlags,
                          std::int64_t bufferDuration, std::int64_t periodicity,
                          const void* format) override;
  std::int32_t GetService(ComRef audioClient, ComRef* captureClient) override;
  std::int32_t Start(ComRef audioClient) override;
  std::int32_t Stop(ComRef audioClient) override;
  std::int32_t GetNextPacketSize(ComRef captureClient, std::uint32_t* frames) override;
  std::int32_t GetBuffer(ComRef captureClient, const std::uint8_t** data, std::uint32_t* frames,
                         std::uint32_t* flags) override;
  std::int32_t ReleaseBuffer(ComRef captureClient, std::uint32_t frames) override;
  std::uint32_t Release(ComRef object) override;
  void CoTaskMemFree(void* memory) override;

 private:
  std::int32_t result(const std::string& op);
  void record(std::string call);
  ComRef acquire(const std::string& name);
  void giveBack(const void* p, const std::string& how);
  std::string nameOf(const void* p) const;

  TestClock& clock_;
  std::uintptr_t nextHandle_ = 0x10000;
  int devices_ = 0;
  int idTexts_ = 0;
  // Everything handed out and not yet given back, oldest first.
  std::vector<std::pair<const void*, std::string>> live_;
  std::map<const void*, std::string> names_;  // every handle ever handed out
  std::map<const void*, std::unique_ptr<std::vector<std::uint8_t>>> formats_;
  std::map<const void*, std::unique_ptr<std::u16string>> idMem_;
  std::optional<Packet> current_;  // between GetBuffer and ReleaseBuffer
  const void* stream_ = nullptr;   // stands for the started stream
};

// One capture session over a WasapiStream on the platform (scripted or real).
SessionEnd wasapiSession(Exchange& ex, AudioPlatform& audio, Clock& clock,
                         const BlockTap& tap = {});
// The capture thread over a WasapiBackend on the platform.
void wasapiLoop(Exchange& ex, AudioPlatform& audio, Clock& clock);

// Common status texts and codes.
inline constexpr std::int32_t E_NOTFOUND = static_cast<std::int32_t>(0x80070490);
inline constexpr std::int32_t E_FAIL_ = static_cast<std::int32_t>(0x80004005);

}  // namespace tavrin::test
