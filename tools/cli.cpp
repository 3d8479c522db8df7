/*
 * Command line front end: it turns arguments into options, expands files and folders into one
 * list, analyses the list on several threads and prints the results in list order. Control runs
 * from analyzeMain through parseArgs to runAnalyze, where workers draw file indices from an atomic
 * counter, run analyzeAndTag and leave each report in the slot for its index. Only the thread in
 * runAnalyze writes to the two streams while workers run; they reach it through the mutex-guarded
 * Finished and Progress objects. A failed write to the output sets a shared stop flag that ends
 * the workers early. The exit status is worked out from the tally, the walk's problems and the
 * state of the output stream.
 */
#include "tools/cli.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include "tavrin_version.h"
#include "tools/file_analysis.h"
#include "tools/report.h"
#include "tools/tags.h"
#include "tools/walk.h"

namespace tavrin {

namespace {

// Starts each message on stderr and the version text, so lines from a pipeline can be told apart.
constexpr const char* kProgram = "tavrin-analyze";

// The whole string must be a number: from_chars stops at the first character it can't use, so "4x"
// leaves res.ptr short of the end and fails. Empty text, a leading space or plus sign, and a value
// too large for 64 bits fail as well. n may already hold a rejected value such as 0 when this
// returns false, so callers must not use it then.
bool parseJobs(const std::string& s, std::int64_t& n) {
  const char* end = s.data() + s.size();
  auto res = std::from_chars(s.data(), end, n);
  return res.ec == std::errc() && res.ptr == end && n >= 1;
}

// The progress line on a terminal: files done of the total and how many times
// faster than real time the audio goes through.
class Progress {
 public:
  // The clock starts here, so the speed shown is an average over the whole run and not a current
  // rate.
  Progress(std::ostream& err, bool on, std::size_t total)
      : err_(err), on_(on), total_(total), start_(std::chrono::steady_clock::now()) {}

