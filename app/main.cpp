// tavrin.exe: the window thread's main. The decisions live in app/shell.cpp;
// this file only joins the Windows implementations to them.
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/shell.h"
#include "capture/session.h"
#include "capture/wasapi/wasapi_platform.h"
#include "capture/wasapi/wasapi_stream.h"

int main() {
  // Kept alive until the process ends: the capture thread is never joined and
  // may be inside a platform call when the window closes.
  auto platform = tavrin::makeGdiPlatform();
  auto exchange = std::make_unique<tavrin::Exchange>();
  auto audio = tavrin::makeWasapiPlatform();
  auto backend = std::make_unique<tavrin::WasapiBackend>(*audio, /*restingWaits=*/true);
  auto clock = std::make_unique<tavrin::SystemClock>();
  auto app = std::make_unique<tavrin::App>(*platform, *exchange);

  const int status = tavrin::runMain(*app, [&] {
    std::thread([ex = exchange.get(), b = backend.get(), c = clock.get()] {
      tavrin::captureLoop(*ex, *b, *c);
    }).detach();
  });
  // End at once, without destroying what the capture thread still uses.
  std::_Exit(status);
}
