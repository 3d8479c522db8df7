#pragma once
// The Windows audio platform: WASAPI shared-mode loopback through COM. Built on
// Windows only; everything else talks to it through AudioPlatform.
#include <memory>

#include "capture/endpoint.h"

namespace tavrin {

std::unique_ptr<AudioPlatform> makeWasapiPlatform();

}  // namespace tavrin
