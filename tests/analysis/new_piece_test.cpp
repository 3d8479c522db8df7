// A new piece that begins without a pause: the watch's novelty, and the stream
// analyzer on joins of synthesised pieces (a cut, a short gap, crossfades, a
// breakdown inside one piece, a crossfade into a piece without a beat).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/chroma.h"
#include "analysis/piece_watch.h"
#include "analysis/support/analyzer_probe.h"
#include "analysis/tempo_vote.h"
#include "testmusic/synth.h"

namespace tavrin {
namespace {

// ---------------------------------------------------------------- the watch

SecondSummary second(double level, std::size_t pitchClass, double wobble = 0.0) {
  SecondSummary s;
  for (std::size_t b = 0; b < s.levels.size(); ++b)
    s.levels[b] = level + ((b % 2) != 0 ? wobble : -wobble);
  s.chroma[pitchClass] = 0.6;
  s.chroma[(pitchClass + 4) % 12] = 0.2;
  s.chroma[(pitchClass + 7) % 12] = 0.2;
  s.soundHops = 80;
  s.chromaSteps = 10;
  return s;
}

TEST(PieceNovelty, MeasuresChangesOfSoundAndNotes) {
  struct Case {
    const char* what;
    SecondSummary before, after;
    double minTimbre, maxTimbre, minChroma, maxChroma;
  };
  const SecondSummary quiet = second(1.0, 0, 0.05);
  SecondSummary noNotes = second(1.0, 0, 0.05);
  noNotes.chroma = {};
  noNotes.chromaSteps = 0;
  const Case cases[] = {
      {"the same music", quiet, quiet, 0.0, 1e-9, 0.0, 1e-9},
      // Levels 1 nat up against a wobble of 0.05 per second: 20 wobbles.
      {"louder, other instruments", quiet, second(2.0, 0, 0.05), 15.0, 25.0, 0.0, 1e-9},
      {"other notes, same sound", quiet, second(1.0, 6, 0.05), 0.0, 1e-9, 0.3, 2.0},
      {"no notes on one side", quiet, noNotes, 0.0, 1e-9, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    const std::vector<SecondSummary> before(static_cast<std::size_t>(kPieceBeforeSeconds),
                                            c.before);
    const std::vector<SecondSummary> after(static_cast<std::size_t>(kPieceAfterSeconds), c.after);
    const Novelty n = pieceNovelty(before, after);
    EXPECT_GE(n.timbre, c.minTimbre) << c.what;
    EXPECT_LE(n.timbre, c.maxTimbre) << c.what;
    EXPECT_GE(n.chroma, c.minChroma) << c.what;
    EXPECT_LE(n.chroma, c.maxChroma) << c.what;
  }
}

TEST(PieceWatch, JudgesOnlyWholeWindowsOfSoundingSeconds) {
  PieceWatch w;
  w.setup(10.0);  // 10 hops a second
  const std::vector<float> levels(kOnsetBands, 1.0f);
  const auto secondOf = [&](bool sounding) {
    bool judged = false;
    for (int h = 0; h < 10; ++h) {
      w.hop(sounding, levels);
      judged = judged || w.judged();
    }
    return judged;
  };
  const std::int64_t window = kPieceBeforeSeconds + kPieceAfterSeconds;
  for (std::int64_t s = 1; s < window; ++s) EXPECT_FALSE(secondOf(true)) << s;
  EXPECT_TRUE(secondOf(true));
  EXPECT_NEAR(w.latest().timbre, 0.0, 1e-9);
  // A silent second (a gap) starts the run again.
  EXPECT_FALSE(secondOf(false));
  for (std::int64_t s = 1; s < window; ++s) EXPECT_FALSE(secondOf(true)) << s;
  EXPECT_TRUE(secondOf(true));
}

// ---------------------------------------------------------------- the engine

constexpr double kRate = 22050;  // low enough to keep the runs short

std::vector<float> piece(std::int64_t tonic, bool minor, double bpm, double seconds,
                         std::uint32_t seed, bool beat = true) {
  MusicSpec m;
  m.rate = kRate;
  m.seconds = seconds;
  m.bpm = bpm;
  m.tonic = tonic;
  m.minor = minor;
  m.seed = seed;
  MusicParts p = synthMusic(m);
  if (!beat) {
    std::fill(p.kick.begin(), p.kick.end(), 0.0f);
    std::fill(p.hats.begin(), p.hats.end(), 0.0f);
  }
  return mixDown(p);
}

std::vector<float> join(const std::vector<float>& a, const std::vector<float>& b, double gap,
                        std::size_t& bStart) {
  return joinPieces(a, b, kRate, gap, bStart);
}

void feed(Analyzer& a, std::span<const float> x) {
  const auto block = static_cast<std::size_t>(kRate / 100);  // 10 ms, as capture feeds
  for (std::size_t pos = 0; pos < x.size(); pos += block)
    a.feed(x.subspan(pos, std::min(block, x.size() - pos)));
}

// New pieces found without a silence (each silence reset counts one too).
std::int64_t piecesWithoutPause(const Analyzer& a) {
  return a.pieces() - (a.reading().Generation - 1);
}

struct JoinCase {
  const char* name;
  double gap;
};

class NewPiece : public ::testing::TestWithParam<JoinCase> {};

TEST_P(NewPiece, ShowsTheNewPiecesKeyAndTempoWithinSeconds) {
  const JoinCase& c = GetParam();
  const auto a = piece(9, true, 128, 45, 1);   // A minor at 128
  const auto b = piece(4, false, 100, 40, 2);  // E major at 100
  std::size_t bStart = 0;
  const auto x = join(a, b, c.gap, bStart);
  // Up to 15 s into B.
  const std::size_t upTo = bStart + static_cast<std::size_t>(15 * kRate);

  Analyzer follows = Analyzer::forStream(kRate);
  feed(follows, std::span<const float>(x).first(upTo));
  ASSERT_TRUE(follows.reading().Key && follows.reading().BPM) << c.name;
  EXPECT_EQ(follows.reading().Key->Tonic, 4) << c.name;
  EXPECT_FALSE(follows.reading().Key->Minor) << c.name;
  EXPECT_EQ(follows.reading().BPM->Value, 100) << c.name;
  EXPECT_EQ(piecesWithoutPause(follows), 1) << c.name;
  // Taken to begin near the join (a crossfade's middle counts).
  const double start = static_cast<double>(follows.pieceStart() * kHop) / kRate;
  const double join = static_cast<double>(bStart) / kRate;
  EXPECT_NEAR(start, join, 6.0) << c.name;

  // Without following, the old tempo is still shown for B, and as stable.
  Analyzer plain = Analyzer(kRate);
  feed(plain, std::span<const float>(x).first(upTo));
  ASSERT_TRUE(plain.reading().BPM);
  EXPECT_EQ(plain.reading().BPM->Value, 128) << c.name;
  EXPECT_TRUE(plain.reading().BPM->Stable) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Joins, NewPiece,
                         ::testing::Values(JoinCase{"cut", 0.0}, JoinCase{"1 s gap", 1.0},
                                           JoinCase{"4 s crossfade", -4.0},
                                           JoinCase{"8 s crossfade", -8.0}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           std::replace_if(
                               n.begin(), n.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                           return n;
                         });

// Seconds from `from` until the analyzer, fed x in 10 ms blocks, first shows
// `bpm`; negative if it never does.
double secondsUntilTempo(Analyzer a, const std::vector<float>& x, std::size_t from, double bpm) {
  const auto block = static_cast<std::size_t>(kRate / 100);
  for (std::size_t pos = 0; pos < x.size(); pos += block) {
    a.feed(std::span<const float>(x).subspan(pos, std::min(block, x.size() - pos)));
    const auto shown = a.reading().BPM;
    if (pos >= from && shown && shown->Value == bpm)
      return static_cast<double>(pos + block - from) / kRate;
  }
  return -1;
}

// The fresh analysis takes over on its first steady tempo, before the vote
// calls it stable: after a short gap (where it starts right on B) B's tempo is
// shown about as soon as after a pause.
TEST(NewPiece, ShowsTheNewTempoAboutAsSoonAsAfterAPause) {
  const auto a = piece(9, true, 128, 45, 1);
  const auto b = piece(4, false, 100, 20, 2);
  // B alone from its first sample, as after a pause.
  const double pause = secondsUntilTempo(Analyzer::forStream(kRate), b, 0, 100);
  ASSERT_GT(pause, 0);
  for (const double gap : {0.5, 1.5}) {
    std::size_t bStart = 0;
    const auto x = join(a, b, gap, bStart);
    const double lag = secondsUntilTempo(Analyzer::forStream(kRate), x, bStart, 100);
    EXPECT_GT(lag, 0) << gap;
    EXPECT_LE(lag, pause + 1.5) << gap << " s gap; after a pause " << pause << " s";
  }
}

// In a crossfade the fresh analysis may begin while the old beat still sounds:
// here the watch suspects right at the fade's start. For its first seconds the
// fresh analysis votes no tempo on the old beat's metre, so B's own tempo is
// shown within 4 s of a pause's lag; with the old beat's votes (the rule off
// for this fresh analysis) an 8 s fade holds it longer.
TEST(NewPiece, ShowsTheNewTempoSoonWhenTheOldBeatStillSounds) {
  const auto a = piece(9, true, 128, 45, 1);
  const auto b = piece(4, false, 100, 30, 2);
  const double pause = secondsUntilTempo(Analyzer::forStream(kRate), b, 0, 100);
  ASSERT_GT(pause, 0);
  struct Case {
    double fade;
    bool sooner;  // than with the old beat's votes
  };
  for (const Case c : {Case{4.0, false}, Case{8.0, true}}) {
    std::size_t bStart = 0;
    const auto x = join(a, b, -c.fade, bStart);
    const std::vector<float> rest(x.begin() + static_cast<std::ptrdiff_t>(bStart), x.end());
    double lag[2] = {};
    for (const bool oldVotes : {false, true}) {
      Analyzer follows = Analyzer::forStream(kRate);
      feed(follows, std::span<const float>(x).first(bStart));
      inside(follows).startFresh(1, 1.0);
      EXPECT_GT(inside(inside(follows).fresh()).oldBeatEstimates, 0) << c.fade;
      EXPECT_EQ(inside(inside(follows).fresh()).oldBeatBpm, 128) << c.fade;
      if (oldVotes) inside(inside(follows).fresh()).oldBeatEstimates = 0;
      lag[oldVotes ? 1 : 0] = secondsUntilTempo(std::move(follows), rest, 0, 100);
    }
    EXPECT_GT(lag[0], 0) << c.fade;
    EXPECT_LE(lag[0], pause + 4.0) << c.fade << " s crossfade; after a pause " << pause << " s";
    if (c.sooner)
      EXPECT_LT(lag[0], lag[1]) << c.fade;
    else
      EXPECT_LE(lag[0], lag[1]) << c.fade;
  }
}

// The old beat's candidates are left out while oldBeatEstimates lasts: the
// old tempo, its half and 2:3 and 3:2 of it; a tempo on no level of it is
// voted as ever.
TEST(NewPiece, AFreshAnalysisVotesNoCandidateOnTheOldMetreAtFirst) {
  struct Case {
    const char* what;
    double old;
    bool left;
  };
  const Case cases[] = {
      {"the same tempo", 128, true},      {"its half", 64, true},
      {"3:2 of it", 128.0 / 1.5, true},   {"2:3 of it", 192, true},
      {"a tempo of its own", 100, false}, {"5:4 of it", 160, false},
  };
  const auto x = piece(9, true, 128, 20, 1);
  Analyzer plain(kRate);
  feed(plain, x);
  ASSERT_TRUE(plain.reading().BPM);
  ASSERT_EQ(plain.reading().BPM->Value, 128);
  constexpr std::int64_t kLeft = 100;  // longer than the 20 s fed (about 40 estimates)
  for (const Case& c : cases) {
    Analyzer a(kRate);
    inside(a).oldBeatBpm = c.old;
    inside(a).oldBeatEstimates = kLeft;
    feed(a, x);
    EXPECT_EQ(inside(a).oldBeatEstimates, kLeft - inside(plain).estimateCount) << c.what;
    if (c.left) {
      EXPECT_FALSE(a.reading().BPM && sameMetre(a.reading().BPM->Value, c.old)) << c.what;
    } else {
      EXPECT_EQ(a.reading().BPM, plain.reading().BPM) << c.what;
    }
  }
  // Once they have run out, the old metre is voted again.
  Analyzer a(kRate);
  inside(a).oldBeatBpm = 128;
  inside(a).oldBeatEstimates = 10;
  feed(a, x);
  feed(a, piece(9, true, 128, 20, 3));
  EXPECT_EQ(inside(a).oldBeatEstimates, 0);
  ASSERT_TRUE(a.reading().BPM);
  EXPECT_EQ(a.reading().BPM->Value, 128);
}

// A tempo 3:4 of the old one may be the same beat felt in threes: it counts
// only where the notes differ clearly too (another key far from the old), not
// on the old key's relative.
TEST(NewPiece, ATempoInThreesNeedsOtherNotes) {
  struct Case {
    const char* what;
    std::int64_t tonic;
    bool minor;
    bool taken;
  };
  const Case cases[] = {
      {"the relative major", 0, false, false},
      {"a key a tritone away", 3, false, true},
  };
  const auto a = piece(9, true, 128, 45, 1);
  for (const Case& c : cases) {
    std::size_t bStart = 0;
    const auto x = join(a, piece(c.tonic, c.minor, 96, 30, 2), 0.0, bStart);
    Analyzer follows = Analyzer::forStream(kRate);
    feed(follows, x);
    EXPECT_EQ(piecesWithoutPause(follows), c.taken ? 1 : 0) << c.what;
  }
}

// For its first seconds a fresh analysis's chroma decays on the short time
// constant, then on the usual one; without quick steps (every analysis but a
// fresh one) only on the usual one.
TEST(NewPiece, AFreshAnalysisForgetsItsFirstSecondsSooner) {
  ChromaPeaks before;
  before.frame[0] = 1;
  before.S = 1;
  ChromaPeaks after;
  after.frame[7] = 1;
  after.S = 1;
  const double step = static_cast<double>(kChromaEveryHops * kHop) / kRate;
  constexpr std::int64_t kSteps = 30;
  for (const std::int64_t quick : {std::int64_t{0}, std::int64_t{12}}) {
    Analyzer a(kRate);
    inside(a).foldChroma(before);
    inside(a).quickChromaSteps = quick;
    for (std::int64_t i = 0; i < kSteps; ++i) inside(a).foldChroma(after);
    EXPECT_EQ(inside(a).quickChromaSteps, 0) << quick;
    const double left =
        std::exp(-step * (static_cast<double>(quick) / kFreshChromaDecaySeconds +
                          static_cast<double>(kSteps - quick) / kChromaDecaySeconds));
    EXPECT_NEAR(a.reading().Chroma[0], left, 1e-12) << quick;
  }
}

// Within one piece nothing changes: a breakdown without drums, a crossfade into
// more of the same piece. The analysis is then exactly the one without
// following, bit for bit.
TEST(NewPiece, OnePieceIsReadExactlyAsWithoutFollowing) {
  struct Case {
    const char* what;
    std::vector<float> x;
  };
  std::size_t at = 0;
  std::vector<Case> cases;
  {
    // 40 s of the piece, 20 s of its chords alone, 30 s of the piece again.
    auto x = piece(9, true, 128, 40, 1);
    const auto chords = piece(9, true, 128, 20, 3, false);
    const auto again = piece(9, true, 128, 30, 4);
    x.insert(x.end(), chords.begin(), chords.end());
    x.insert(x.end(), again.begin(), again.end());
    cases.push_back({"a breakdown without drums", std::move(x)});
  }
  cases.push_back({"a long crossfade into the same key and tempo",
                   join(piece(9, true, 128, 45, 1), piece(9, true, 128, 45, 5), -8.0, at)});

  for (const Case& c : cases) {
    Analyzer follows = Analyzer::forStream(kRate);
    Analyzer plain = Analyzer(kRate);
    feed(follows, c.x);
    feed(plain, c.x);
    EXPECT_EQ(follows.pieces(), 0) << c.what;
    EXPECT_EQ(follows.reading().Key, plain.reading().Key) << c.what;
    EXPECT_EQ(follows.reading().BPM, plain.reading().BPM) << c.what;
    EXPECT_EQ(follows.reading().Chroma, plain.reading().Chroma) << c.what;
    EXPECT_EQ(follows.reading().TuningCents, plain.reading().TuningCents) << c.what;
    EXPECT_EQ(inside(follows).env, inside(plain).env) << c.what;
  }
}

// A new piece without a beat (chords alone, as a pad or an ambient outro): the
// old tempo is not left on show as stable. Once the old beat has stopped, the
// new key is shown with no tempo, as a fresh start on the pad would show it.
TEST(NewPiece, APieceWithoutABeatShowsItsKeyAndNoTempo) {
  const auto a = piece(9, true, 128, 45, 1);            // A minor at 128
  const auto pad = piece(4, false, 100, 40, 2, false);  // E major chords, no beat
  for (const double gap : {0.0, -4.0}) {
    std::size_t bStart = 0;
    const auto x = join(a, pad, gap, bStart);
    Analyzer follows = Analyzer::forStream(kRate);
    const auto block = static_cast<std::size_t>(kRate / 100);
    double shown = -1;  // seconds into the pad until its key shows with no tempo
    for (std::size_t pos = 0; pos < x.size(); pos += block) {
      follows.feed(std::span<const float>(x).subspan(pos, std::min(block, x.size() - pos)));
      const Reading r = follows.reading();
      if (pos >= bStart && shown < 0 && !r.BPM && r.Key && r.Key->Tonic == 4 && !r.Key->Minor)
        shown = static_cast<double>(pos - bStart) / kRate;
    }
    EXPECT_EQ(piecesWithoutPause(follows), 1) << gap;
    EXPECT_GT(shown, 0) << gap;
    EXPECT_LT(shown, 30) << gap;
    const Reading r = follows.reading();
    EXPECT_FALSE(r.BPM) << gap;
    ASSERT_TRUE(r.Key) << gap;
    EXPECT_EQ(r.Key->Tonic, 4) << gap;

    // Without following, A's tempo stays on show, stable, over the pad.
    Analyzer plain = Analyzer(kRate);
    feed(plain, x);
    ASSERT_TRUE(plain.reading().BPM) << gap;
    EXPECT_EQ(plain.reading().BPM->Value, 128) << gap;
    EXPECT_TRUE(plain.reading().BPM->Stable) << gap;
  }
}

// At a take-over the new piece is heard again from its start, located hop by
// hop: what the window shows of its notes (chroma and tuning) is then exactly
// what an analysis started right there shows, and stays so.
TEST(NewPiece, ShowsTheNotesOfAFreshStartAtTheLocatedStart) {
  struct Case {
    const char* what;
    double gap;
    double within;  // seconds between the located start and B's first sample
  };
  const Case cases[] = {
      // The synthesised pieces share their instruments, so the levels move
      // as much at B's own next part as at the cut.
      {"cut", 0.0, 3.0},
      {"1 s gap", 1.0, 0.1},
      {"4 s crossfade", -4.0, 8.0},
  };
  const auto a = piece(9, true, 128, 45, 1);   // A minor at 128
  const auto b = piece(4, false, 100, 40, 2);  // E major at 100
  for (const Case& c : cases) {
    std::size_t bStart = 0;
    const auto x = join(a, b, c.gap, bStart);
    Analyzer follows = Analyzer::forStream(kRate);
    const auto block = static_cast<std::size_t>(kRate / 100);
    std::size_t pos = 0;
    for (; pos < x.size() && piecesWithoutPause(follows) == 0; pos += block)
      follows.feed(std::span<const float>(x).subspan(pos, std::min(block, x.size() - pos)));
    ASSERT_EQ(piecesWithoutPause(follows), 1) << c.what;
    const std::size_t from = static_cast<std::size_t>(follows.pieceStart() * kHop);
    EXPECT_NEAR(static_cast<double>(from) / kRate, static_cast<double>(bStart) / kRate, c.within)
        << c.what;
    // 5 s more of B, past the take-over.
    const std::size_t upTo = std::min(x.size(), pos + static_cast<std::size_t>(5 * kRate));
    feed(follows, std::span<const float>(x).subspan(pos, upTo - pos));
    Analyzer there(kRate);
    feed(there, std::span<const float>(x).subspan(from, upTo - from));
    EXPECT_EQ(follows.reading().Chroma, there.reading().Chroma) << c.what;
    EXPECT_EQ(follows.reading().HasTuning, there.reading().HasTuning) << c.what;
    EXPECT_EQ(follows.reading().TuningCents, there.reading().TuningCents) << c.what;
    ASSERT_TRUE(follows.reading().Key) << c.what;
    EXPECT_EQ(follows.reading().Key->Tonic, 4) << c.what;
  }
}

// From a start located inside a crossfade the replay may still hear the old
// piece and read its key; the take-over was judged on another key, so the fresh
// analysis's notes stand then (the start moves all the same).
TEST(NewPiece, AReplayReadingTheOldKeyLeavesTheFreshNotes) {
  const std::array<double, 12> other = {0.1, 0.9, 0.1, 0.7, 0.1, 0.1, 1.0, 0.1, 0.6, 0.1, 0.8, 0.2};
  struct Case {
    bool minor;  // the old key: the backlog's A minor, or A major
    int shownTonic;
    bool shownMinor;
  };
  const Case cases[] = {{true, 1, false}, {false, 9, true}};
  for (const Case& c : cases) {
    Analyzer a = Analyzer::forStream(kRate);
    feed(a, piece(9, true, 128, 20, 1));  // the backlog holds A minor only
    AnalyzerProbe in = inside(a);
    ASSERT_FALSE(in.freshOn);
    in.keyBefore = KeyResult{9, c.minor};
    in.bpmBefore = BPMResult{128, true};
    in.chromaBefore = a.reading().Chroma;
    in.freshOn = true;
    in.freshNovelty = 2.0;
    in.freshStartHop = in.hopCount - static_cast<std::int64_t>(10 * in.fps);
    AnalyzerProbe f = inside(in.fresh());
    f.Chroma = other;
    f.Key = KeyResult{1, false};  // C# major
    f.BPM = BPMResult{100, true};
    for (std::int64_t e = 0; e < kFreshDisagreeEstimates; ++e) {
      ++f.estimateCount;
      in.judgeFresh();
    }
    ASSERT_EQ(a.pieces(), 1) << c.minor;
    ASSERT_TRUE(a.reading().Key) << c.minor;
    EXPECT_EQ(a.reading().Key->Tonic, c.shownTonic) << c.minor;
    EXPECT_EQ(a.reading().Key->Minor, c.shownMinor) << c.minor;
    EXPECT_EQ(a.reading().Chroma == other, c.minor) << c.minor;
  }
}

// Once a tempo clearly of its own arrives, the estimates before it that read
// another key on notes near the old ones (correlating 0.9-0.97) count towards
// the 2 s of another key: the take-over comes with the tempo, not 2 s later.
TEST(NewPiece, NearNotesBeforeAClearTempoCount) {
  Analyzer a = Analyzer::forStream(kRate);
  AnalyzerProbe in = inside(a);
  const std::array<double, 12> old = {1.0, 0.1, 0.5, 0.1, 0.8, 0.6, 0.1, 0.9, 0.1, 0.5, 0.1, 0.4};
  std::array<double, 12> near = old;
  near[2] = 0.8;
  near[5] = 0.3;
  near[11] = 0.7;
  const double match = pearson(near, old);
  ASSERT_GT(match, kFreshChromaMatch);
  ASSERT_LT(match, kFreshChromaNear);
  in.keyBefore = KeyResult{0, false};
  in.bpmBefore = BPMResult{128, true};
  in.chromaBefore = old;
  in.freshOn = true;
  in.freshNovelty = 2.0;
  AnalyzerProbe f = inside(in.fresh());
  f.Chroma = near;
  f.Key = KeyResult{7, false};
  // Estimates of another key on near notes, with no tempo yet: nothing taken.
  for (std::int64_t e = 0; e < kFreshDisagreeEstimates; ++e) {
    ++f.estimateCount;
    in.judgeFresh();
    EXPECT_EQ(a.pieces(), 0) << e;
  }
  // Then a stable tempo of its own (100 against 128): taken over at once.
  f.BPM = BPMResult{100, true};
  ++f.estimateCount;
  in.judgeFresh();
  EXPECT_EQ(a.pieces(), 1);
  ASSERT_TRUE(a.reading().BPM);
  EXPECT_EQ(a.reading().BPM->Value, 100);
}

// Notes blended from old towards other until they correlate `match` with old.
std::array<double, 12> notesMatching(const std::array<double, 12>& old,
                                     const std::array<double, 12>& other, double match) {
  double lo = 0.0;
  double hi = 1.0;
  std::array<double, 12> v{};
  for (int i = 0; i < 60; ++i) {
    const double w = (lo + hi) / 2;
    for (std::size_t k = 0; k < 12; ++k) v[k] = (1 - w) * old[k] + w * other[k];
    (pearson(v, old) > match ? lo : hi) = w;
  }
  return v;
}

// A fresh tempo 3:4 of the old one (126 after 170.7, 1.6 % off 3:4), or 5:8 of
// it (80 after 128: 5:4 of its half), on another key: taken where the notes
// differ as much as two pieces' do, not where they are as close as a part of
// the same song read on another grouping of its pulse.
TEST(NewPiece, ATempoOnAnotherGroupingTakesOverOnlyOnNotesOfAnotherPiece) {
  const std::array<double, 12> old = {1.0, 0.1, 0.5, 0.1, 0.8, 0.6, 0.1, 0.9, 0.1, 0.5, 0.1, 0.4};
  const std::array<double, 12> other = {0.1, 0.9, 0.1, 0.7, 0.1, 0.1, 1.0, 0.1, 0.6, 0.1, 0.8, 0.2};
  struct Case {
    double before;
    double fresh;
    double match;
    bool taken;
  };
  const Case cases[] = {
      {170.7, 126, 0.45, true}, {170.7, 126, 0.55, true}, {170.7, 126, 0.68, false},
      {170.7, 126, 0.8, false}, {128, 80, 0.55, true},    {128, 80, 0.8, false},
      {80, 128, 0.8, false},
  };
  for (const Case& c : cases) {
    Analyzer a = Analyzer::forStream(kRate);
    AnalyzerProbe in = inside(a);
    in.keyBefore = KeyResult{9, true};
    in.bpmBefore = BPMResult{c.before, true};
    in.chromaBefore = old;
    in.freshOn = true;
    in.freshNovelty = 2.0;
    AnalyzerProbe f = inside(in.fresh());
    f.Chroma = notesMatching(old, other, c.match);
    ASSERT_NEAR(pearson(f.Chroma, old), c.match, 1e-6);
    f.Key = KeyResult{0, false};
    f.BPM = BPMResult{c.fresh, true};
    for (std::int64_t e = 0; e < kFreshDisagreeEstimates; ++e) {
      ++f.estimateCount;
      in.judgeFresh();
    }
    EXPECT_EQ(a.pieces(), c.taken ? 1 : 0)
        << c.fresh << " after " << c.before << " on notes correlating " << c.match;
    if (c.taken) {
      ASSERT_TRUE(a.reading().BPM) << c.match;
      EXPECT_EQ(a.reading().BPM->Value, c.fresh) << c.match;
    }
  }
}

// A Reset (the user's, or a long silence) forgets a fresh analysis with the rest.
TEST(NewPiece, ResetDropsTheFreshAnalysis) {
  std::size_t bStart = 0;
  const auto x = join(piece(9, true, 128, 45, 1), piece(4, false, 100, 40, 2), 0.0, bStart);
  Analyzer a = Analyzer::forStream(kRate);
  // Fed until a fresh analysis runs, not yet sure of itself.
  const auto block = static_cast<std::size_t>(kRate / 100);
  std::size_t pos = 0;
  for (; pos < x.size() && !inside(a).freshOn; pos += block)
    a.feed(std::span<const float>(x).subspan(pos, std::min(block, x.size() - pos)));
  ASSERT_TRUE(inside(a).freshOn);
  EXPECT_GE(pos, bStart);
  a.reset();
  EXPECT_FALSE(inside(a).freshOn);
  feed(a, piece(4, false, 100, 3, 6));
  EXPECT_FALSE(inside(a).freshOn);
  EXPECT_EQ(a.pieces(), 0);
}

}  // namespace
}  // namespace tavrin
