// tavrin: the Linux program's main. The decisions live in app/desktop_shell.cpp
// and the capture side; this file only joins the Linux implementations to them.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "app/command_line.h"
#include "app/desktop_shell.h"
#include "capture/pulse/pulse_backend.h"
#include "capture/session.h"
#include "tavrin_version.h"
#include "ui/x11/cairo_canvas.h"
#include "ui/x11/x11_window.h"

int main(int argc, char** argv) {
  const tavrin::commandLine cl = tavrin::readCommandLine(argc, argv, TAVRIN_VERSION);
  if (cl.action == tavrin::commandLine::kUsage) {
    std::fputs(cl.text.c_str(), stderr);
    return tavrin::exitStatusOf(cl.action);
  }
  if (cl.action != tavrin::commandLine::kRun) {
    // A help text that could not be written (a full disk, a closed pipe) is a failure.
    const bool written = std::fputs(cl.text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
    if (!written) {
      std::perror("tavrin: writing to standard output");
      return 1;
    }
    return tavrin::exitStatusOf(cl.action);
  }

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
  auto audio = tavrin::makePulseBackend();
  auto clock = std::make_unique<tavrin::SystemClock>();
  auto app = std::make_unique<tavrin::DesktopApp>(*desktop, *canvas, *exchange);

  const int status = tavrin::runDesktop(
      *app,
      [&] {
        std::thread([ex = exchange.get(), a = audio.get(), c = clock.get()] {
          // Named, so top and /proc tell the capture thread from the window thread.
          pthread_setname_np(pthread_self(), "capture");
          tavrin::captureLoop(*ex, *a, *c);
        }).detach();
      },
      std::cerr);
  // End at once, without destroying what the capture thread still uses.
  std::fflush(stdout);
  std::_Exit(status);
}
