#pragma once
// Watching for a new piece of music that begins without a pause (a gapless
// album, a crossfading playlist, a DJ mix). Once a second the music heard is
// summarised: the mean onset-band levels of its sounding hops and its mean
// chroma step. Where the last kPieceAfterSeconds are unlike the
// kPieceBeforeSeconds before them — in what the music is played with and how
// loud, or in what notes it is made of — a new piece is suspected. A suspicion
// only starts a fresh analysis beside the running one (Analyzer); whether the
// reading changes is that analysis's own evidence.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/constants.h"

namespace tavrin {

// One second of music, summarised.
struct SecondSummary {
  std::array<double, kOnsetBands> levels{};  // mean band level of its sounding hops, nats
  std::array<double, 12> chroma{};           // mean of its chroma steps, each summing to 1
  std::int64_t soundHops = 0;                // hops louder than silence
  std::int64_t chromaSteps = 0;              // chroma steps with peaks
};

// How unlike `after` is to `before`, two windows of consecutive seconds.
struct Novelty {
  // The distance between the windows' mean band levels over the seconds'
  // spread about their own window's mean (RMS over bands): a new piece moves
  // the levels by several times the wobble of one piece.
  double timbre = 0;
  // 1 − the correlation of the two windows' mean chroma (0 alike, 2 opposite).
  double chroma = 0;
};

Novelty pieceNovelty(std::span<const SecondSummary> before, std::span<const SecondSummary> after);

class PieceWatch {
 public:
  // Sized for a stream of `fps` hops a second; nothing allocates afterwards.
  void setup(double fps);
  // Forgets what was heard: the next suspicion needs a full pair of windows.
  void clear();

  // Per hop: whether it sounded, and the band levels of the onset step.
  void hop(bool sounding, std::span<const float> levels);
  // Per chroma step with peaks: its pitch-class sums and their total.
  void chromaStep(const std::array<double, 12>& frame, double total);

  // Whether the hop just given completed a second whose windows could be
  // compared: kPieceBeforeSeconds + kPieceAfterSeconds seconds in a row, each
  // mostly sounding. Then `latest` is their novelty.
  bool judged() const { return judged_; }
  const Novelty& latest() const { return latest_; }
  std::int64_t hopsPerSecond() const { return secondHops_; }
  // How much louder the newest second was than the one `seconds` before it:
  // the change of the mean band level, nats; nullopt unless both lie in the
  // current run of sounding seconds (at most the two windows' length back).
  std::optional<double> levelRise(std::int64_t seconds) const;

 private:
  std::int64_t secondHops_ = 1;
  std::int64_t hopsIn_ = 0;
  bool judged_ = false;
  Novelty latest_;
  SecondSummary cur_;
  std::vector<SecondSummary> ring_;  // the last kPieceBeforeSeconds + kPieceAfterSeconds
  std::int64_t newest_ = 0;
  std::int64_t filled_ = 0;                    // seconds in a row with sound, up to the ring's size
  std::vector<SecondSummary> before_, after_;  // the two windows in time order

  void endSecond();
};

}  // namespace tavrin
