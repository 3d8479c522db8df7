// The command line: options, bad input in a batch, result order under parallel
// runs, exit codes and what goes to stdout and stderr.
#include "tools/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

#include <gtest/gtest.h>

#include "testmusic/synth.h"
#include "tools/report.h"
#include "tools/support/json_check.h"
#include "tools/support/tool_files.h"

namespace tavrin {
namespace {

using testing::lines;
using testing::parseJson;
using testing::readBytes;
using testing::runAnalyzer;
using testing::ScratchDir;
using testing::writeBytes;

// Writes a steady 330 Hz sine as mono 16-bit WAV, peaking at 0.3 of full scale. Two seconds at the
// default rate make 88200 samples.
void writeTone(const std::string& path, double seconds, int rate = 44100) {
  std::vector<float> x(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(
        0.3 * std::sin(2 * std::numbers::pi * 330.0 * static_cast<double>(i) / rate));
  }
  // A failed ASSERT returns from this helper only; the calling test is marked as failed but goes
  // on.
  ASSERT_EQ(writeSoundFile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1, x), "");
}

// A wanted reason ending in ": " only fixes the start of the line.
bool sameReason(const std::string& got, const std::string& want) {
  return want.ends_with(": ") ? got.starts_with(want) && got.size() > want.size() : got == want;
}

// Each row is one command line. For a refused one only the message is compared, so its other
// columns are fillers.
TEST(ParseArgs, OptionsAndFiles) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::vector<std::string> files;
    bool json, timeline, help;
    // 0 is what the parser leaves when no job count is given, and an explicit "--jobs 0" is
    // refused.
    std::int64_t jobs;
    std::string error;
  };
  // The rows cover the four spellings of the job count, options mixed with files, and "--", after
  // which even "--json" is a file name. Asking for help lifts the need for a file.
  const std::vector<Case> cases = {
      {{"a.wav"}, true, {"a.wav"}, false, false, false, 0, ""},
      {{"--json", "a.wav", "--timeline", "b.flac"},
       true,
       {"a.wav", "b.flac"},
       true,
       true,
       false,
       0,
       ""},
      {{"-j", "3", "a"}, true, {"a"}, false, false, false, 3, ""},
      {{"--jobs", "4", "a"}, true, {"a"}, false, false, false, 4, ""},
      {{"--jobs=5", "a"}, true, {"a"}, false, false, false, 5, ""},
      {{"-j2", "a"}, true, {"a"}, false, false, false, 2, ""},
      {{"--", "--json", "-"}, true, {"--json", "-"}, false, false, false, 0, ""},
      {{"--help"}, true, {}, false, false, true, 0, ""},
      {{"-h", "a"}, true, {"a"}, false, false, true, 0, ""},
      {{}, false, {}, false, false, false, 0, "no files given"},
      {{"--json"}, false, {}, false, false, false, 0, "no files given"},
      {{"--loud", "a"}, false, {}, false, false, false, 0, "unknown option '--loud'"},
      {{"a", "--jobs"}, false, {}, false, false, false, 0, "--jobs needs a number"},
      {{"--jobs", "0", "a"},
       false,
       {},
       false,
       false,
       false,
       0,
       "--jobs needs a whole number of 1 or more, not '0'"},
      {{"-j", "two", "a"},
       false,
       {},
       false,
       false,
       false,
       0,
       "--jobs needs a whole number of 1 or more, not 'two'"},
      {{"--jobs=3x", "a"},
       false,
       {},
       false,
       false,
       false,
       0,
       "--jobs needs a whole number of 1 or more, not '3x'"},
  };
  for (const Case& c : cases) {
    // The command line as text, so that a failure shows which row it came from.
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    std::string error;
    auto o = parseArgs(c.args, error);
    // This has to be an ASSERT: the checks below read through `o`, which is empty when parsing
    // failed.
    ASSERT_EQ(o.has_value(), c.ok) << joined << error;
    if (!c.ok) {
      EXPECT_EQ(error, c.error) << joined;
      continue;
    }
    EXPECT_EQ(o->files, c.files) << joined;
    EXPECT_EQ(o->json, c.json) << joined;
    EXPECT_EQ(o->timeline, c.timeline) << joined;
    EXPECT_EQ(o->help, c.help) << joined;
    EXPECT_EQ(o->jobs, c.jobs) << joined;
  }
}

