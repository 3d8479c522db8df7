// The default playback device and its identifier, through the audio boundary.
#include "capture/wasapi/render_device.h"

namespace tavrin {

namespace {

// The size of cp picks one to four bytes: the lead byte carries the top bits, each later byte six
// more. U+20AC takes the three-byte branch and gives E2 82 AC. Surrogate values are not caught
// here, so the caller has to replace them first.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool isHigh(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLow(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

std::string utf16PtrToString(const char16_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char16_t* p = text; *p != 0; ++p) {
    const char16_t u = *p;
    // Reading p[1] stays inside the text: u is not zero, so the next unit is at worst the
    // terminator, which is no low surrogate.
    if (isHigh(u) && isLow(p[1])) {
      // Each half gives ten bits: D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      appendUtf8(out, 0x10000u + ((static_cast<std::uint32_t>(u) - 0xD800u) << 10) +
                          (static_cast<std::uint32_t>(p[1]) - 0xDC00u));
      // Steps over the low half, which the next round would otherwise turn into a U+FFFD of its
      // own.
      ++p;
    } else if (isHigh(u) || isLow(u)) {
      appendUtf8(out, 0xFFFD);  // unpaired surrogate
    } else {
      appendUtf8(out, u);
    }
  }
  return out;
}

RenderDevice defaultRenderDevice(AudioPlatform& audio, ComRef enumerator) {
  RenderDevice r{ComOwner(audio), {}, std::nullopt};
  const std::int32_t hr =
      audio.GetDefaultAudioEndpoint(enumerator, kRender, kConsole, r.device.receive());
  if (failed(hr)) {
    r.err = CaptureError{"Finding the default playback device", static_cast<std::uint32_t>(hr)};
    return r;
  }
  // A device without an identifier is still used; its identity reads as "".
  TaskMemOwner<char16_t> id(audio);
  if (!failed(audio.GetId(r.device.get(), id.receive()))) {
    r.id = utf16PtrToString(id.get());
    id.reset();  // converted first, then the platform's copy is freed
  }
  return r;
}

}  // namespace tavrin
