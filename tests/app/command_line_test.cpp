// The Linux program's command line: --help and --version alone; anything else is
// a usage error with exit status 2.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavrin {
namespace {

// Feeds literal argument lists to readCommandLine and checks the action, the text and the exit
// status that exitStatusOf derives from the action. The helper puts the program name in front, as
// main receives it, and fixes the version at 1.2.3 so that expected texts can be spelled out. The
// table compares how each text begins; the later tests check the full version text and parts of
// the help.
CommandLine read(std::vector<const char*> args) {
  args.insert(args.begin(), "tavrin");
  // The size is taken after the insert, so an empty list gives a count of 1. No null pointer
  // follows the last argument, unlike in main's argv: the count is the only bound.
  return readCommandLine(static_cast<int>(args.size()), args.data(), "1.2.3");
}

TEST(CommandLine, Cases) {
  const struct {
    std::vector<const char*> args;
    CommandLine::Action action;
    int status;
    const char* starts;  // how the text begins
  } rows[] = {
      {{}, CommandLine::Run, 0, ""},
      {{"--help"}, CommandLine::Help, 0, "Usage: tavrin [--help | --version]\n"},
      {{"--version"}, CommandLine::Version, 0, "tavrin 1.2.3\n"},
      {{"--verbose"}, CommandLine::Usage, 2, "tavrin: unrecognized option '--verbose'\n"},
      {{"-h"}, CommandLine::Usage, 2, "tavrin: unrecognized option '-h'\n"},
      {{"--help=x"}, CommandLine::Usage, 2, "tavrin: unrecognized option '--help=x'\n"},
      {{"song.mp3"}, CommandLine::Usage, 2, "tavrin: unexpected argument 'song.mp3'\n"},
      {{"-"}, CommandLine::Usage, 2, "tavrin: unexpected argument '-'\n"},
      {{""}, CommandLine::Usage, 2, "tavrin: unexpected argument ''\n"},
      {{"--help", "--version"}, CommandLine::Usage, 2, "tavrin: too many arguments\n"},
      {{"--version", "x"}, CommandLine::Usage, 2, "tavrin: too many arguments\n"},
  };
  for (const auto& r : rows) {
    const std::string label = r.args.empty() ? "(none)" : r.args[0];
    SCOPED_TRACE(label);
    const CommandLine cl = read(r.args);
    EXPECT_EQ(cl.action, r.action);
    EXPECT_EQ(exitStatusOf(cl.action), r.status);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(cl.text.rfind(r.starts, 0), 0u) << cl.text;
    if (r.action == CommandLine::Usage) {
      EXPECT_NE(cl.text.find("Try 'tavrin --help' for more information.\n"), std::string::npos);
    }
  }
}

// --version tells the version given, the copyright holder and the licence.
TEST(CommandLine, VersionStatesTheLicence) {
  EXPECT_EQ(read({"--version"}).text,
            "tavrin 1.2.3\n"
            "Copyright (c) 2026 The Tavrin developers\n"
            "License MIT: <https://opensource.org/licenses/MIT>.\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n");
}

TEST(CommandLine, HelpNamesBothOptions) {
  const std::string help = read({"--help"}).text;
  EXPECT_NE(help.find("--help "), std::string::npos);
  // The usage line has a bracket right after --version, so the trailing space demands a further
  // mention of the option.
  EXPECT_NE(help.find("--version "), std::string::npos);
  EXPECT_EQ(help.back(), '\n');
}

}  // namespace
}  // namespace tavrin
