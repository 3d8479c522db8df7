#pragma once
// The command line of tavrin-analyze: options, the batch run over many files in
// parallel (one engine per file, results in the order given), progress on a
// terminal, and the exit status.
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "tools/file_analysis.h"
#include "tools/tags.h"

namespace tavrin {

// Exit status of tavrin-analyze.
inline constexpr int kExitOk = 0;          // every file was analysed, all of it
inline constexpr int kExitFileFailed = 1;  // a file failed, or the results could not be written
inline constexpr int kExitUsage = 2;       // bad command line
inline constexpr int kExitDamaged = 3;  // every file was analysed, but some only in part (damaged)

struct CliOptions {
  std::vector<std::string> files;
  bool json = false;
  bool timeline = false;
  bool tracks = false;    // one line per piece of a long recording
  std::int64_t jobs = 0;  // 0: one per core
  bool help = false;
  bool version = false;
  bool writeTags = false;   // write the overall key and tempo into each file's tags
  bool skipTagged = false;  // leave files whose tags already hold a key and a tempo
  KeyNotation notation = KeyNotation::Standard;
};

// Parses the arguments after the program name. On a bad command line returns
// nothing and sets `error` to one line saying what is wrong.
std::optional<CliOptions> parseArgs(std::span<const std::string> args, std::string& error);

std::string helpText();

// What happens to one file after the walk: skipped as already tagged, or
// analysed and, when asked, its tags written (into that file only if it is still
// the one the analysis read).
FileReport analyzeAndTag(const std::string& file, const CliOptions& opt,
                         const AnalyzeOptions& aopt);

// What --version prints: the version, the copyright and the licence.
std::string versionText();

// Expands folders (walked recursively for audio files), analyses every file and prints the results
// to `out` in the order given; each failed file gets one line on `err`. With `progress`, a progress
// line is kept up to date on `err` (meant for a terminal). When `out` fails (a closed pipe, a full
// disk) the run stops at once; a closed pipe ends it quietly. Returns the exit status.
int runAnalyze(const CliOptions& opt, std::ostream& out, std::ostream& err, bool progress);

// The whole program: arguments in, exit status out.
int analyzeMain(int argc, char** argv);

}  // namespace tavrin
