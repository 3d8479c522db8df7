#include "app/desktop_main.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/desktop_shell.h"
#include "capture/session.h"
#include "exchange/exchange.h"
#include "ui/x11/x11_window.h"

namespace tavrin {

int runLinuxWindow(const MakeBackend& makeBackend, std::ostream& err) {
  std::string why;
  // Kept alive until the process ends: the capture thread is never joined and
  // may be inside a call into the sound server when the window closes.
  auto desktop = openX11Desktop(why);
  if (!desktop) {
    err << "tavrin: " << why << "\n";
    return 1;
  }
  auto exchange = std::make_unique<Exchange>();
  auto audio = makeBackend();
  auto clock = std::make_unique<SystemClock>();
  auto app = std::make_unique<DesktopApp>(*desktop, *exchange);

  const int status = runDesktop(
      *app,
      [&] {
        std::thread([ex = exchange.get(), a = audio.get(), c = clock.get()] {
          // Named, so top and /proc tell the capture thread from the window thread.
          pthread_setname_np(pthread_self(), "capture");
          captureLoop(*ex, *a, *c);
        }).detach();
      },
      err);
  // End at once, without destroying what the capture thread still uses.
  std::fflush(stdout);
  std::_Exit(status);
}

}  // namespace tavrin
