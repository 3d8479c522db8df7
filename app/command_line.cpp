/*
 * Turns the arguments into one CommandLine value, an action with its finished text, and maps that
 * action to an exit status; printing and exiting are left to the caller.
 */
#include "app/command_line.h"

#include <cstring>

#include "tavrin_version.h"

namespace tavrin {

namespace {

constexpr const char* kHelp =
    "Usage: tavrin [--help | --version]\n"
    "\n"
    "Shows the musical key, tempo and tuning of whatever the computer is playing.\n"
    "Tavrin listens to the default output of the sound server (PipeWire or\n"
    "PulseAudio) and follows it when it changes; play music and the key appears\n"
    "within seconds, the tempo after about five. It reads no settings and writes\n"
    "no files.\n"
    "\n"
    "      --help     show this help and exit\n"
    "      --version  show the version and licence and exit\n";

CommandLine usage(const std::string& complaint) {
  return {CommandLine::Usage,
          "tavrin: " + complaint + "\nTry 'tavrin --help' for more information.\n"};
}

}  // namespace

CommandLine readCommandLine(int argc, const char* const* argv, const std::string& version) {
  if (argc <= 1) return {};
  // Checked before any option is read, so "--help extra" is a usage error too.
  if (argc > 2) return usage("too many arguments");
  const char* a = argv[1];
  if (std::strcmp(a, "--help") == 0) return {CommandLine::Help, kHelp};
  if (std::strcmp(a, "--version") == 0) {
    // TAVRIN_VERSION_NOTICE must expand to a string literal: it is joined to "\n" at compile time.
    return {CommandLine::Version, "tavrin " + version + "\n" TAVRIN_VERSION_NOTICE};
  }
  // A lone "-" and an empty argument both fall through to the complaint below.
  if (a[0] == '-' && a[1] != '\0') return usage("unrecognized option '" + std::string(a) + "'");
  return usage("unexpected argument '" + std::string(a) + "'");
}

int exitStatusOf(CommandLine::Action a) {
  switch (a) {
    case CommandLine::Usage:
      return 2;
    // Run lands here too, as would any action added later.
    default:
      return 0;
  }
}

}  // namespace tavrin
