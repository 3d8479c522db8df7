#include "tools/cli.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include "tools/file_analysis.h"
#include "tools/report.h"

namespace tavrin {

namespace {

constexpr const char* kProgram = "tavrin-analyze";

bool parseJobs(const std::string& s, std::int64_t& n) {
  const char* end = s.data() + s.size();
  auto res = std::from_chars(s.data(), end, n);
  return res.ec == std::errc() && res.ptr == end && n >= 1;
}

// The progress line on a terminal: files done of the total and how many times
// faster than real time the audio goes through.
class Progress {
 public:
  Progress(std::ostream& err, bool on, std::size_t total)
      : err_(err), on_(on), total_(total), start_(std::chrono::steady_clock::now()) {}

  void addAudio(double seconds) {
    std::lock_guard<std::mutex> lk(mu_);
    audio_ += seconds;
  }
  void show(std::size_t done) {
    if (!on_) return;
    double audio = 0;
    {
      std::lock_guard<std::mutex> lk(mu_);
      audio = audio_;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char buf[128];
    if (wall > 0 && audio > 0) {
      std::snprintf(buf, sizeof buf, "%s: %zu/%zu files, %.0fx real time", kProgram, done, total_, audio / wall);
    } else {
      std::snprintf(buf, sizeof buf, "%s: %zu/%zu files", kProgram, done, total_);
    }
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
  std::mutex mu_;
  double audio_ = 0;
  bool shown_ = false;
};

void printReport(const CliOptions& opt, const FileReport& r, std::ostream& out, std::ostream& err) {
  if (!r.error.empty()) {
    err << kProgram << ": " << shownName(r.file) << ": " << r.error << "\n";
    err.flush();
    if (opt.json) out << jsonLine(r) << "\n";
    return;
  }
  if (opt.timeline) {
    for (const Reading& e : r.timeline) {
      out << (opt.json ? jsonTimelineLine(r, e) : textTimelineLine(r.file, e)) << "\n";
    }
    if (!opt.json) out << textLine(r) << "\n";
  } else {
    out << (opt.json ? jsonLine(r) : textLine(r)) << "\n";
  }
}

// Says why the results could not be written, unless the reader just went away
// (`| head`): like any filter, the program then ends without a word.
void reportWriteFailure(int error, std::ostream& err) {
  if (error == EPIPE) return;
  err << kProgram << ": cannot write the results";
  if (error != 0) err << ": " << std::strerror(error);
  err << "\n";
  err.flush();
}

}  // namespace

std::optional<CliOptions> parseArgs(std::span<const std::string> args, std::string& error) {
  CliOptions o;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      o.files.push_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--timeline") {
      o.timeline = true;
    } else if (a == "-j" || a == "--jobs" || a.starts_with("--jobs=") || (a.starts_with("-j") && a.size() > 2)) {
      std::string v;
      if (a == "-j" || a == "--jobs") {
        if (i + 1 >= args.size()) {
          error = a + " needs a number";
          return std::nullopt;
        }
        v = args[++i];
      } else {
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
  if (!o.help && o.files.empty()) {
    error = "no files given";
    return std::nullopt;
  }
  return o;
}

std::string helpText() {
  return R"help(Usage: tavrin-analyze [options] FILE...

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
M4A, MP3, Ogg Vorbis, Opus, WMA, ...) at 8000 to 384000 Hz; the channels are
averaged to one, as in live capture. A pipe or FIFO (/dev/stdin) is read as a
stream.

A damaged file is analysed from what could be decoded, and its result says so:
"| damaged: heard 4.70 of 20.00 s, 3 bad packets (reason)" at the end of the
text line, "damage" in JSON (null for an intact file).

Options:
  --json          print one JSON object per line instead of text: one per file,
                  or one per estimate with --timeline (fields: see the README)
  --timeline      print every key/tempo estimate (about two a second) with its
                  time in seconds; in text, each file's result line follows them
  -j, --jobs N    analyse up to N files at once (default: one per core); the
                  results are printed in the order the files were given
  -h, --help      print this help and exit
  --              end of options: every later argument is a file

On a terminal, a progress line on stderr shows the files done and the speed
as a multiple of real time. A file that cannot be analysed gets one line on
stderr ("tavrin-analyze: FILE: reason"), and the other files go on.

Exit status:
  0  every file was analysed, all of it
  1  one or more files could not be read or decoded, or the results could not
     be written
  2  bad command line
  3  every file was analysed, but one or more were damaged (analysed only from
     what could be decoded)
)help";
}

int runAnalyze(const CliOptions& opt, std::ostream& out, std::ostream& err, bool progressOn) {
  const std::size_t n = opt.files.size();
  std::int64_t jobs = opt.jobs;
  if (jobs <= 0) jobs = std::max<std::int64_t>(1, std::thread::hardware_concurrency());
  jobs = std::min<std::int64_t>(jobs, static_cast<std::int64_t>(n));

  Progress progress(err, progressOn, n);
  AnalyzeOptions aopt;
  aopt.timeline = opt.timeline;
  aopt.progress = [&progress](double seconds) { progress.addAudio(seconds); };
  std::atomic<bool> stop{false};
  aopt.stop = &stop;

  std::vector<std::optional<FileReport>> results(n);
  std::mutex mu;
  std::condition_variable ready;
  std::atomic<std::size_t> next{0};
  std::size_t done = 0;

  auto worker = [&] {
    for (std::size_t i = next++; i < n && !stop; i = next++) {
      FileReport r = analyzeFile(opt.files[i], aopt);
      {
        std::lock_guard<std::mutex> lk(mu);
        results[i] = std::move(r);
        ++done;
      }
      ready.notify_all();
    }
  };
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

  // Print each file as soon as it and every file before it are done.
  bool anyFailed = false;
  bool anyDamaged = false;
  int writeError = 0;
  for (std::size_t i = 0; i < n; ++i) {
    FileReport r;
    if (inline_) {
      progress.show(i);
      r = analyzeFile(opt.files[i], aopt);
    } else {
      for (;;) {
        std::unique_lock<std::mutex> lk(mu);
        if (ready.wait_for(lk, std::chrono::milliseconds(200), [&] { return results[i].has_value(); })) {
          r = std::move(*results[i]);
          results[i].reset();
          break;
        }
        const std::size_t d = done;
        lk.unlock();
        progress.show(d);
      }
    }
    progress.clear();
    if (!r.error.empty()) anyFailed = true;
    if (r.damaged) anyDamaged = true;
    errno = 0;
    printReport(opt, r, out, err);
    out.flush();
    if (!out) {
      writeError = errno;
      stop = true;  // nobody reads the rest: the workers leave their files at the next block
      break;
    }
    std::size_t d;
    {
      std::lock_guard<std::mutex> lk(mu);
      d = done;
    }
    if (i + 1 < n) progress.show(d);
  }
  for (auto& t : threads) t.join();
  progress.clear();

  if (!stop) {
    errno = 0;
    out.flush();
    if (!out) writeError = errno;
  }
  if (!out) {
    reportWriteFailure(writeError, err);
    return kExitFileFailed;
  }
  if (anyFailed) return kExitFileFailed;
  return anyDamaged ? kExitDamaged : kExitOk;
}

int analyzeMain(int argc, char** argv) {
  // A closed output shows as a failed write (EPIPE), handled like any other,
  // instead of killing the process mid-line.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  std::optional<CliOptions> opt = parseArgs(args, error);
  if (!opt) {
    std::cerr << kProgram << ": " << shownName(error) << "\nTry '" << kProgram << " --help'.\n";
    return kExitUsage;
  }
  if (opt->help) {
    errno = 0;
    std::cout << helpText() << std::flush;
    if (std::cout) return kExitOk;
    const int e = errno;
    if (e != EPIPE) {
      std::cerr << kProgram << ": cannot write the help" << (e != 0 ? std::string(": ") + std::strerror(e) : "") << "\n";
    }
    return kExitFileFailed;
  }
  try {
    return runAnalyze(*opt, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
  } catch (const std::exception& e) {
    std::cerr << kProgram << ": " << e.what() << "\n";
    return kExitFileFailed;
  }
}

}  // namespace tavrin