  // Called from the worker threads through AnalyzeOptions::progress, hence the lock; the other
  // methods belong to the one thread that writes to stderr.
  void addAudio(double seconds) {
    std::lock_guard<std::mutex> lk(mu_);
    audio_ += seconds;
  }
  // The speed is audio seconds over elapsed seconds: 600 s of audio after 10 s of running shows as
  // "60x". Until some audio has been counted the speed is left out.
  void show(std::size_t done) {
    if (!on_) return;
    double audio = 0;
    {
      // Copies the sum out under the lock so that workers are not held up by formatting or a slow
      // terminal.
      std::lock_guard<std::mutex> lk(mu_);
      audio = audio_;
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char buf[128];
    if (wall > 0 && audio > 0) {
      std::snprintf(buf, sizeof buf, "%s: %zu/%zu files, %.0fx real time", kProgram, done, total_,
                    audio / wall);
    } else {
      std::snprintf(buf, sizeof buf, "%s: %zu/%zu files", kProgram, done, total_);
    }
    // Carriage return, then the terminal's erase to end of line, so a shorter text leaves nothing
    // of a longer one behind.
    err_ << "\r\033[K" << buf << std::flush;
    shown_ = true;
  }
  // Clears the line so that results and error lines start at the left margin.
  void clear() {
    if (on_ && shown_) err_ << "\r\033[K" << std::flush;
    shown_ = false;
  }

 private:
  std::ostream& err_;
  bool on_;
  std::size_t total_;
  std::chrono::steady_clock::time_point start_;
  // Guards audio_ only. shown_ needs no lock because show and clear run on the same thread.
  std::mutex mu_;
  double audio_ = 0;
  bool shown_ = false;
};

// Results go to out and complaints to err. A failed file still gets its object in JSON mode, so a
// reader of the JSON sees it too; in text mode it appears on stderr alone.
void printReport(const CliOptions& opt, const FileReport& r, std::ostream& out, std::ostream& err) {
  if (!r.error.empty()) {
    err << kProgram << ": " << shownName(r.file) << ": " << r.error << "\n";
    err.flush();
    if (opt.json) out << jsonLine(r) << "\n";
    return;
  }
  if (opt.timeline) {
    for (const TimedReading& e : r.timeline) {
      out << (opt.json ? jsonTimelineLine(r, e) : textTimelineLine(r.file, e)) << "\n";
    }
  }
  if (opt.tracks) {
    // Pieces are numbered from 1 in the output, while the vector counts from 0.
    for (std::size_t i = 0; i < r.pieces.size(); ++i) {
      out << (opt.json ? jsonTrackLine(r.file, i + 1, r.pieces[i])
                       : textTrackLine(r.file, i + 1, r.pieces[i]))
          << "\n";
    }
  }
  // With --json and --timeline together the per-file line is left out, as the output is then one
  // object per estimate. The other three combinations print it.
  if (!opt.json || !opt.timeline) out << (opt.json ? jsonLine(r) : textLine(r)) << "\n";
  if (r.tags && !r.tags->error.empty()) {
    err << kProgram << ": " << shownName(r.file) << ": tags not written: " << r.tags->error << "\n";
    err.flush();
  }
}

// Says why the results could not be written, unless the reader just went away
// (`| head`): like any filter, the program then ends without a word.
void reportWriteFailure(int error, std::ostream& err) {
  // An error of 0 means the stream failed without errno being set; the message below then goes out
  // without a reason.
  if (error == EPIPE) return;
  err << kProgram << ": cannot write the results";
  if (error != 0) err << ": " << std::strerror(error);
  err << "\n";
  err.flush();
}

}  // namespace

// Returns nothing and fills error at the first bad argument. Options and files may be mixed in any
// order, and where an option with a value is repeated the last one wins.
std::optional<CliOptions> parseArgs(std::span<const std::string> args, std::string& error) {
  CliOptions o;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and an empty argument are shorter than two characters and so count as files, not
    // options.
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      o.files.push_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--timeline") {
      o.timeline = true;
    } else if (a == "--tracks") {
      o.tracks = true;
    } else if (a == "--write-tags") {
      o.writeTags = true;
    } else if (a == "--skip-tagged") {
      o.skipTagged = true;
    } else if (a == "--key-notation" || a.starts_with("--key-notation=")) {
      std::string v;
      if (a == "--key-notation") {
        if (i + 1 >= args.size()) {
          error = "--key-notation needs standard or camelot";
          return std::nullopt;
        }
        // The next argument is taken as the value whatever it looks like, so "--key-notation
        // --json" is refused as a bad notation and does not turn JSON on.
        v = args[++i];
      } else {
        // 15 is the length of "--key-notation=", the equals sign included.
        v = a.substr(15);
      }
      if (v == "standard") {
        o.notation = KeyNotation::Standard;
      } else if (v == "camelot") {
        o.notation = KeyNotation::Camelot;
      } else {
        error = "--key-notation needs standard or camelot, not '" + v + "'";
        return std::nullopt;
      }
    } else if (a == "-j" || a == "--jobs" || a.starts_with("--jobs=") ||
               (a.starts_with("-j") && a.size() > 2)) {
      std::string v;
      if (a == "-j" || a == "--jobs") {
        if (i + 1 >= args.size()) {
          error = a + " needs a number";
          return std::nullopt;
        }
        v = args[++i];
      } else {
        // "--jobs=4" and "-j4" both leave "4". "-j=4" leaves "=4", which parseJobs refuses.
        v = a.starts_with("--jobs=") ? a.substr(7) : a.substr(2);
      }
      if (!parseJobs(v, o.jobs)) {
        error = "--jobs needs a whole number of 1 or more, not '" + v + "'";
        return std::nullopt;
      }
    } else {
      error = "unknown option '" + a + "'";
      return std::nullopt;
    }
  }
  // Checked only after the loop, so a bad option is reported even when --help stands before it.
  if (!o.help && !o.version && o.files.empty()) {
    error = "no files given";
    return std::nullopt;
  }
  return o;
}

