#pragma once
// The Windows audio platform: WASAPI shared-mode loopback through COM. Built on
// Windows only; the WASAPI stream talks to it through AudioPlatform.
#include <memory>

#include "capture/wasapi/audio_platform.h"

namespace tavrin {

std::unique_ptr<AudioPlatform> makeWasapiPlatform();

}  // namespace tavrin