// --version, like --help, needs no files; unlike -h it has no short form.
TEST(ParseArgs, Version) {
  // After "--" the word is a file name, so that row parses with `version` still false. For the
  // refused rows only the refusal is checked, not the message.
  const struct {
    std::vector<std::string> args;
    bool ok, version;
  } cases[] = {
      {{"--version"}, true, true},        {{"a.wav", "--version"}, true, true},
      {{"--", "--version"}, true, false}, {{"-V"}, false, false},
      {{"--version=1"}, false, false},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto o = parseArgs(c.args, error);
    ASSERT_EQ(o.has_value(), c.ok) << c.args.back() << ": " << error;
    if (o) {
      EXPECT_EQ(o->version, c.version) << c.args.back();
    }
  }
}

// Every kind of bad input among good files: one line each on stderr naming the
// file and the reason, the good files still analysed in order, exit status 1.
class BadInput : public ::testing::Test {
 protected:
  // Builds one file for each kind of failure, with a good file first and last. missing.wav is
  // listed but never written.
  void SetUp() override {
    writeTone(dir.path("good1.wav"), 2);
    writeTone(dir.path("good2.wav"), 1);
    writeBytes(dir.path("empty.wav"), "");
    writeBytes(dir.path("notes.txt"), "These are not sounds.\n");
    // 20 bytes cover the RIFF header (12) and the head of the format chunk (8), so the cut comes
    // just before the format fields themselves.
    const std::string wav = readBytes(dir.path("good1.wav"));
    writeBytes(dir.path("cut-header.wav"), wav.substr(0, 20));
    // Here the header is complete and valid, but no sample follows it.
    ASSERT_EQ(
        writeSoundFile(dir.path("no-frames.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, {}),
        "");
    writeTone(dir.path("slow.wav"), 1, 4000);
    // (A folder is walked for audio files: see walk_test.cpp.)
    files = {dir.path("good1.wav"), dir.path("missing.wav"),    dir.path("empty.wav"),
             dir.path("notes.txt"), dir.path("cut-header.wav"), dir.path("no-frames.wav"),
             dir.path("slow.wav"),  dir.path("good2.wav")};
    // Matched to `files` by index, so the two lists must change together. An empty reason marks a
    // file that has to succeed.
    reasons = {"",
               "no such file or directory",
               "empty file",
               "not an audio file",
               "not an audio file",  // 20 bytes of a WAV header: too little to tell
               "no audio in the file",
               "sample rate 4000 Hz is outside 8000-768000 Hz",
               ""};
  }
  // GoogleTest makes a new fixture for each test, so no test sees files left by another.
  ScratchDir dir;
  std::vector<std::string> files;
  std::vector<std::string> reasons;
};

TEST_F(BadInput, TextModeNamesEachFailureAndGoesOn) {
  CliOptions opt;
  opt.files = files;
  // Several workers share the eight files, so the checks below also cover the order in which their
  // messages come out.
  opt.jobs = 3;
  std::ostringstream out, err;
  EXPECT_EQ(runAnalyze(opt, out, err, false), kExitFileFailed);

  std::vector<std::string> wantErr;
  // Six of the eight files have a reason. The wanted lines are built in file order, so errors out
  // of order fail as well.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!reasons[i].empty()) wantErr.push_back("tavrin-analyze: " + files[i] + ": " + reasons[i]);
  }
  const auto errLines = lines(err.str());
  // The counts must agree before the loop indexes both lists together.
  ASSERT_EQ(errLines.size(), wantErr.size()) << err.str();
  for (std::size_t i = 0; i < errLines.size(); ++i)
    EXPECT_TRUE(sameReason(errLines[i], wantErr[i])) << errLines[i];
  const auto outLines = lines(out.str());
  // Failed files leave no line on stdout; only the first and last entries of `files` give a
  // result.
  ASSERT_EQ(outLines.size(), 2u);
  EXPECT_TRUE(outLines[0].starts_with(files.front() + ": ")) << outLines[0];
  EXPECT_TRUE(outLines[1].starts_with(files.back() + ": ")) << outLines[1];
}

TEST_F(BadInput, JsonModeGivesAnErrorObjectInPlace) {
  CliOptions opt;
  opt.files = files;
  opt.json = true;
  std::ostringstream out, err;
  EXPECT_EQ(runAnalyze(opt, out, err, false), kExitFileFailed);
  const auto outLines = lines(out.str());
  // Unlike text mode, stdout has a line for every file here, so line i belongs to file i whether
  // it failed or not.
  ASSERT_EQ(outLines.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto v = parseJson(outLines[i]);
    ASSERT_TRUE(v) << outLines[i];
    EXPECT_EQ(v->get("file")->str, files[i]);
    if (reasons[i].empty()) {
      EXPECT_EQ(v->get("error"), nullptr) << outLines[i];
    } else {
      // Stops before the next line reads through a null pointer.
      ASSERT_NE(v->get("error"), nullptr) << outLines[i];
      EXPECT_TRUE(sameReason(v->get("error")->str, reasons[i])) << outLines[i];
    }
  }
}

// A file whose data stops early (a cut download) is analysed as far as it
// goes, and says that it heard only part of what its header announces.
TEST(CutFile, IsAnalysedUpToTheCutAndMarkedDamaged) {
  ScratchDir dir;
  writeTone(dir.path("whole.wav"), 4);
  const std::string wav = readBytes(dir.path("whole.wav"));
  // That keeps 44 + 264600 = 264644 of 352844 bytes. The header is copied unchanged and still
  // announces 4 s.
  writeBytes(dir.path("cut.wav"),
             wav.substr(0, 44 + 2 * 44100 * 3));  // header + 3 s of 16-bit mono
  CliOptions opt;
  opt.files = {dir.path("cut.wav"), dir.path("whole.wav")};
  opt.json = true;
  std::ostringstream out, err;
  // A damaged file has a status of its own and nothing on stderr, because it was analysed; the
  // whole file next to it does not turn the status back to success.
  EXPECT_EQ(runAnalyze(opt, out, err, false), kExitDamaged) << err.str();
  EXPECT_EQ(err.str(), "");
  auto v = parseJson(lines(out.str()).at(0));
  ASSERT_TRUE(v);
  // An exact comparison works here: 132300 samples at 44100 Hz are exactly 3 s.
  EXPECT_EQ(v->get("seconds")->num, 3.0);
  const testing::Json* d = v->get("damage");
  ASSERT_TRUE(d != nullptr && !d->isNull()) << lines(out.str()).at(0);
  EXPECT_EQ(d->get("heardSeconds")->num, 3.0);
  EXPECT_EQ(d->get("announcedSeconds")->num, 4.0);
  auto whole = parseJson(lines(out.str()).at(1));
  ASSERT_TRUE(whole);
  // The member is there for an undamaged file too, with the value null.
  EXPECT_TRUE(whole->get("damage")->isNull());

  opt.json = false;
  std::ostringstream text, terr;
  EXPECT_EQ(runAnalyze(opt, text, terr, false), kExitDamaged);
  // 330 Hz lies next to the E at 329.63 Hz, hence the key E, and a steady tone has no beats to
  // give a tempo.
  EXPECT_NE(
      lines(text.str()).at(0).find(" | overall E 12B, no tempo | damaged: heard 3.00 of 4.00 s"),
      std::string::npos)
      << text.str();
  EXPECT_EQ(lines(text.str()).at(1).find("damaged"), std::string::npos);
}

// Files of very different lengths through several workers come out in the
// order given, whichever finishes first.
TEST(Batch, ResultsInTheOrderGiven) {
  ScratchDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 7; ++i) {
    files.push_back(dir.path("f" + std::to_string(i) + ".wav"));
    // Even entries last 6, 5, 4 and 3 s and odd ones 0.2 s, so with several workers a short file
    // tends to be ready before the longer one listed ahead of it.
    writeTone(files.back(), i % 2 == 0 ? 6.0 - i * 0.5 : 0.2);
  }
  // One worker, fewer workers than the seven files, and more workers than files.
  for (std::int64_t jobs : {1, 3, 16}) {
    CliOptions opt;
    opt.files = files;
    opt.jobs = jobs;
    opt.json = true;
    std::ostringstream out, err;
    EXPECT_EQ(runAnalyze(opt, out, err, false), kExitOk);
    EXPECT_EQ(err.str(), "");
    const auto outLines = lines(out.str());
    ASSERT_EQ(outLines.size(), files.size()) << "jobs " << jobs;
    for (std::size_t i = 0; i < files.size(); ++i) {
      auto v = parseJson(outLines[i]);
      ASSERT_TRUE(v);
      EXPECT_EQ(v->get("file")->str, files[i]) << "jobs " << jobs;
    }
  }
}

