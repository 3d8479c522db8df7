#pragma once
// The analysis engine: one Analyzer per capture stream, fed mono f32 samples at the
// device rate. It keeps the newest 8192 samples, cuts the stream into hops of 512
// and, on a fixed hop schedule, runs the onset step (every hop), the chroma step
// (every 8th hop) and tempo then key estimation (every int(fps × 0.5) hops).
//
// The owner feeds it, resets it and takes its Reading; the state between hops
// is its own. The steps that are computations on
// data (the level of a hop and the onset flux of a spectrum, the chroma peaks
// of a spectrum, tempo from an envelope, key from a chroma vector, the
// agreement of recent candidates) are free functions in their own
// headers, so they can be called, and tested, with their inputs alone; the
// analyzer's steps compose them.
// One thread only (the capture thread); no locks. Nothing on the per-hop path
// allocates: buffers are sized at construction and zeroed in place by reset.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/chroma.h"
#include "analysis/constants.h"
#include "analysis/decimator.h"
#include "analysis/fft.h"
#include "analysis/key.h"
#include "analysis/onset.h"
#include "analysis/piece_watch.h"
#include "analysis/results.h"
#include "analysis/tempo.h"
#include "analysis/tempo_vote.h"

namespace tavrin {

// The newest 8192 samples, oldest first, as one plain array in time order (both
// transforms read their last n samples straight from it). It lives in a larger
// buffer and slides forward as samples arrive; only when the buffer's end is
// reached are the 8192 samples moved back to its start, about once every 48 hops
// instead of once per packet.
class History {
 public:
  static constexpr auto kSize = static_cast<std::size_t>(kHistorySize);
  using value_type = float;
  using iterator = float*;
  using const_iterator = const float*;

  History() : buf_(kSize * 4, 0.0f) {}

  // Drops the oldest x.size() samples (at most kSize) and appends x.
  void push(std::span<const float> x);
  void clear();

