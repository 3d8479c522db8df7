// Real songs, not synthesised tones: Debian's packaged MIDI songs
// (openttd-openmsx) rendered with fluidsynth and fluid-soundfont-gm
// (tests/tools/render_songs.sh, a fixture of this test). One song followed into
// the next without a pause is read as the next one about as soon as after a
// pause; a whole song, with its breakdowns, passages and quiet ending, is never
// taken for two and reads exactly as without following new pieces.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analyzer.h"
#include "testmusic/songs.h"
#include "testmusic/synth.h"

namespace tavrin {
namespace {

// A rendered song by name (the fixture renders them into TAVRIN_SONGS).
Song song(const std::string& name) {
  const char* dir = std::getenv("TAVRIN_SONGS");
  if (!dir) {
    ADD_FAILURE() << "TAVRIN_SONGS is not set (ctest sets it; its fixture renders the songs)";
    return {};
  }
  const std::string path = std::string(dir) + "/" + name + ".wav";
  std::string why;
  auto s = readSong(path, why);
  if (!s) {
    ADD_FAILURE() << path << ": " << why;
    return {};
  }
  return std::move(*s);
}

// Seconds from `from` until the shown reading matches and stays so to the end;
// infinity if the last estimate does not.
template <class Match>
double lag(const FileReport& r, double from, Match match) {
  const double l = lagUntil(r, from, match);
  return l < 0 ? INFINITY : l;
}

struct Lags {
  double key = INFINITY, bpm = INFINITY;
  double pieceStart = NAN;  // where the new piece was taken to begin, from B's first sample
};

Lags join(const std::vector<float>& a, const std::vector<float>& b, double rate, double gap,
          const FileReport& bAlone) {
  std::size_t bStart = 0;
  const FileReport r = runSamples(joinPieces(a, b, rate, gap, bStart), rate);
  const double from = static_cast<double>(bStart) / rate;
  const KeyResult& key = *bAlone.final.key;
  const double bpm = bAlone.final.bpm->Value;
  Lags l;
  l.key = lag(r, from, [&](const TimedReading& e) {
    return e.key && e.key->Tonic == key.Tonic && e.key->Minor == key.Minor;
  });
  l.bpm = lag(r, from,
              [&](const TimedReading& e) { return e.bpm && std::fabs(e.bpm->Value - bpm) <= 1; });
  if (r.pieces.size() > 1) l.pieceStart = r.pieces.back().start - from;
  return l;
}

// Pairs of songs in other keys and at other tempos, joined by a cut, short gaps
// and a 4 s crossfade; beside them the same pair after a 3 s pause, where a fresh
// start reads B. Without following new pieces the old song's reading held the
// window for 33-40 s after such joins.
TEST(Songs, TheNextSongIsReadAboutAsSoonAsAfterAPause) {
  struct Pair {
    const char* a;
    const char* b;
  };
  const Pair pairs[] = {{"run_for_your_life", "say_what_redfarn"},
                        {"5432gone_redfarn", "boogi_marabi_redfarn"},
                        {"ultimate_run", "wood_whistles"}};
  struct Join {
    const char* name;
    double gap;    // seconds of silence; < 0 a crossfade of -gap seconds
    double slack;  // seconds it may lag behind the pause
  };
  const Join joins[] = {{"a cut", 0.0, 3.0},
                        {"0.5 s of silence", 0.5, 3.0},
                        {"1.5 s of silence", 1.5, 3.0},
                        {"a 4 s crossfade", -4.0, 6.0}};
  for (const Pair& p : pairs) {
    const Song sa = song(p.a);
    const Song sb = song(p.b);
    const auto a = songClip(sa, 60);
    const auto b = songClip(sb, 60);
    ASSERT_EQ(a.size(), static_cast<std::size_t>(60 * sa.rate)) << p.a;
    ASSERT_EQ(b.size(), static_cast<std::size_t>(60 * sb.rate)) << p.b;
    ASSERT_EQ(sa.rate, sb.rate);
    const FileReport bAlone = runSamples(b, sb.rate);
    const FileReport aAlone = runSamples(a, sa.rate);
    ASSERT_TRUE(bAlone.final.key && bAlone.final.bpm && aAlone.final.key && aAlone.final.bpm);
    // The pair differs in both, or the test would prove nothing.
    ASSERT_FALSE(aAlone.final.key->Tonic == bAlone.final.key->Tonic &&
                 aAlone.final.key->Minor == bAlone.final.key->Minor);
    ASSERT_GT(std::fabs(aAlone.final.bpm->Value - bAlone.final.bpm->Value), 1.0);

    const Lags pause = join(a, b, sa.rate, 3.0, bAlone);
    ASSERT_LT(pause.key, 30.0) << p.b;
    ASSERT_LT(pause.bpm, 10.0) << p.b;
    for (const Join& j : joins) {
      const std::string what = std::string(p.a) + " -> " + p.b + ", " + j.name;
      const Lags l = join(a, b, sa.rate, j.gap, bAlone);
      EXPECT_LE(l.key, pause.key + j.slack) << what << " (after the pause " << pause.key << " s)";
      EXPECT_LE(l.bpm, pause.bpm + j.slack) << what << " (after the pause " << pause.bpm << " s)";
      // Marked where B begins: a cut or a gap right there, a crossfade within it.
      EXPECT_LE(std::fabs(l.pieceStart), j.gap < 0 ? -j.gap + 1.0 : 1.0) << what;
    }
  }
}

// Whole songs with what a song does inside itself: a passage in another key
// felt in threes (careless_perc_redfarn), an outro without a beat
// (the_hobo_redfarn), key changes and breakdowns (be_sharp_bw_redfarn), slowly
// decaying endings (relax_song, tttheme2); and a song crossfaded over 8 s into its
// own later part (same key, same tempo). None is taken for two pieces, and every
// reading is exactly what the engine shows without following new pieces.
TEST(Songs, OneSongIsReadExactlyAsWithoutFollowing) {
  struct Case {
    std::string what;
    double rate;
    std::vector<float> x;
  };
  std::vector<Case> cases;
  for (const char* name : {"careless_perc_redfarn", "the_hobo_redfarn", "be_sharp_bw_redfarn",
                           "relax_song", "tttheme2"}) {
    Song s = song(name);
    ASSERT_GT(s.x.size(), static_cast<std::size_t>(60 * s.rate)) << name;
    cases.push_back({name, s.rate, std::move(s.x)});
  }
  {
    // The first song, read above, into its own part from 70 s.
    const Case& c = cases.front();
    ASSERT_GT(c.x.size(), static_cast<std::size_t>(150 * c.rate));
    const std::vector<float> a(c.x.begin(), c.x.begin() + static_cast<std::ptrdiff_t>(60 * c.rate));
    const std::vector<float> b(c.x.begin() + static_cast<std::ptrdiff_t>(70 * c.rate),
                               c.x.begin() + static_cast<std::ptrdiff_t>(150 * c.rate));
    std::size_t at = 0;
    cases.push_back({c.what + " crossfaded over 8 s into its own part from 70 s", c.rate,
                     joinPieces(a, b, c.rate, -8.0, at)});
  }
  for (const Case& c : cases) {
    Analyzer follows = Analyzer::forStream(c.rate);
    Analyzer plain(c.rate);
    const auto n = static_cast<std::size_t>(c.rate / 100);
    std::int64_t differ = 0;
    for (std::size_t i = 0; i < c.x.size(); i += n) {
      const std::span<const float> block(c.x.data() + i, std::min(n, c.x.size() - i));
      follows.feed(block);
      plain.feed(block);
      const Reading& f = follows.reading();
      const Reading& p = plain.reading();
      if (f.Key != p.Key || f.BPM != p.BPM || f.Chroma != p.Chroma ||
          f.TuningCents != p.TuningCents)
        ++differ;
    }
    EXPECT_EQ(follows.pieces(), follows.reading().Generation - 1)
        << c.what << ": a new piece found";
    EXPECT_EQ(differ, 0) << c.what << ": blocks whose reading differs";
    EXPECT_TRUE(plain.reading().Key && plain.reading().BPM) << c.what;
  }
}

}  // namespace
}  // namespace tavrin
