// How fast the reading follows a new piece that begins without a pause, and how
// often one piece is taken for two. Songs are read whole (any format
// tavrin-analyze reads), cut to their first 60 s, and joined in pairs A then B
// in six ways: a cut, 0.5 s and 1.5 s of silence, 4 s and 8 s crossfades, and
// 3 s of silence (a fresh start after a pause, the reference). Each join is run
// through the same engine tavrin-analyze runs (10 ms blocks, every estimate kept),
// and the lag is the time from B's first sample until the reading equals what B
// alone reads at its end, and stays so (a tempo within 1 BPM).
//
//   new_piece_bench joins SONG...     lags per join type over up to 24 pairs that
//                                     differ in key and tempo; also a long
//                                     crossfade of a piece into itself
//   new_piece_bench singles SONG...   new pieces found inside each whole song
//   new_piece_bench trace SONG...     the novelty of every second (calibration)
//   new_piece_bench cost SONG...      engine time per second of audio, following
//                                     new pieces or not (medians of 5)
//   new_piece_bench pair GAP A B      every estimate of one join from 5 s before B
//                                     (GAP as above: < 0 a crossfade of -GAP s)
//
// bench/new_piece_bench.sh renders Debian's packaged MIDI songs and runs it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analyzer.h"
#include "testmusic/songs.h"
#include "testmusic/synth.h"

namespace tavrin {
namespace {

std::optional<Song> readOrSay(const std::string& path) {
  std::string why;
  auto s = readSong(path, why);
  if (!s) std::fprintf(stderr, "%s: %s\n", path.c_str(), why.c_str());
  return s;
}

bool sameKey(const std::optional<KeyResult>& a, const std::optional<KeyResult>& b) {
  return a && b && a->Tonic == b->Tonic && a->Minor == b->Minor;
}
bool sameBpm(const std::optional<BPMResult>& a, const std::optional<BPMResult>& b) {
  return a && b && std::fabs(a->Value - b->Value) <= 1.0;
}

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

std::vector<Song> readAll(int argc, char** argv) {
  std::vector<Song> songs;
  for (int i = 2; i < argc; ++i)
    if (auto s = readOrSay(argv[i])) songs.push_back(std::move(*s));
  return songs;
}

int joins(const std::vector<Song>& songs) {
  constexpr double kClip = 60.0;
  struct Clip {
    const Song* song;
    std::vector<float> x;
    FileReport alone;
  };
  std::vector<Clip> clips;
  for (const Song& s : songs) {
    if (!clips.empty() && s.rate != clips.front().song->rate) continue;
    auto x = songClip(s, kClip);
    FileReport alone = runSamples(x, s.rate);
    if (alone.final.key && alone.final.bpm) clips.push_back({&s, std::move(x), std::move(alone)});
  }
  // Pairs that differ in both key and tempo, spread over the list.
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t k = 1; k < clips.size() && pairs.size() < 24; ++k)
    for (std::size_t i = 0; i + k < clips.size() && pairs.size() < 24; i += 3) {
      const Clip& a = clips[i];
      const Clip& b = clips[i + k];
      if (!sameKey(a.alone.final.key, b.alone.final.key) &&
          !sameBpm(a.alone.final.bpm, b.alone.final.bpm))
        pairs.emplace_back(i, i + k);
    }
  std::printf("%zu clips of %.0f s, %zu pairs differing in key and tempo\n", clips.size(), kClip,
              pairs.size());