std::string helpText() {
  return R"help(Usage: tavrin-analyze [options] FILE|FOLDER...

Runs Tavrin's analysis engine over audio files, exactly as the window program
runs it over what the computer plays, and prints for each file:
  key     short name, Camelot code, alternative key, confidence
  tempo   BPM as the window shows it, stable or still settling, confidence
  tuning  A = ... Hz, offset in cents from A = 440 Hz, confidence
each as the engine stands at the end of the file (the final reading), and then
the key and tempo the engine reported for the longest time over the file (the
overall reading). A file too short for a reading says so, e.g.
"no tempo: under 5 s of sound".

Files are decoded with FFmpeg's libraries (WAV, AIFF, FLAC, ALAC and AAC in
M4A, MP3, Ogg Vorbis, Opus, WMA, ...) at 8000 to 768000 Hz; the channels are
averaged to one, as in live capture. A pipe or FIFO (/dev/stdin) is read as a
stream.

A damaged file is analysed from what could be decoded, and its result says so:
"| damaged: heard 4.70 of 20.00 s, 3 bad packets (reason)" at the end of the
text line, "damage" in JSON (null for an intact file).

A folder is searched, with its subfolders, for audio files (by their
extension, in any case: .wav .aif .aiff .flac .m4a .mp3 .ogg .opus .wma ...);
other files are skipped and counted in a summary line on stderr at the end.

Options:
  --write-tags    write each file's overall key and tempo into its tags, where
                  DJ software reads them (ID3v2 TKEY/TBPM, Vorbis INITIALKEY/BPM,
                  MP4 initialkey/tmpo, WMA WM/InitialKey/WM/BeatsPerMinute);
                  nothing else in the file changes. The file is rewritten as a
                  copy that replaces it only once complete. A damaged file is
                  not written.
  --key-notation standard|camelot
                  how the key is written: "Am", "F#", "Ebm" (standard, the
                  default) or "8A" (Camelot)
  --skip-tagged   do not analyse files whose tags already hold a key and a
                  tempo (counted as skipped)
  --json          print one JSON object per line instead of text: one per file,
                  or one per estimate with --timeline (fields: see the README)
  --timeline      print every key/tempo estimate (about two a second) with its
                  time in seconds, and where a new piece was taken to begin;
                  in text, each file's result line follows them
  --tracks        for a long recording (a DJ mix, a gapless album): one line
                  per piece the engine told apart, with its start, key,
                  Camelot code and tempo, before the file's result line
  -j, --jobs N    analyse up to N files at once (default: one per core); the
                  results are printed in the order the files were given
  -h, --help      print this help and exit
  --version       print the version and licence and exit
  --              end of options: every later argument is a file

On a terminal, a progress line on stderr shows the files done and the speed
as a multiple of real time. A file that cannot be analysed gets one line on
stderr ("tavrin-analyze: FILE: reason"), and the other files go on.

Exit status:
  0  every file was analysed, all of it
  1  one or more files could not be read or decoded, their tags could not be
     written, a folder could not be read, or the results could not be written
  2  bad command line
  3  every file was analysed, but one or more were damaged (analysed only from
     what could be decoded)
)help";
}

std::string versionText() {
  // The macros must be string literals, since they are joined to their neighbours at compile time.
  return std::string(kProgram) + " " TAVRIN_VERSION "\n" TAVRIN_VERSION_NOTICE;
}

