/*
 * Opens an analyzer's internals to tests by holding references, not copies: a read shows the live
 * value and an assignment changes the analyzer itself. The methods forward to single steps, so a
 * test can set state, run one step and look at the result. inside() makes a probe on the spot, and
 * the analyzer must outlive it.
 */
#pragma once
// The analyzer's state between hops, for tests that check a step or the schedule
// from the inside: inside(a).envCount, inside(a).voteTempo(128, 0.9). Production
// code reads an analyzer only through its public interface.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/analyzer.h"

namespace tavrin {

struct AnalyzerProbe {
  explicit AnalyzerProbe(Analyzer& a)
      : a_(a),
        front(a.front),
        sr(a.sr),
        fps(a.fps),
        simd(a.simd),
        fOn(a.fOn),
        fCh(a.fCh),
        bands(a.bands),
        env(a.env),
        envPos(a.envPos),
        envCount(a.envCount),
        prevLog(a.prevLog),
        hist(a.hist),
        sinceHop(a.sinceHop),
        chromaTick(a.chromaTick),
        frameTick(a.frameTick),
        silentHops(a.silentHops),
        tempoVotes(a.tempoVotes),
        tempoRecent(a.tempoRecent),
        tempoWinner(a.tempoWinner),
        Chroma(a.Chroma),
        RMS(a.RMS),
        Key(a.Key),
        BPM(a.BPM),
        SilentSeconds(a.SilentSeconds),
        Generation(a.Generation),
        tuneRe(a.tuneRe),
        tuneIm(a.tuneIm),
        tuneN(a.tuneN),
        HasTuning(a.HasTuning),
        TuningCents(a.TuningCents),
        TuningConf(a.TuningConf),
        hopCount(a.hopCount),
        estimateCount(a.estimateCount),
        followPieces(a.followPieces),
        watch(a.watch),
        backlog(a.backlog),
        freshOn(a.freshOn),
        freshStartHop(a.freshStartHop),
        freshNovelty(a.freshNovelty),
        keyBefore(a.keyBefore),
        bpmBefore(a.bpmBefore),
        chromaBefore(a.chromaBefore),
        quickChromaSteps(a.quickChromaSteps),
        oldBeatEstimates(a.oldBeatEstimates),
        oldBeatBpm(a.oldBeatBpm) {}

  void onsetFrame() { a_.onsetFrame(); }
  void chromaFrame() { a_.chromaFrame(); }
  void foldChroma(const ChromaPeaks& pk) { a_.foldChroma(pk); }
  void estimateTempo() { a_.estimateTempo(); }
  void estimateKey() { a_.estimateKey(); }
  // Needs no envelope behind the candidate, so bpm may be a value estimateTempo never hands over;
  // 400, say, enters tempoRecent but no bin of tempoVotes.
  void voteTempo(double bpm, double conf) { a_.voteTempo(bpm, conf); }
  bool recentAgree(double& h) const { return a_.recentAgree(h); }
  void feedHops(std::span<const float> x) { a_.feedHops(x); }
  // The fresh analysis running beside a stream's analyzer, and its judgement.
  Analyzer& fresh() { return *a_.fresh; }
  void judgeFresh() { a_.judgeFresh(); }
  void startFresh(std::int64_t backHops, double novelty) { a_.startFresh(backHops, novelty); }

 private:
  Analyzer& a_;

 public:
  Decimator& front;
  double& sr;
  double& fps;
  Simd& simd;
  Fft& fOn;
  Fft& fCh;
  std::vector<Band>& bands;
  // A ring: envPos is the slot of the next write and envCount the number of values held. With 10
  // slots, envPos 4 and envCount 6, the oldest value is in slot 8.
  std::vector<float>& env;
  std::int64_t& envPos;
  std::int64_t& envCount;
  std::vector<float>& prevLog;
  History& hist;
  std::int64_t& sinceHop;
  std::int64_t& chromaTick;
  std::int64_t& frameTick;
  std::int64_t& silentHops;
  // Indexed by whole BPM, with a candidate split between its neighbours: 120.3 at weight 0.27 adds
  // 0.189 to bin 120 and 0.081 to bin 121.
  std::vector<double>& tempoVotes;
  std::vector<TempoEst>& tempoRecent;
  std::int64_t& tempoWinner;
  std::array<double, 12>& Chroma;
  float& RMS;
  std::optional<KeyResult>& Key;
  std::optional<BPMResult>& BPM;
  double& SilentSeconds;
  std::int64_t& Generation;
  double& tuneRe;
  double& tuneIm;
  double& tuneN;
  bool& HasTuning;
  double& TuningCents;
  double& TuningConf;
  std::int64_t& hopCount;
  std::int64_t& estimateCount;
  bool& followPieces;
  PieceWatch& watch;
  std::vector<float>& backlog;
  bool& freshOn;
  std::int64_t& freshStartHop;
  double& freshNovelty;
  std::optional<KeyResult>& keyBefore;
  std::optional<BPMResult>& bpmBefore;
  std::array<double, 12>& chromaBefore;
  std::int64_t& quickChromaSteps;
  std::int64_t& oldBeatEstimates;
  double& oldBeatBpm;
};

// A test reads or sets the state of an analyzer it owns; const only in name.
inline AnalyzerProbe inside(const Analyzer& a) {
  // Writing through the cast is defined only if the analyzer itself was not declared const. The
  // probe is a temporary, yet a pointer or loop taken through its references outlasts it, because
  // they name the analyzer's own members.
  return AnalyzerProbe(const_cast<Analyzer&>(a));
}

}  // namespace tavrin