  struct Kind {
    const char* name;
    double gap;
    std::vector<double> key{}, bpm{};
    int keyNever = 0, bpmNever = 0;
    std::vector<double> keyEach{}, bpmEach{};  // per pair, in order; < 0 never right
  };
  std::vector<Kind> kinds = {{"cut", 0.0},          {"0.5 s gap", 0.5},    {"1.5 s gap", 1.5},
                             {"4 s crossfade", -4}, {"8 s crossfade", -8}, {"3 s pause", 3.0}};
  for (const auto& [i, j] : pairs) {
    const Clip& a = clips[i];
    const Clip& b = clips[j];
    std::printf("%-24s -> %-24s %5.1f>%5.1f", a.song->name.c_str(), b.song->name.c_str(),
                a.alone.final.bpm->Value, b.alone.final.bpm->Value);
    for (Kind& kd : kinds) {
      std::size_t bStart = 0;
      const auto x = joinPieces(a.x, b.x, a.song->rate, kd.gap, bStart);
      const FileReport r = runSamples(x, a.song->rate);
      const double from = static_cast<double>(bStart) / a.song->rate;
      const double kl = lagUntil(
          r, from, [&](const TimedReading& e) { return sameKey(e.key, b.alone.final.key); });
      const double bl = lagUntil(
          r, from, [&](const TimedReading& e) { return sameBpm(e.bpm, b.alone.final.bpm); });
      kd.keyEach.push_back(kl);
      kd.bpmEach.push_back(bl);
      if (kl < 0)
        ++kd.keyNever;
      else
        kd.key.push_back(kl);
      if (bl < 0)
        ++kd.bpmNever;
      else
        kd.bpm.push_back(bl);
      // Where the first new piece after A's body was taken to begin, against B's first sample.
      double taken = NAN;
      for (std::size_t q = 1; q < r.pieces.size() && std::isnan(taken); ++q)
        if (r.pieces[q].start > from - 10.0) taken = r.pieces[q].start - from;
      std::printf(" | %5.1f %5.1f %5.1f", kl, bl, taken);
    }
    std::printf("\n");
  }
  std::printf("\n%-16s %10s %10s %10s %10s %8s %8s\n", "join", "key med", "key worst", "bpm med",
              "bpm worst", "key no", "bpm no");
  for (const Kind& kd : kinds) {
    const double kw = kd.key.empty() ? NAN : *std::max_element(kd.key.begin(), kd.key.end());
    const double bw = kd.bpm.empty() ? NAN : *std::max_element(kd.bpm.begin(), kd.bpm.end());
    std::printf("%-16s %10.1f %10.1f %10.1f %10.1f %8d %8d\n", kd.name, median(kd.key), kw,
                median(kd.bpm), bw, kd.keyNever, kd.bpmNever);
  }

  // The same pairs side by side with the pause. The medians above leave out
  // each join type's own never-right pairs, so two join types' medians may
  // stand over different pairs; and the lags fall in two groups (about 10 s
  // and 40-55 s), so one pair more or less moves a median by several seconds.
  // Here a never-right pair counts as later than any lag ("all"), and the
  // join's lag is set against the pause's pair by pair where both settle.
  const Kind& pause = kinds.back();
  const auto allMedian = [](const std::vector<double>& each) {
    std::vector<double> v;
    for (const double l : each) v.push_back(l < 0 ? INFINITY : l);
    return median(v);
  };
  const auto pairedMedian = [](const std::vector<double>& each, const std::vector<double>& ref,
                               int& behind) {
    std::vector<double> d;
    behind = 0;
    for (std::size_t p = 0; p < each.size(); ++p) {
      if (each[p] < 0 || ref[p] < 0) continue;
      d.push_back(each[p] - ref[p]);
      if (each[p] - ref[p] > 3.0) ++behind;
    }
    return median(d);
  };
  std::printf("\nagainst the pause, pair by pair (never right counted as later than any lag):\n");
  std::printf("%-16s %9s %9s %9s %9s %9s %9s\n", "join", "key all", "key -pse", "key >3s",
              "bpm all", "bpm -pse", "bpm >3s");
  for (const Kind& kd : kinds) {
    int kb = 0, bb = 0;
    const double kd_ = pairedMedian(kd.keyEach, pause.keyEach, kb);
    const double bd = pairedMedian(kd.bpmEach, pause.bpmEach, bb);
    std::printf("%-16s %9.1f %+9.1f %9d %9.1f %+9.1f %9d\n", kd.name, allMedian(kd.keyEach), kd_,
                kb, allMedian(kd.bpmEach), bd, bb);
  }

