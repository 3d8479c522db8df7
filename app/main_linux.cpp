// tavrin: the Linux program's main. The decisions live in app/desktop_shell.cpp
// and the capture side; the start-up (app/desktop_main.h) joins the Linux
// implementations to them, and this file gives it PulseAudio's capture.
#include <cstdio>
#include <iostream>

#include "app/command_line.h"
#include "app/desktop_main.h"
#include "capture/pulse/pulse_backend.h"
#include "tavrin_version.h"

int main(int argc, char** argv) {
  const tavrin::CommandLine cl = tavrin::readCommandLine(argc, argv, TAVRIN_VERSION);
  if (cl.action == tavrin::CommandLine::Usage) {
    std::fputs(cl.text.c_str(), stderr);
    return tavrin::exitStatusOf(cl.action);
  }
  if (cl.action != tavrin::CommandLine::Run) {
    // A help text that could not be written (a full disk, a closed pipe) is a failure.
    const bool written = std::fputs(cl.text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
    if (!written) {
      std::perror("tavrin: writing to standard output");
      return 1;
    }
    return tavrin::exitStatusOf(cl.action);
  }

  return tavrin::runLinuxWindow([] { return tavrin::makePulseBackend(); }, std::cerr);
}
