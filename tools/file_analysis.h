#pragma once
// One audio file through one fresh Analyzer, fed in 10 ms blocks at the file's own
// rate as the capture thread feeds packets (a file above 48 kHz is decimated by
// the analyzer's front stage, as a device would be; times stay in seconds). Keeps the engine's
// state at the end (the final reading), the key and tempo it reported for the longest time (the
// overall reading) and, on request, every key/tempo estimate with its time.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/analyzer.h"
#include "tools/sound_file.h"
#include "tools/tags.h"

namespace tavrin {

struct Tuning {
  double cents = 0;  // offset from A = 440 Hz, −50 … +50
  double conf = 0;
};

// What the engine reported at one moment.
struct TimedReading {
  double t = 0;  // seconds of the file up to the hop that made the estimate
  std::optional<KeyResult> key;
  std::optional<BPMResult> bpm;
  std::optional<Tuning> tuning;
  // Set on a mark in the timeline rather than an estimate: the engine took a
  // new piece (this number, counted from 1) to begin at t.
  std::int64_t newPiece = 0;
};

// One piece of a recording as the engine told them apart (after a long silence,
// or without one): where it began and the key and tempo reported for the
// longest time while it played.
struct Piece {
  double start = 0;  // seconds
  std::optional<KeyResult> key;
  std::optional<BPMResult> bpm;
};

struct FileReport {
  std::string file;
  std::string error;  // why the file could not be analysed; empty when it was
  // The file as the analysis opened it; a tag write checks it is still that one.
  std::optional<FileIdentity> identity;
  std::int64_t sampleRate = 0;
  std::int64_t channels = 0;
  double seconds = 0;  // decoded frames / sampleRate
  // Damage: the length the container states (< 0 when it states none), what
  // went wrong while decoding, and whether the file counts as damaged: audio
  // was lost, so the readings come from only part of it.
  double announcedSeconds = -1;
  DecodeTrouble trouble;
  bool damaged = false;
  TimedReading final;  // the engine's state after the last block
  std::optional<KeyResult> overallKey;
  std::optional<BPMResult> overallBpm;
  // Why a final reading is missing ("no tempo: under 5 s of sound"); empty when present.
  std::string noKey, noBpm, noTuning;
  std::vector<TimedReading> timeline;  // one entry per estimate, when asked for
  std::vector<Piece> pieces;           // at least one, from 0 s
  // With --skip-tagged: the file already carried a key and a tempo and was not analysed.
  bool skippedTagged = false;
  // With --write-tags: what became of the file's tags.
  std::optional<TagWriteResult> tags;
};

// Sums, per distinct reading, how long the engine reported it: a reading counts
// from the estimate that produced it to the next estimate (or the end). Keys are
// told apart by tonic and mode, tempi by their reported value; the record kept
// for each is the latest one with that identity.
class ReadingTally {
 public:
  void note(std::int64_t at, const std::optional<KeyResult>& key,
            const std::optional<BPMResult>& bpm);
  void finish(std::int64_t end);
  // The longest-reported key and tempo; of equal spans the one reported first.
  std::optional<KeyResult> key() const;
  std::optional<BPMResult> bpm() const;

 private:
  struct KeySpan {
    KeyResult latest;
    std::int64_t length = 0;
  };
  struct BpmSpan {
    BPMResult latest;
    std::int64_t length = 0;
  };
  void credit(std::int64_t until);
  std::vector<KeySpan> keys_;
  std::vector<BpmSpan> bpms_;
  std::optional<std::size_t> curKey_, curBpm_;
  std::int64_t since_ = 0;
};

// Feeds one analyzer block by block and watches its estimates.
class EngineRun {
 public:
  EngineRun(double rate, bool keepTimeline);
  void feed(std::span<const float> block);
  // Fills the readings of `r` (final, overall, reasons, timeline, seconds).
  void finish(FileReport& r);
  const Analyzer& analyzer() const { return a_; }

 private:
  Analyzer a_;
  bool keepTimeline_;
  std::int64_t fedIn_ = 0;  // samples of the file fed since the start
  std::int64_t fed_ = 0;    // samples the engine has had (fewer when decimated)
  bool estimatedSinceReset_ = false;
  bool tempoGateSinceReset_ = false;  // an estimate ran with 5 s of sound behind it
  ReadingTally tally_;
  std::vector<TimedReading> timeline_;
  // The piece playing now: its start (engine samples) and its own tally.
  std::int64_t pieces_ = 0;
  std::int64_t pieceStart_ = 0;
  ReadingTally pieceTally_;
  std::vector<Piece> done_;
};

// Whether a file that decoded to `heard` seconds lost audio it states it has.
// Lossy codecs may end a frame short of the stated length (46 ms for WMA), so
// a shortfall counts past 0.1 s and 0.1 % of the length.
bool heardLessThanAnnounced(double heard, double announced);

struct AnalyzeOptions {
  bool timeline = false;
  // When set and true, the file is abandoned at the next block (error "stopped").
  const std::atomic<bool>* stop = nullptr;
  // Called now and then with the seconds of audio analysed since the last call.
  std::function<void(double)> progress;
  // Called once, with the name, when a pipe, FIFO or terminal gave nothing for a second.
  std::function<void(const std::string&)> waiting;
};

// Decodes and analyses one file. Failures come back in FileReport::error.
FileReport analyzeFile(const std::string& path, const AnalyzeOptions& opt);

}  // namespace tavrin
