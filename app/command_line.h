#pragma once
// The Linux program's command line: nothing but --help and --version. The
// window program takes no input of its own, so anything else is a mistake the
// user should hear about rather than have ignored.
#include <string>

namespace tavrin {

struct CommandLine {
  enum Action { Run, Help, Version, Usage };
  Action action = Run;
  std::string text;  // Help, Version: for stdout; Usage: the complaint for stderr
};

// Reads argv (argv[0] is the program's name and is not looked at). --version
// tells `version`, the copyright and the licence.
CommandLine readCommandLine(int argc, const char* const* argv, const std::string& version);

// The exit status for an action: 0 for help and version, 2 for a usage error.
int exitStatusOf(CommandLine::Action a);

}  // namespace tavrin