  // A long crossfade of a piece into a later part of itself: the same key and
  // tempo throughout, so nothing the user sees may change.
  int changed = 0;
  for (const Clip& c : clips) {
    const Song& s = *c.song;
    if (s.x.size() < static_cast<std::size_t>(150 * s.rate)) continue;
    const std::vector<float> a(s.x.begin(), s.x.begin() + static_cast<std::ptrdiff_t>(60 * s.rate));
    const std::vector<float> b(s.x.begin() + static_cast<std::ptrdiff_t>(70 * s.rate),
                               s.x.begin() + static_cast<std::ptrdiff_t>(150 * s.rate));
    std::size_t bStart = 0;
    const FileReport r = runSamples(joinPieces(a, b, s.rate, -8, bStart), s.rate);
    if (r.pieces.size() > 1) {
      ++changed;
      std::printf("  %s: new piece at %.1f s\n", s.name.c_str(), r.pieces[1].start);
    }
  }
  std::printf("\nself-crossfades (8 s) that found a new piece: %d\n", changed);
  return 0;
}

// One join, every estimate from 5 s before B on: new_piece_bench pair GAP A B.
int pair(double gap, const Song& a, const Song& b) {
  const auto ax = songClip(a, 60.0);
  const auto bx = songClip(b, 60.0);
  std::size_t bStart = 0;
  const FileReport r = runSamples(joinPieces(ax, bx, a.rate, gap, bStart), a.rate);
  const double from = static_cast<double>(bStart) / a.rate;
  for (const TimedReading& e : r.timeline) {
    if (e.t < from - 5) continue;
    std::printf("%6.1f %3d%s %6.1f%s%s\n", e.t - from, e.key ? static_cast<int>(e.key->Tonic) : -1,
                e.key && e.key->Minor ? "m" : " ", e.bpm ? e.bpm->Value : 0.0,
                e.bpm && e.bpm->Stable ? " stable" : "", e.newPiece ? " NEW PIECE" : "");
  }
  return 0;
}

int singles(const std::vector<Song>& songs) {
  int total = 0;
  for (const Song& s : songs) {
    const FileReport r = runSamples(s.x, s.rate);
    const int found = static_cast<int>(r.pieces.size()) - 1;
    total += std::max(found, 0);
    std::printf("%-32s %6.1f s  new pieces: %d", s.name.c_str(),
                static_cast<double>(s.x.size()) / s.rate, std::max(found, 0));
    for (std::size_t p = 1; p < r.pieces.size(); ++p) std::printf("  at %.1f", r.pieces[p].start);
    std::printf("\n");
  }
  std::printf("false boundaries over %zu single pieces: %d\n", songs.size(), total);
  return 0;
}

int trace(const std::vector<Song>& songs) {
  for (const Song& s : songs) {
    Analyzer a = Analyzer::forStream(s.rate);
    const auto n = static_cast<std::size_t>(s.rate / 100);
    std::int64_t seconds = 0;
    for (std::size_t i = 0; i < s.x.size(); i += n) {
      a.feed(std::span<const float>(s.x.data() + i, std::min(n, s.x.size() - i)));
      const PieceWatch& watch = a.pieceWatch();
      if (watch.judged() && a.hops() / watch.hopsPerSecond() != seconds) {
        seconds = a.hops() / watch.hopsPerSecond();
        std::printf("%s %4lld timbre %5.2f chroma %5.2f fresh %d pieces %lld resets %lld\n",
                    s.name.c_str(), static_cast<long long>(seconds), watch.latest().timbre,
                    watch.latest().chroma, a.freshRunning() ? 1 : 0,
                    static_cast<long long>(a.pieces()),
                    static_cast<long long>(a.reading().Generation));
      }
    }
  }
  return 0;
}

int cost(const std::vector<Song>& songs) {
  for (const bool follow : {false, true}) {
    std::vector<double> perSecond;
    for (int rep = 0; rep < 5; ++rep) {
      double seconds = 0;
      const auto t0 = std::chrono::steady_clock::now();
      for (const Song& s : songs) {
        Analyzer a = follow ? Analyzer::forStream(s.rate) : Analyzer(s.rate);
        const auto n = static_cast<std::size_t>(s.rate / 100);
        for (std::size_t i = 0; i < s.x.size(); i += n)
          a.feed(std::span<const float>(s.x.data() + i, std::min(n, s.x.size() - i)));
        seconds += static_cast<double>(s.x.size()) / s.rate;
      }
      const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
      perSecond.push_back(d.count() / seconds);
    }
    std::printf("%-28s %.1f µs of engine per second of audio (median of 5)\n",
                follow ? "following new pieces" : "without", 1e6 * median(perSecond));
  }
  return 0;
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  using namespace tavrin;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s joins|singles|trace|cost SONG...\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "pair" && argc == 5) {
    const auto a = readOrSay(argv[3]);
    const auto b = readOrSay(argv[4]);
    if (!a || !b) return 1;
    return pair(std::atof(argv[2]), *a, *b);
  }
  const std::vector<Song> songs = readAll(argc, argv);
  if (mode == "joins") return joins(songs);
  if (mode == "singles") return singles(songs);
  if (mode == "trace") return trace(songs);
  if (mode == "cost") return cost(songs);
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