// The program itself: exit codes, and stdout/stderr kept apart (no progress
// line when stderr is not a terminal).
TEST(Program, ExitCodesAndStreams) {
  ScratchDir dir;
  writeTone(dir.path("a.wav"), 1);

  auto ok = runAnalyzer({dir.path("a.wav")});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(lines(ok.out).size(), 1u);

  // One missing file sets the status to 1, yet the good file's result still reaches stdout.
  auto missing = runAnalyzer({dir.path("a.wav"), dir.path("b.wav")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "tavrin-analyze: " + dir.path("b.wav") + ": no such file or directory\n");
  EXPECT_EQ(lines(missing.out).size(), 1u);

  // A usage error stops the run before any analysis: a.wav is a good file, but stdout stays empty.
  auto usage = runAnalyzer({"--frobnicate", dir.path("a.wav")});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_NE(usage.err.find("unknown option '--frobnicate'"), std::string::npos) << usage.err;

  EXPECT_EQ(runAnalyzer({}).status, 2);

  auto help = runAnalyzer({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* word :
       {"--json", "--timeline", "--jobs", "--help", "Exit status", "FFmpeg", "damaged"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }

  auto version = runAnalyzer({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  // The first line with its newline. Without any newline, npos + 1 wraps to 0 and `first` is
  // empty, which fails the next check.
  const std::string first = version.out.substr(0, version.out.find('\n') + 1);
  // "tavrin-analyze " is 15 characters and the newline makes 16, so more than 16 means that at
  // least one character of version text is there.
  EXPECT_TRUE(first.starts_with("tavrin-analyze ") && first.size() > 16) << first;
  EXPECT_EQ(version.out.substr(first.size()),
            "Copyright (c) 2026 The Tavrin developers\n"
            "License MIT: <https://opensource.org/licenses/MIT>.\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n");
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

// A command run as a user with no process to spare: as root (whom process
// limits do not bind) through setpriv as nobody.
std::vector<std::string> withNoThreads(std::vector<std::string> argv) {
  // The limit counts all processes and threads of the user, so the running program already uses up
  // the 1. prlimit replaces itself with the command and needs no further process. Each prefix goes
  // in front of the one before, so the last one added runs first: setpriv, then env, then prlimit.
  argv.insert(argv.begin(), {"prlimit", "--nproc=1", "--"});
  // Under AddressSanitizer: its leak check needs a thread of its own at exit.
  if (const char* asan = std::getenv("ASAN_OPTIONS")) {
    // Appended to the caller's value, so the other sanitizer options stay in force.
    argv.insert(argv.begin(), {"env", std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0"});
  }
  if (::geteuid() == 0)
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  return argv;
}

// Under a process limit no worker thread can start: the files are analysed by
// the main thread alone, with the same results.
TEST(Program, GoesOnWithoutWorkerThreads) {
  ScratchDir dir;
  ::chmod(dir.path("").c_str(), 0755);
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(dir.path("t" + std::to_string(i) + ".wav"));
    writeTone(files.back(), 1 + i);
  }
  // The limit does bite: the shell cannot start a child under it.
  const auto shell = testing::runCommand(withNoThreads({"/bin/sh", "-c", "/bin/true & wait $!"}));
  // Without this check the comparison below could pass on a system where the limit has no effect.
  ASSERT_NE(shell.status, 0) << "the process limit does not stop a new process here";

  // With one job and with four, the limited run must match a free run with the same arguments byte
  // for byte.
  for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
    std::vector<std::string> args = {TAVRIN_ANALYZE_EXE, jobs, "--json"};
    args.insert(args.end(), files.begin(), files.end());
    const auto free = testing::runCommand(args);
    const auto limited = testing::runCommand(withNoThreads(args));
    EXPECT_EQ(limited.status, 0) << jobs << ": " << limited.err;
    EXPECT_EQ(limited.err, "");
    EXPECT_EQ(limited.out, free.out) << jobs;
    // Equal outputs could both be empty, so the number of results is checked as well.
    EXPECT_EQ(lines(limited.out).size(), files.size());
  }
}

// Names with a newline, an escape sequence and bytes that are not UTF-8 are
// shown quoted the way ls quotes them, on one line, in results and in errors;
// JSON keeps them as valid text.
TEST(Program, NamesAreShownSafely) {
  ScratchDir dir;
  // In turn: a line break, a terminal colour sequence, two bytes that never occur in UTF-8, and an
  // apostrophe together with a tab.
  const std::vector<std::string> names = {"new\nline.wav", "esc\x1b[31mred.wav", "bad\xff\xfe.wav",
                                          "it's\t.wav"};
  std::vector<std::string> paths;
  for (const auto& n : names) {
    paths.push_back(dir.path(n));
    writeTone(paths.back(), 1);
  }
  const std::string missing = dir.path("gone\n\x1b[2J.wav");
  // ls's own quoting of the same names, in the same order as given.
  const auto ls = testing::runCommand({"ls", "--quoting-style=shell-escape", "-1", "-U", "--",
                                       paths[0], paths[1], paths[2], paths[3]});
  ASSERT_EQ(ls.status, 0);
  // Splitting into lines works because this quoting style writes a newline in a name as an escape;
  // the count on the next line confirms it.
  std::vector<std::string> quoted = lines(ls.out);
  ASSERT_EQ(quoted.size(), names.size());
  // And of the missing name, made for ls a moment and taken away again.
  std::ofstream(missing).put('x');
  const auto lsMissing =
      testing::runCommand({"ls", "--quoting-style=shell-escape", "-1", "--", missing});
  // The file must be gone again before the analyzer runs, or it would be analysed instead of
  // reported as missing.
  ASSERT_TRUE(std::filesystem::remove(missing));
  ASSERT_EQ(lsMissing.status, 0);
  const std::vector<std::string> quotedMissing = lines(lsMissing.out);
  ASSERT_EQ(quotedMissing.size(), 1u) << lsMissing.out;

  std::vector<std::string> args = paths;
  args.push_back(missing);
  const auto r = runAnalyzer(args);
  EXPECT_EQ(r.status, 1);
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), names.size()) << r.out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The prefix must equal what ls printed, so any difference in quoting shows up here.
    EXPECT_TRUE(out[i].starts_with(quoted[i] + ": ")) << out[i] << " vs " << quoted[i];
    EXPECT_EQ(out[i].find('\x1b'), std::string::npos);
  }
  EXPECT_EQ(r.err, "tavrin-analyze: " + quotedMissing[0] + ": no such file or directory\n");
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  // The one newline is the end of the message; the one inside the name must not come through raw.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);

  args.insert(args.begin(), "--json");
  const auto j = runAnalyzer(args);
  const auto jl = lines(j.out);
  // Four results and one error object for the missing file.
  ASSERT_EQ(jl.size(), names.size() + 1);
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The third name ends up with two replacement characters, one for each bad byte. The parser
    // has undone the JSON escapes, so the other names are compared with the raw paths.
    auto v = parseJson(jl[i]);
    ASSERT_TRUE(v) << jl[i];
    // Bytes that are not UTF-8 become U+FFFD; everything else is kept.
    EXPECT_EQ(v->get("file")->str, i == 2 ? dir.path("bad\xef\xbf\xbd\xef\xbf\xbd.wav") : paths[i]);
  }
}

// A reader that goes away (| head -1) ends the run at once and quietly with
// status 1; a full disk is reported.
TEST(Program, ClosedOrFullOutput) {
  ScratchDir dir;
  std::string list;
  for (int i = 0; i < 12; ++i) {
    const std::string p = dir.path("t" + std::to_string(i) + ".wav");
    writeTone(p, 3);
    // Single quotes keep each path one word for the shell.
    list += " '" + p + "'";
  }
  // PIPESTATUS[0] is the analyzer's own status; $? would give that of head. A program killed by
  // SIGPIPE would show 141 (128 + 13), so a 1 means that it noticed the closed pipe and ended by
  // itself.
  const auto head = testing::runShell("\"$exe\"" + list +
                                      " | head -c 1 >/dev/null; echo \"status ${PIPESTATUS[0]}\"");
  EXPECT_EQ(head.out, "status 1\n");
  EXPECT_EQ(head.err, "");

  // Writes to /dev/full fail with "no space left", which stands in for a full disk.
  const auto full = testing::runShell("\"$exe\"" + list + " >/dev/full; echo \"status $?\"");
  EXPECT_EQ(full.out, "status 1\n");
  EXPECT_EQ(full.err, "tavrin-analyze: cannot write the results: No space left on device\n");

  // Help and version text normally end with status 0, so the 1 here and below comes from the
  // failed write alone.
  const auto help = testing::runShell("\"$exe\" --help >/dev/full; echo \"status $?\"");
  EXPECT_EQ(help.out, "status 1\n");
  EXPECT_EQ(help.err, "tavrin-analyze: cannot write the help: No space left on device\n");

  const auto version = testing::runShell("\"$exe\" --version >/dev/full; echo \"status $?\"");
  EXPECT_EQ(version.out, "status 1\n");
  EXPECT_EQ(version.err, "tavrin-analyze: cannot write the version: No space left on device\n");
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

TEST(ParseArgs, TagOptions) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    bool writeTags, skipTagged;
    KeyNotation notation;
    std::string error;
  };
  // The rows fix the default notation, both spellings of the option, and that the last of two
  // values wins. A wrong value is quoted in the message, while a missing one gives the shorter
  // text.
  const std::vector<Case> cases = {
      {{"a"}, true, false, false, KeyNotation::Standard, ""},
      {{"--write-tags", "a"}, true, true, false, KeyNotation::Standard, ""},
      {{"--skip-tagged", "--write-tags", "a"}, true, true, true, KeyNotation::Standard, ""},
      {{"--key-notation", "camelot", "a"}, true, false, false, KeyNotation::Camelot, ""},
      {{"--key-notation=standard", "a"}, true, false, false, KeyNotation::Standard, ""},
      {{"--key-notation=camelot", "--key-notation", "standard", "a"},
       true,
       false,
       false,
       KeyNotation::Standard,
       ""},
      {{"--key-notation", "open", "a"},
       false,
       false,
       false,
       KeyNotation::Standard,
       "--key-notation needs standard or camelot, not 'open'"},
      {{"--key-notation=", "a"},
       false,
       false,
       false,
       KeyNotation::Standard,
       "--key-notation needs standard or camelot, not ''"},
      {{"a", "--key-notation"},
       false,
       false,
       false,
       KeyNotation::Standard,
       "--key-notation needs standard or camelot"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    std::string error;
    auto o = parseArgs(c.args, error);
    // Ends the test on a mismatch, because the checks after the branch need a parsed result.
    ASSERT_EQ(o.has_value(), c.ok) << joined << error;
    if (!c.ok) {
      EXPECT_EQ(error, c.error) << joined;
      continue;
    }
    EXPECT_EQ(o->writeTags, c.writeTags) << joined;
    EXPECT_EQ(o->skipTagged, c.skipTagged) << joined;
    EXPECT_EQ(o->notation, c.notation) << joined;
  }
}

// A recording of two pieces without a pause: --tracks lists both, with the
// second's start near the join; --timeline marks it; the file's own line follows.
TEST(Program, TracksOfARecordingWithoutPauses) {
  ScratchDir dir;
  const std::string mix = dir.path("mix.wav");
  constexpr int kRate = 22050;
  MusicSpec a;
  a.rate = kRate;
  a.seconds = 45;  // A minor at 128
  // Copying keeps the sample rate equal, which the join needs: samples are appended as they are,
  // without conversion.
  MusicSpec b = a;
  b.seconds = 35;
  b.tonic = 4;  // E major at 100
  b.minor = false;
  b.bpm = 100;
  b.seed = 2;
  MusicParts p = synthMusic(a);
  const MusicParts q = synthMusic(b);
  // Each part is extended by its counterpart, so the second piece starts at the same sample in all
  // four: 45 s times 22050, or 992250.
  for (auto [to, from] : {std::pair{&p.chords, &q.chords},
                          {&p.kick, &q.kick},
                          {&p.hats, &q.hats},
                          {&p.floor, &q.floor}})
    to->insert(to->end(), from->begin(), from->end());
  testing::writeMusic(mix, p, kRate, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1);

  const testing::RunResult text = runAnalyzer({"--tracks", "--timeline", mix});
  EXPECT_EQ(text.status, kExitOk) << text.err;
  const auto out = lines(text.out);
  std::vector<std::string> tracks, marks;
  for (const std::string& l : out) {
    // The two kinds of line are told apart by their wording, since both options write to the same
    // output.
    if (l.find(" track ") != std::string::npos) tracks.push_back(l);
    if (l.find(": new piece ") != std::string::npos) marks.push_back(l);
  }
  ASSERT_EQ(tracks.size(), 2u) << text.out;
  EXPECT_EQ(tracks[0], mix + " track 1 at 0:00.0: Am 8A, 128 BPM");
  // Accepts any start from 0:40 to 0:49, around the true join at 0:45, because the detected border
  // need not fall exactly on it.
  EXPECT_TRUE(tracks[1].starts_with(mix + " track 2 at 0:4")) << tracks[1];
  EXPECT_TRUE(tracks[1].ends_with(": E 12B, 100 BPM")) << tracks[1];
  // Only the change to the second piece is marked; the start of the first is not.
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_TRUE(marks[0].ends_with(" s: new piece 2")) << marks[0];
  EXPECT_TRUE(out.back().starts_with(mix + ": E 12B")) << out.back();

  const testing::RunResult json = runAnalyzer({"--tracks", "--json", mix});
  EXPECT_EQ(json.status, kExitOk) << json.err;
  const auto objects = lines(json.out);
  // One object for each of the two tracks, then one for the whole file.
  ASSERT_EQ(objects.size(), 3u) << json.out;
  auto second = parseJson(objects[1]);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->get("track")->num, 2);
  // Allows 39 to 51 s.
  EXPECT_NEAR(second->get("start")->num, 45.0, 6.0);
  // A track without a key would have null here and no name to read on the next line.
  ASSERT_FALSE(second->get("key")->isNull());
  EXPECT_EQ(second->get("key")->get("name")->str, "E");
  auto last = parseJson(objects[2]);
  ASSERT_TRUE(last);
  // Tests that the member is present, which sets the file's own object apart as the closing one.
  EXPECT_TRUE(last->get("final"));
}

}  // namespace
}  // namespace tavrin
