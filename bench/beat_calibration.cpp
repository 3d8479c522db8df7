// The measurements behind kMinBeatEvidence and kMinBeatRelief: for each audio
// file, the beat evidence and relief at every tempo estimate (the same analyzer,
// fed 10 ms blocks, as tavrin-analyze feeds it) and the tempo the engine ends with.
//
//   beat_calibration FILE...   one line per file:
//   FILE <estimates> <lowest evidence> <highest evidence> <estimates showing no beat> <final tempo>
//        <lowest relief> <highest relief>   (of the estimates whose evidence reaches
//        kMinBeatEvidence; 0 0 if none)
//
// bench/beat_calibration.sh renders the sounds (sox, espeak-ng, fluidsynth,
// Debian's sonic-pi samples and openttd-openmsx MIDI) and runs this over them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/beat_evidence.h"
#include "tools/sound_file.h"

namespace tavrin {
namespace {

// Fills y with the detrended envelope exactly as the tempo estimate builds it.
void detrendedNow(const Analyzer& a, std::vector<double>& x, std::vector<double>& cum,
                  std::vector<double>& y, std::vector<double>& scratch) {
  a.envelope(x);
  const auto n = static_cast<std::int64_t>(x.size());
  cum.assign(static_cast<std::size_t>(n + 1), 0.0);
  y.assign(static_cast<std::size_t>(n), 0.0);
  scratch.assign(static_cast<std::size_t>(n), 0.0);
  const auto W = static_cast<std::int64_t>(std::round(0.15 * a.hopsPerSecond()));
  for (std::int64_t i = 0; i < n; ++i)
    cum[static_cast<std::size_t>(i + 1)] =
        cum[static_cast<std::size_t>(i)] + x[static_cast<std::size_t>(i)];
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t lo = std::max<std::int64_t>(0, i - W);
    const std::int64_t hi = std::min<std::int64_t>(n, i + W + 1);
    const double m = (cum[static_cast<std::size_t>(hi)] - cum[static_cast<std::size_t>(lo)]) /
                     static_cast<double>(hi - lo);
    y[static_cast<std::size_t>(i)] = std::max(0.0, x[static_cast<std::size_t>(i)] - m);
  }
}

int run(int argc, char** argv) {
  std::vector<double> x, cum, y, scratch;
  for (int f = 1; f < argc; ++f) {
    std::string why;
    auto file = SoundFile::open(argv[f], why);
    if (!file) {
      std::fprintf(stderr, "%s: %s\n", argv[f], why.c_str());
      continue;
    }
    Analyzer a = Analyzer::forStream(static_cast<double>(file->sampleRate()));
    // Blocks of whole hops at the engine's rate, so each estimate is seen with
    // the very envelope it used.
    std::vector<float> block(static_cast<std::size_t>(512 * a.decimation()));
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    double rlo = lo;
    double rhi = hi;
    int estimates = 0;
    int under = 0;
    for (;;) {
      const std::int64_t got = file->readMono(block);
      if (got <= 0) break;
      a.feed(std::span<const float>(block.data(), static_cast<std::size_t>(got)));
      if (a.hopsSinceEstimate() != 0 || a.samplesIntoHop() != 0) continue;
      if (5.0 * a.hopsPerSecond() > static_cast<double>(a.envelopeHops()) || a.silentHopsNow() > 0)
        continue;
      detrendedNow(a, x, cum, y, scratch);
      const double e = beatEvidence(y, a.hopsPerSecond(), scratch);
      lo = std::min(lo, e);
      hi = std::max(hi, e);
      if (e >= kMinBeatEvidence) {
        const double r = beatRelief(y, a.hopsPerSecond(), scratch);
        rlo = std::min(rlo, r);
        rhi = std::max(rhi, r);
      }
      ++estimates;
      if (!showsBeat(y, a.hopsPerSecond(), scratch)) ++under;
    }
    char tempo[64] = "no-tempo";
    if (const auto bpm = a.reading().BPM)
      std::snprintf(tempo, sizeof tempo, "%.1f-%s", bpm->Value,
                    bpm->Stable ? "stable" : "settling");
    const bool relief = rlo <= rhi;
    std::printf("%s %d %.2f %.2f %d %s %.3f %.3f\n", argv[f], estimates, estimates ? lo : 0.0,
                estimates ? hi : 0.0, under, tempo, relief ? rlo : 0.0, relief ? rhi : 0.0);
  }
  return 0;
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  return tavrin::run(argc, argv);
}