// Does all the work for one file and may run on several threads at once, so it touches no stream:
// whatever there is to say travels back in the report. r.tags stays unset unless tag writing was
// asked for and the analysis gave no error, and count and printReport rely on that.
FileReport analyzeAndTag(const std::string& file, const CliOptions& opt,
                         const AnalyzeOptions& aopt) {
  if (opt.skipTagged) {
    std::string why;
    const std::optional<TagFields> now = readTagFields(file, why);
    // Both fields must be present. A file with a key but no tempo, or whose tags could not be
    // read, is analysed as usual.
    if (now && !now->key.empty() && !now->bpm.empty()) {
      FileReport r;
      r.file = file;
      r.skippedTagged = true;
      return r;
    }
  }
  FileReport r = analyzeFile(file, aopt);
  if (!opt.writeTags || !r.error.empty()) return r;
  TagWriteResult t;
  // This error counts as a failed tag write, so with --write-tags a damaged file ends the run with
  // kExitFileFailed and not kExitDamaged.
  if (r.damaged) {
    // Readings from part of a file are not written where they would be trusted.
    t.error = "the file is damaged, so its readings come from only part of it";
  } else if (r.overallKey || r.overallBpm) {
    TagWrite w;
    w.key = r.overallKey;
    if (r.overallBpm) w.bpm = r.overallBpm->Value;
    w.notation = opt.notation;
    // Hands over the identity recorded by the analysis along with the readings that came from it.
    w.analysed = r.identity;
    t = writeTags(file, w);
  }
  r.tags = std::move(t);
  return r;
}

namespace {

// Counts for the closing summary.
struct Tally {
  std::size_t analysed = 0, failed = 0, damaged = 0, alreadyTagged = 0;
  std::size_t tagsWritten = 0, tagsUnchanged = 0, tagsFailed = 0, nothingToWrite = 0;
};

// Zero counts are dropped by the helper, but the analysed, written and skipped figures always
// appear. Three good files and one damaged one, with two others passed over, read "4 analysed, 1
// damaged; skipped: 0 already tagged, 2 not audio".
void printSummary(const CliOptions& opt, const Tally& t, std::int64_t notAudio, std::ostream& err) {
  std::string s = std::string(kProgram) + ": " + std::to_string(t.analysed) + " analysed";
  const auto part = [&s](std::size_t n, const char* what) {
    if (n > 0) s += ", " + std::to_string(n) + " " + what;
  };
  part(t.damaged, "damaged");
  part(t.failed, "failed");
  if (opt.writeTags) {
    s += "; tags: " + std::to_string(t.tagsWritten) + " written";
    part(t.tagsUnchanged, "already right");
    part(t.nothingToWrite, "with nothing to write");
    part(t.tagsFailed, "not written");
  }
  s += "; skipped: " + std::to_string(t.alreadyTagged) + " already tagged, " +
       std::to_string(notAudio) + " not audio";
  err << s << "\n";
  err.flush();
}

}  // namespace

namespace {

// The walk, with a progress line while it looks; every problem it met on stderr.
WalkResult findFiles(const CliOptions& opt, std::ostream& err, bool progressOn) {
  bool walkShown = false;
  WalkResult walk = expandArguments(opt.files, [&](std::size_t found) {
    if (!progressOn) return;
    err << "\r\033[K" << kProgram << ": looking for audio files, " << found << " found"
        << std::flush;
    walkShown = true;
  });
  // Erases the progress text before the problems are printed, or the first of them would run on
  // from it.
  if (walkShown) err << "\r\033[K" << std::flush;
  for (const WalkProblem& p : walk.problems)
    err << kProgram << ": " << shownName(p.path) << ": " << p.reason << "\n";
  err.flush();
  return walk;
}

// A file falls into exactly one of already tagged, failed or analysed. Its tag result is then
// sorted by the order of the tests: an error first, then a change, then empty written fields, and
// what remains already held the right values.
void count(Tally& tally, const FileReport& r) {
  if (r.skippedTagged) {
    ++tally.alreadyTagged;
  } else if (!r.error.empty()) {
    ++tally.failed;
  } else {
    ++tally.analysed;
    if (r.damaged) ++tally.damaged;
  }
  if (r.tags) {
    if (!r.tags->error.empty()) {
      ++tally.tagsFailed;
    } else if (r.tags->changed) {
      ++tally.tagsWritten;
    } else if (r.tags->written.key.empty() && r.tags->written.bpm.empty()) {
      ++tally.nothingToWrite;
    } else {
      ++tally.tagsUnchanged;
    }
  }
}

std::string waitingLine(const std::string& file) {
  return std::string(kProgram) + ": " + shownName(file) + ": waiting for data\n";
}

// Where the workers leave their reports, and lines for stderr (a stream nobody
// writes yet), for the thread that owns stderr and stdout.
class Finished {
 public:
  // One slot per file, made up front, so the vector never grows while workers store into it.
  explicit Finished(std::size_t n) : results_(n) {}

