// tavrin: the Linux program's main. The decisions live in app/desktop_shell.cpp
// and the capture side; this file only joins the Linux implementations to them.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "app/desktop_shell.h"
#include "app/linux_audio.h"
#include "capture/session.h"
#include "ui/x11.h"

int main() {
  std::string why;
  // Kept alive until the process ends: the capture thread is never joined and
  // may be inside a call into the sound server when the window closes.
  auto desktop = tavrin::openX11Desktop(why);
  if (!desktop) {
    std::cerr << "tavrin: " << why << "\n";
    return 1;
  }
  auto canvas = tavrin::makeCairoCanvas();
  auto exchange = std::make_unique<tavrin::Exchange>();
  auto audio = tavrin::makeLinuxLoopback();
  auto clock = std::make_unique<tavrin::SystemClock>();
  auto app = std::make_unique<tavrin::DesktopApp>(*desktop, *canvas, *exchange);

  const int status = tavrin::runDesktop(
      *app,
      [&] {
        std::thread([ex = exchange.get(), a = audio.get(), c = clock.get()] {
          tavrin::captureLoop(*ex, *a, *c);
        }).detach();
      },
      std::cerr);
  // End at once, without destroying what the capture thread still uses.
  std::_Exit(status);
}