  std::size_t size() const { return kSize; }
  float* data() { return buf_.data() + start_; }
  const float* data() const { return buf_.data() + start_; }
  float* begin() { return data(); }
  float* end() { return data() + kSize; }
  const float* begin() const { return data(); }
  const float* end() const { return data() + kSize; }
  float& operator[](std::size_t i) { return data()[i]; }
  float operator[](std::size_t i) const { return data()[i]; }
  operator std::span<const float>() const { return {data(), kSize}; }
  friend bool operator==(const History& a, const History& b) {
    return std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  std::vector<float> buf_;
  std::size_t start_ = 0;
};

// Owns one T on the heap and copies it along with itself: an Analyzer holds the
// fresh analysis that may replace it this way, made once at creation.
template <class T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(const Boxed& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Boxed& operator=(const Boxed& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(Boxed&&) noexcept = default;
  ~Boxed() = default;

  void emplace(T v) { p_ = std::make_unique<T>(std::move(v)); }
  explicit operator bool() const { return p_ != nullptr; }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

// Rates the engine is built for: every real playback device lies in this range.
inline constexpr double kMinRate = 8000.0;
inline constexpr double kMaxRate = 768000.0;

// What the engine reports, as the window and the file analyser show it: the
// latest key and tempo estimates, the pitch-class energy, the level of the latest
// hop, the length of the current silence, the tuning, and how many times the
// analysis has started afresh (1 right after creation).
struct Reading {
  std::optional<KeyResult> Key;
  std::optional<BPMResult> BPM;
  std::array<double, 12> Chroma{};
  float RMS = 0;
  double SilentSeconds = 0;
  bool HasTuning = false;
  double TuningCents = 0;
  double TuningConf = 0;
  std::int64_t Generation = 0;
  friend bool operator==(const Reading&, const Reading&) = default;
};

class Analyzer {
 public:
  // An engine for samples at `rate` Hz (kMinRate … kEngineMaxRate), with nothing
  // in front of it and no watch for new pieces. Every vector level gives the same
  // results; tests pick each one the processor can run.
  explicit Analyzer(double rate, Simd simd = bestSimd());

  // The analyzer for a stream at a device's or a file's own rate, as the live
  // program and the file analyser both use it: it also follows a new piece
  // beginning without a pause; above kEngineMaxRate the stream is low-passed and
  // decimated by decimationFactor(rate) before the engine, which then works (and
  // counts its hops, seconds and tempo) at rate / factor.
  static Analyzer forStream(double rate);

  // The analysis a stream at `rate` goes on with after `old`'s stream ended.
  // The same rate: `old` itself. Another rate: a new stream analyzer that stands
  // where the old one stood for the window, with the same results and the same
  // silence. The old stream ended after a long silence, so the next sound would
  // have made the old one start afresh anyway; the carried key or tempo make the
  // new one do the same.
  static Analyzer carryOn(Analyzer&& old, double rate);

  // Takes samples at the stream's rate: through the front stage, if there is
  // one, then into the hop schedule.
  void feed(std::span<const float> x);
  // Counts `hops` more hops of silence without feeding them (a computer waking
  // from sleep). Only after a silence longer than the history (8192 samples) and
  // the half second between key estimates: then it is exactly as if they had
  // been fed as zeros.
  void skipSilence(std::int64_t hops);
  // Forgets the analysis. Runs inside feed when music returns after a long
  // silence, so it zeroes in place and allocates nothing. Level and silence
  // state survive.
  void reset();

  Reading reading() const;

  // The rates: the stream's, the engine's (after the front stage), and hops per
  // second at the engine's rate.
  double streamRate() const { return sr * static_cast<double>(front.factor()); }
  double engineRate() const { return sr; }
  double hopsPerSecond() const { return fps; }
  // Stream samples per engine sample: 1, or the front stage's factor.
  std::int64_t decimation() const { return front.factor(); }

  // Where the schedule stands: hops since creation, hops since the latest key
  // and tempo estimate, samples of the hop under way, the onset envelope's
  // length in hops of sound, and the silent hops in a row up to now.
  std::int64_t hops() const { return hopCount; }
  std::int64_t hopsSinceEstimate() const { return frameTick; }
  std::int64_t samplesIntoHop() const { return sinceHop; }
  std::int64_t envelopeHops() const { return envCount; }
  std::int64_t silentHopsNow() const { return silentHops; }
  // The onset envelope, oldest first, as the tempo estimate reads it.
  void envelope(std::vector<double>& out) const;

  // New pieces taken to begin (after a long silence, or found without one), and
  // the hop (of hops()) where the current one began.
  std::int64_t pieces() const { return pieceCount; }
  std::int64_t pieceStart() const { return pieceStartHop; }
  // The watch for a new piece, and whether a fresh analysis runs beside this one.
  const PieceWatch& pieceWatch() const { return watch; }
  bool freshRunning() const { return freshOn; }
  // Samples kept to feed a fresh analysis its start again, and to replay a new
  // piece from its located start at a take-over.
  std::size_t backlogSize() const { return backlog.size(); }

 private:
  // Tests look at the steps and the state between them.
  friend struct AnalyzerProbe;
  Analyzer() = default;

  // --- fixed at creation ---
  Decimator front;              // high-rate streams only: low-pass and decimate first
  std::vector<float> frontOut;  // its output for one piece of a block
  double sr = 0;                // sample rate the engine works at, Hz (after the front stage)
  double fps = 0;               // hops per second, sr / 512
  Simd simd = Simd::Plain;      // vector level of the transforms and the tempo sums
  Fft fOn;                      // 2048-point transform, onset path
  Fft fCh;                      // 8192-point transform, chroma path
  std::vector<Band> bands;      // onset bands of fOn's spectrum

  // --- onset envelope and schedule ---
  std::vector<float> env;  // ring, int(12 × fps) entries
  std::int64_t envPos = 0;
  std::int64_t envCount = 0;
  std::vector<float> prevLog;  // one per band
  History hist;                // 8192 newest samples, oldest first
  std::int64_t sinceHop = 0;
  std::int64_t chromaTick = 0;
  std::int64_t frameTick = 0;
  std::int64_t silentHops = 0;

  // --- tempo voting ---
  std::vector<double> tempoVotes;     // kVoteBins bins, one per whole BPM
  std::vector<TempoEst> tempoRecent;  // newest last, at most kRecentMax
  std::int64_t tempoWinner = 0;
  std::int64_t candidateEstimate = 0;  // estimateCount of the latest tempo candidate

  // --- results (reading() hands them out under their documented names) ---
  std::array<double, 12> Chroma{};
  float RMS = 0;
  std::optional<KeyResult> Key;
  std::optional<BPMResult> BPM;
  double SilentSeconds = 0;
  std::int64_t Generation = 0;

  // --- tuning ---
  double tuneRe = 0;
  double tuneIm = 0;
  double tuneN = 0;
  bool HasTuning = false;
  double TuningCents = 0;
  double TuningConf = 0;

  // --- counters that outlive a reset ---
  std::int64_t hopCount = 0;       // hops since creation
  std::int64_t estimateCount = 0;  // tempo-and-key estimates since creation
  std::int64_t pieceCount = 0;     // see pieces()
  std::int64_t pieceStartHop = 0;  // see pieceStart()

  // --- a new piece without a pause (the stream's own analyzer only) ---
  // A suspicion from `watch` (or a short gap) starts `fresh`, a second analysis
  // from the suspected start, fed the same samples; it replaces this one's
  // analysis once it has a reading of its own that disagrees with the reading
  // from before the start, and is dropped quietly otherwise.
  bool followPieces = false;
  PieceWatch watch;
  std::vector<float> backlog;  // ring of the newest samples, to feed `fresh` its start again
  std::int64_t backlogPos = 0;
  std::int64_t backlogHops = 0;  // hops the backlog holds (its size is a whole number of hops)
  std::vector<float> hopLevels;  // ring beside it: each hop's band levels (kOnsetBands a hop)
  std::vector<std::uint8_t> hopSounded;  // and whether it sounded, at hop % backlogHops
  std::vector<double> locateSums;        // scratch of locateStart: running sums of band levels
  Boxed<Analyzer> fresh;
  Boxed<Analyzer> replay;  // the new piece heard again from its located start, at a take-over
  bool freshOn = false;
  std::int64_t freshStartHop = 0;
  std::int64_t freshJudged = 0;       // fresh's estimateCount when last judged
  std::int64_t freshDisagreeing = 0;  // its estimates in a row that disagreed with the old reading
  std::int64_t freshNearDisagreeing = 0;  // the same on the looser chroma match alone
  double freshNovelty = 0;  // how strong the suspicion that started it was (0 after a gap)
  std::int64_t quickChromaSteps = 0;  // chroma steps left on the short time constant (fresh only)
  // Estimates left in which a tempo candidate on the metre of oldBeatBpm (the
  // tempo shown before the suspicion that started a fresh analysis: its beat
  // may still sound) is not voted; 0 but in a fresh analysis's first seconds.
  std::int64_t oldBeatEstimates = 0;
  double oldBeatBpm = 0;
  std::int64_t quietBefore = 0;  // silent hops just before this hop, when it sounded
  std::optional<KeyResult> keyBefore;
  std::optional<BPMResult> bpmBefore;
  std::array<double, 12> chromaBefore{};

  // --- scratch of estimateTempo, sized once so the estimate allocates nothing ---
  std::vector<double> tx;     // the envelope ring laid out oldest first
  TempoScratch tempoScratch;  // the estimate's working arrays

  // The hop schedule on samples at the engine's rate `sr`.
  void feedHops(std::span<const float> x);

  // Steps run by the hop schedule; each works on the analyzer's state. Those
  // that are a computation on data call it with that data: onsetFrame is
  // hopLevel and onsetFlux on the newest hop and its spectrum, chromaFrame is
  // chromaPeaks on the chroma spectrum folded in by foldChroma, estimateTempo is
  // tempoFromEnvelope on the envelope ring, estimateKey is keyFromChroma on
  // Chroma, recentAgree is recentAgreement on tempoRecent.
  void onsetFrame();
  void chromaFrame();
  // chromaFrame's second half: decays Chroma and the tuning sums and adds the
  // peaks of one step; peaks that sum to nothing change nothing.
  void foldChroma(const ChromaPeaks& pk);
  void estimateTempo();
  void estimateKey();
  void voteTempo(double bpm, double conf);
  // Whether the last 8 candidates agree within 1 BPM of their mean; h receives it.
  bool recentAgree(double& h) const;

  // Following a new piece, run once a hop after the hop's steps: summarise,
  // suspect, start, judge and adopt or drop the fresh analysis.
  void followPiece();
  // Starts the fresh analysis `backHops` hops back, feeding it those hops again;
  // `novelty` is the suspicion's strength (0 for a gap).
  void startFresh(std::int64_t backHops, double novelty);
  // The fresh analysis's tempo as evidence: shown and stable, or its last few candidates agreeing.
  std::optional<double> settlingTempo() const;
  void judgeFresh();
  // The hop near `guess` where the band levels before and after differ most,
  // among the hops the backlog still holds; `guess` if none can be compared.
  std::int64_t locateStart(std::int64_t guess);
  // Hears the backlog again from hop `from` up to now through `replay` with the
  // usual settings, and gives the fresh analysis its notes (chroma, tuning and
  // key): those a fresh start at `from` would show, unless that start still
  // reads the old key where the fresh analysis reads another. The fresh analysis
  // keeps its beat, on which it was judged.
  void replayFresh(std::int64_t from);
  // The fresh analysis becomes this one's (the two exchange their analysis).
  void adoptFresh();
  void dropFresh();
  void keepBacklog(std::span<const float> x);
  // Feeds `into` the newest `hops` hops of the backlog (at most all it holds), oldest first.
  void feedBacklog(Analyzer& into, std::int64_t hops) const;
};

}  // namespace tavrin