  // The slot and the count change under one lock, so the count never runs ahead of the stored
  // reports. The lock is dropped before notifying so that the woken thread can take it at once.
  void put(std::size_t i, FileReport r) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      results_[i] = std::move(r);
      ++done_;
    }
    ready_.notify_all();
  }
  void notice(std::string line) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      notices_.push_back(std::move(line));
    }
    ready_.notify_all();
  }
  std::size_t done() {
    std::lock_guard<std::mutex> lk(mu_);
    return done_;
  }
  // Waits for the report of file i, passing on notices and keeping the progress
  // line up to date meanwhile.
  FileReport take(std::size_t i, Progress& progress, std::ostream& err) {
    for (;;) {
      std::unique_lock<std::mutex> lk(mu_);
      // The 200 ms limit is what keeps the progress line moving while a long file is still being
      // analysed.
      const bool have = ready_.wait_for(lk, std::chrono::milliseconds(200), [&] {
        return results_[i].has_value() || !notices_.empty();
      });
      // Notices go first even if the report is ready, and the loop then looks again. They are
      // swapped out and printed without the lock, so workers can go on storing results while
      // stderr is slow.
      if (!notices_.empty()) {
        std::vector<std::string> said;
        said.swap(notices_);
        lk.unlock();
        progress.clear();
        for (const std::string& s : said) err << s;
        err.flush();
        continue;
      }
      if (have) {
        FileReport r = std::move(*results_[i]);
        // Moving from an optional leaves it engaged, so it is reset explicitly.
        results_[i].reset();
        return r;
      }
      const std::size_t d = done_;
      lk.unlock();
      progress.show(d);
    }
  }

 private:
  std::vector<std::optional<FileReport>> results_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::vector<std::string> notices_;
  std::size_t done_ = 0;
};

}  // namespace

