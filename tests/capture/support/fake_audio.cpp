/*
 * Simulates the platform's audio calls and the passing of time, so that capture code runs without
 * a device or real waiting. An operation first records itself, then takes its scripted result, and
 * on success may hand out a handle that goes on a stack of things held. Giving something back
 * takes it off that stack and notes a problem if it was not the newest. Time moves only in the
 * clock's sleep, and the age of the clock decides which packet is ready and which device
 * identifier applies. The two functions at the end run the real session and loop code on top of
 * this.
 */
#include "fake_audio.h"

#include <algorithm>
#include <cstring>

#include "capture/wasapi/wasapi_stream.h"

namespace tavrin::test {

void TestClock::sleep(Nanos d) {
  sleeps.push_back(d);
  Nanos step = d;
  if (!stalls.empty()) {
    step += stalls.front();
    stalls.pop_front();
  }
  // The throw leaves `t` where it was, though the request is recorded and its stall used up. With
  // a 30 min stall and a deadline of 30 min 15 ms, a first 10 ms sleep ends at 30 min 10 ms and
  // passes; a second would end at 30 min 20 ms and throws.
  if (deadline && t + step > *deadline) throw ClockStopped{};
  t += step;
  if (onWake) onWake(t);
}

std::vector<std::uint8_t> formatRecord(std::uint16_t tag, std::uint16_t channels,
                                       std::uint32_t rate, std::uint16_t bits, std::uint16_t cbSize,
                                       std::uint32_t subFormat) {
  std::vector<std::uint8_t> r(18 + cbSize, 0);
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    r[at] = static_cast<std::uint8_t>(v);
    r[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // Bytes per frame: 2 channels of 32 bits give 8, and at 48000 Hz the byte rate below is 384000.
  const std::uint16_t align = static_cast<std::uint16_t>(channels * (bits / 8));
  put16(0, tag);
  put16(2, channels);
  put32(4, rate);
  put32(8, rate * align);
  put16(12, align);
  put16(14, bits);
  put16(16, cbSize);
  // The extension fills bytes 18 to 39, so it is written only when cbSize makes the record at
  // least 40 bytes long. With a smaller cbSize `subFormat` is ignored, which is how a test gets an
  // extensible record without its sub-format.
  if (cbSize >= 22) {
    put16(18, bits);  // valid bits
    put32(20, 3);     // channel mask, ignored
    put32(24, subFormat);
    // The rest of the GUID, as the platform's KSDATAFORMAT_SUBTYPE_* have it.
    const std::uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                   0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    std::memcpy(r.data() + 28, tail, sizeof tail);
  }
  return r;
}

std::vector<std::uint8_t> floatExtensible(std::uint16_t channels, std::uint32_t rate) {
  return formatRecord(0xFFFE, channels, rate, 32, 22, 3);
}

FakeAudio::FakeAudio(TestClock& clock) : clock_(clock) {}
FakeAudio::~FakeAudio() = default;

// A permanent failure wins over queued results and leaves them unused.
std::int32_t FakeAudio::result(const std::string& op) {
  if (auto it = alwaysFail.find(op); it != alwaysFail.end()) return it->second;
  auto& q = results[op];
  if (q.empty()) return 0;
  const std::int32_t r = q.front();
  q.pop_front();
  return r;
}

// Handles are made-up numbers that must not be dereferenced. They are never reused, so a handle
// given back twice is still recognised and named.
ComRef FakeAudio::acquire(const std::string& name) {
  auto* p = reinterpret_cast<void*>(nextHandle_);
  nextHandle_ += 16;
  live_.emplace_back(p, name);
  names_[p] = name;
  return p;
}

void FakeAudio::giveBack(const void* p, const std::string& how) {
  const std::string name = nameOf(p);
  record(how + " " + name);
  auto it = std::find_if(live_.begin(), live_.end(), [&](auto& e) { return e.first == p; });
  if (it == live_.end()) {
    problems.push_back(how + " of " + name + ", which is not held");
    return;
  }
  // Only the newest item may go. With "enumerator" and "device1" held, releasing the enumerator
  // notes "Release of enumerator before device1". The item is still removed, so held() stays true
  // to what remains.
  if (std::next(it) != live_.end()) {
    problems.push_back(how + " of " + name + " before " + live_.back().second);
  }
  live_.erase(it);
}

void FakeAudio::record(std::string call) {
  calls.push_back(std::move(call));
  // The call is already in the list here, so if onCall throws, the record stays but the operation
  // has no effect.
  if (onCall) onCall(calls.back());
}

std::string FakeAudio::nameOf(const void* p) const {
  if (p == nullptr) return "null";
  auto it = names_.find(p);
  return it == names_.end() ? "unknown" : it->second;
}

std::vector<std::string> FakeAudio::held() const {
  std::vector<std::string> out;
  for (auto& e : live_) out.push_back(e.second);
  return out;
}

std::vector<std::string> FakeAudio::givenBack() const {
  std::vector<std::string> out;
  for (auto& c : calls) {
    // The trailing space keeps "ReleaseBuffer" out of the "Release" matches.
    if (c.rfind("Stop ", 0) == 0 || c.rfind("Release ", 0) == 0 ||
        c.rfind("CoTaskMemFree ", 0) == 0) {
      out.push_back(c);
    }
  }
  return out;
}

// Matches by prefix, so "Release" counts the ReleaseBuffer calls too; add a space to tell them
// apart.
std::size_t FakeAudio::count(const std::string& prefix) const {
  return static_cast<std::size_t>(
      std::count_if(calls.begin(), calls.end(), [&](auto& c) { return c.rfind(prefix, 0) == 0; }));
}

std::int32_t FakeAudio::CoInitializeEx(std::uint32_t coInit) {
  record("CoInitializeEx " + std::to_string(coInit));
  return result("CoInitializeEx");
}

std::int32_t FakeAudio::CoCreateInstance(std::uint32_t clsCtx, ComRef* enumerator) {
  record("CoCreateInstance " + std::to_string(clsCtx));
  const std::int32_t r = result("CoCreateInstance");
  if (r >= 0) *enumerator = acquire("enumerator");
  return r;
}

std::int32_t FakeAudio::GetDefaultAudioEndpoint(ComRef enumerator, std::uint32_t dataFlow,
                                                std::uint32_t role, ComRef* device) {
  record("GetDefaultAudioEndpoint " + nameOf(enumerator) + " " + std::to_string(dataFlow) + " " +
         std::to_string(role));
  const std::int32_t r = result("GetDefaultAudioEndpoint");
  if (r >= 0) *device = acquire("device" + std::to_string(++devices_));
  return r;
}

std::int32_t FakeAudio::GetId(ComRef device, char16_t** id) {
  record("GetId " + nameOf(device));
  const std::int32_t r = result("GetId");
  if (r < 0) return r;
  std::u16string text;
  // The last match wins, so entries must be in ascending order of time. Before the first entry's
  // time the identifier is empty.
  for (auto& [at, s] : ids) {
    if (at <= clock_.now() - TestClock::kStart) text = s;
  }
  // The string sits in its own heap object because short text can be stored inside the string
  // itself; moving the owning pointer into the map then leaves the character address unchanged.
  auto mem = std::make_unique<std::u16string>(text);
  char16_t* p = mem->data();
  idMem_[p] = std::move(mem);
  live_.emplace_back(p, "id" + std::to_string(++idTexts_));
  names_[p] = live_.back().second;
  *id = p;
  return r;
}

std::int32_t FakeAudio::Activate(ComRef device, std::uint32_t clsCtx, ComRef* audioClient) {
  record("Activate " + nameOf(device) + " " + std::to_string(clsCtx));
  const std::int32_t r = result("Activate");
  if (r >= 0) *audioClient = acquire("client");
  return r;
}

std::int32_t FakeAudio::GetMixFormat(ComRef audioClient, void** out) {
  record("GetMixFormat " + nameOf(audioClient));
  const std::int32_t r = result("GetMixFormat");
  if (r < 0) return r;
  // Each caller gets its own copy, so a test can change `format` later without altering a record
  // already handed out.
  auto mem = std::make_unique<std::vector<std::uint8_t>>(format);
  void* p = mem->data();
  formats_[p] = std::move(mem);
  live_.emplace_back(p, "format");
  names_[p] = "format";
  *out = p;
  return r;
}

std::int32_t FakeAudio::Initialize(ComRef audioClient, std::uint32_t shareMode,
                                   std::uint32_t streamFlags, std::int64_t bufferDuration,
                                   std::int64_t periodicity, const void* fmt) {
  record("Initialize " + nameOf(audioClient) + " " + std::to_string(shareMode) + " " +
         std::to_string(streamFlags) + " " + std::to_string(bufferDuration) + " " +
         std::to_string(periodicity) + " " + nameOf(fmt));
  return result("Initialize");
}

std::int32_t FakeAudio::GetService(ComRef audioClient, ComRef* captureClient) {
  record("GetService " + nameOf(audioClient));
  const std::int32_t r = result("GetService");
  if (r >= 0) *captureClient = acquire("capture");
  return r;
}

std::int32_t FakeAudio::Start(ComRef audioClient) {
  record("Start " + nameOf(audioClient));
  const std::int32_t r = result("Start");
  // The stream counts as held although the caller gets no handle for it. That makes a missing Stop
  // show up in held(), and a client released before Stop show up as out of order.
  if (r >= 0) stream_ = acquire("stream");
  return r;
}

std::int32_t FakeAudio::Stop(ComRef audioClient) {
  // Stop gives back the started stream; it is recorded under the client's name.
  record("Stop " + nameOf(audioClient));
  auto it = std::find_if(live_.begin(), live_.end(), [&](auto& e) { return e.first == stream_; });
  // `stream_` keeps its value after a Stop, so a second Stop is caught by the missing entry rather
  // than by null.
  if (stream_ == nullptr || it == live_.end()) {
    problems.push_back("Stop without a started stream");
  } else {
    if (std::next(it) != live_.end()) problems.push_back("Stop before " + live_.back().second);
    live_.erase(it);
  }
  return 0;
}

std::int32_t FakeAudio::GetNextPacketSize(ComRef captureClient, std::uint32_t* frames) {
  record("GetNextPacketSize " + nameOf(captureClient));
  const std::int32_t r = result("GetNextPacketSize");
  if (r < 0) return r;
  *frames = 0;
  // The packet stays in the queue, so repeated calls report the same one until GetBuffer takes it.
  if (!packets.empty() && packets.front().at <= clock_.now() - TestClock::kStart) {
    *frames = packets.front().reported;
  }
  return r;
}

std::int32_t FakeAudio::GetBuffer(ComRef captureClient, const std::uint8_t** data,
                                  std::uint32_t* frames, std::uint32_t* flags) {
  record("GetBuffer " + nameOf(captureClient));
  const std::int32_t r = result("GetBuffer");
  if (r < 0) return r;
  if (current_) problems.push_back("GetBuffer before ReleaseBuffer");
  if (packets.empty()) {
    problems.push_back("GetBuffer with no packet waiting");
    return r;
  }
  // Holding the packet here keeps its bytes valid for the caller until ReleaseBuffer. A scripted
  // failure returns earlier and leaves the packet in the queue.
  current_ = std::move(packets.front());
  packets.pop_front();
  *data = current_->bytes.empty() ? nullptr : current_->bytes.data();
  *frames = current_->frames;
  *flags = current_->flags;
  return r;
}

std::int32_t FakeAudio::ReleaseBuffer(ComRef captureClient, std::uint32_t frames) {
  record("ReleaseBuffer " + nameOf(captureClient) + " " + std::to_string(frames));
  if (!current_) problems.push_back("ReleaseBuffer without GetBuffer");
  current_.reset();
  return 0;
}

std::uint32_t FakeAudio::Release(ComRef object) {
  giveBack(object, "Release");
  return 0;
}

void FakeAudio::CoTaskMemFree(void* memory) {
  giveBack(memory, "CoTaskMemFree");
  // The memory itself stays allocated until the fake goes, so a use after free
  // still reads the old bytes; the record above is what tests look at.
}

SessionEnd wasapiSession(Exchange& ex, AudioPlatform& audio, Clock& clock, const BlockTap& tap) {
  // The stream is local, so it is destroyed before the caller gets the result or catches
  // ClockStopped, and what its destructor gives back is already recorded by then.
  WasapiStream stream(audio);
  return captureOnce(ex, stream, clock, tap);
}

void wasapiLoop(Exchange& ex, AudioPlatform& audio, Clock& clock) {
  WasapiBackend backend(audio);
  captureLoop(ex, backend, clock);
}

}  // namespace tavrin::test
