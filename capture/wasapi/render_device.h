#pragma once
// The lookup of the default playback device and of the text that identifies it.
#include <optional>
#include <string>

#include "capture/capture_error.h"
#include "capture/wasapi/com_owner.h"

namespace tavrin {

// Reads 16-bit units up to the first zero unit and decodes them into UTF-8; an
// unpaired surrogate becomes U+FFFD. A null address gives the empty text. The
// platform's storage is neither changed nor freed.
std::string utf16PtrToString(const char16_t* text);

// The result of defaultRenderDevice: the device (owned by the caller), its
// identifier (empty when GetId failed) and the error when there is no device.
struct RenderDevice {
  ComOwner device;
  std::string id;
  std::optional<CaptureError> err;
};

// Finds the current default playback device and the text that identifies it.
RenderDevice defaultRenderDevice(AudioPlatform& audio, ComRef enumerator);

}  // namespace tavrin