// Returns the exit status. A failed write to out outranks everything else, then come failed files,
// failed tag writes and walk problems, and damage counts last.
int runAnalyze(const CliOptions& opt, std::ostream& out, std::ostream& err, bool progressOn) {
  // The walk first, so that the progress line knows the whole count.
  const WalkResult walk = findFiles(opt, err, progressOn);
  const std::vector<std::string>& files = walk.files;

  const std::size_t n = files.size();
  std::int64_t jobs = opt.jobs;
  // The command line cannot give 0 or less, so such a value means one worker per core.
  // hardware_concurrency may return 0 when it does not know, hence the floor of 1.
  if (jobs <= 0) jobs = std::max<std::int64_t>(1, std::thread::hardware_concurrency());
  // No more workers than files: 3 files on 8 cores start 3. With no files at all no thread starts
  // and the loops below do nothing.
  jobs = std::min<std::int64_t>(jobs, static_cast<std::int64_t>(n));

  Progress progress(err, progressOn, n);
  AnalyzeOptions aopt;
  aopt.timeline = opt.timeline;
  aopt.progress = [&progress](double seconds) { progress.addAudio(seconds); };
  std::atomic<bool> stop{false};
  aopt.stop = &stop;

  Finished finished(n);
  std::atomic<std::size_t> next{0};
  // Each fetch of next hands out an index once, so no two workers share a file or a slot. After a
  // stop the remaining slots stay empty, which is harmless because the printing loop has ended by
  // then.
  auto worker = [&] {
    for (std::size_t i = next++; i < n && !stop; i = next++)
      finished.put(i, analyzeAndTag(files[i], opt, aopt));
  };
  // Set before the first thread starts, because the workers read aopt by reference and without a
  // lock.
  aopt.waiting = [&](const std::string& file) { finished.notice(waitingLine(file)); };
  // Start what workers the system allows; with none (a process limit, too
  // little memory) the files are analysed here, one after the other.
  std::vector<std::thread> threads;
  for (std::int64_t j = 0; j < jobs; ++j) {
    try {
      threads.emplace_back(worker);
    } catch (const std::system_error&) {
      break;
    }
  }
  const bool inline_ = threads.empty();
  if (inline_) {
    // Replacing the callback is sound only because no worker exists here. This thread would be
    // busy analysing and could not collect a notice from Finished, so it prints the line itself.
    aopt.waiting = [&](const std::string& file) {
      progress.clear();
      err << waitingLine(file) << std::flush;
    };
  }

  // Print each file as soon as it and every file before it are done.
  Tally tally;
  int writeError = 0;
  for (std::size_t i = 0; i < n; ++i) {
    FileReport r;
    if (inline_) {
      progress.show(i);
      r = analyzeAndTag(files[i], opt, aopt);
    } else {
      r = finished.take(i, progress, err);
    }
    progress.clear();
    count(tally, r);
    // Clears what the analysis may have left in errno, so that a value found after the flush comes
    // from printing.
    errno = 0;
    if (!r.skippedTagged) printReport(opt, r, out, err);
    // Flushing after each file lets a reader see results at once and brings a failed write to
    // light before the next file.
    out.flush();
    if (!out) {
      writeError = errno;
      stop = true;  // nobody reads the rest: the workers leave their files at the next block
      break;
    }
    // Skipped after the last file, when there is nothing left to wait for.
    if (i + 1 < n) progress.show(finished.done());
  }
  // Must happen before any return: the workers hold references to locals of this function, and
  // destroying a joinable thread ends the program.
  for (auto& t : threads) t.join();
  progress.clear();

  // After a stop the reason is already in writeError, and another flush could only lose it.
  if (!stop) {
    errno = 0;
    out.flush();
    if (!out) writeError = errno;
  }
  if (!out) {
    reportWriteFailure(writeError, err);
    return kExitFileFailed;
  }
  if (walk.anyFolder || opt.writeTags || opt.skipTagged)
    printSummary(opt, tally, walk.skipped, err);
  if (tally.failed > 0 || tally.tagsFailed > 0 || !walk.problems.empty()) return kExitFileFailed;
  return tally.damaged > 0 ? kExitDamaged : kExitOk;
}

// Bad arguments give kExitUsage; help and version are printed without looking at any file, and
// help wins if both are asked for.
int analyzeMain(int argc, char** argv) {
  // A closed output shows as a failed write (EPIPE), handled like any other,
  // instead of killing the process mid-line.
  std::signal(SIGPIPE, SIG_IGN);
  // Past a file size limit a write fails (EFBIG) like on a full disk, instead
  // of the signal killing the process while it writes a copy.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  std::optional<CliOptions> opt = parseArgs(args, error);
  if (!opt) {
    std::cerr << kProgram << ": " << shownName(error) << "\nTry '" << kProgram << " --help'.\n";
    return kExitUsage;
  }
  if (opt->help || opt->version) {
    // Help and version text can meet a full disk or a closed pipe too, so they are flushed and
    // checked like results, with a closed pipe again passed over in silence.
    errno = 0;
    std::cout << (opt->help ? helpText() : versionText()) << std::flush;
    if (std::cout) return kExitOk;
    const int e = errno;
    if (e != EPIPE) {
      std::cerr << kProgram << ": cannot write the " << (opt->help ? "help" : "version")
                << (e != 0 ? std::string(": ") + std::strerror(e) : "") << "\n";
    }
    return kExitFileFailed;
  }
  try {
    // Progress depends on stderr alone, so it still shows when the results are redirected to a
    // file.
    return runAnalyze(*opt, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
  } catch (const std::exception& e) {
    std::cerr << kProgram << ": " << e.what() << "\n";
    return kExitFileFailed;
  }
}

}  // namespace tavrin
