// Tempo estimation: about twice a second, one tempo candidate (BPM) and a
// confidence from the onset envelope, handed to voteTempo.
//
//  1. Gate: at least 5 s of envelope (and, in the analyzer, no pending
//     silence: the envelope is not moving, so the last opinion stands); after step 3, beat
//     evidence (beat_evidence.h), so that steady sound gives no candidate.
//  2. Linearise the ring, oldest first, in f64.
//  3. Detrend with a centred moving average 2W + 1 hops wide (W ≈ 0.15 s) and
//     keep only what rises above it.
//  4. Autocorrelation r(k) as the mean over the n − k overlapping products,
//     each lag computed once per call (lag cache).
//  5. Comb score C(b): mean of r at the whole-beat lags of b within 4 s,
//     linearly interpolated at fractional lags.
//  6. Coarse search 60…200 BPM in 0.5 steps, weighted by a bell around 120 BPM.
//  7. Three-to-two test: take the tempo 1.5× faster when it fits almost as well
//     and its half-beat correlates clearly more.
//  8. Fine search ±1 BPM in 0.05 steps, without the bell.
//  9. Refine the beat period by a weighted least-squares fit through the peaks
//     near up to 16 beat multiples; kept only if it moves less than 1 BPM.
//
// Everything lives in the scratch arrays (sized once by the Analyzer constructor for the
// analyzer's own estimates): nothing allocates.
#include "analysis/tempo.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/analyzer.h"
#include "analysis/beat_evidence.h"
#include "analysis/constants.h"
#include "analysis/kernels.h"
#include "analysis/tempo_vote.h"

namespace tavrin {

namespace {

// The working view of one estimate: the detrended envelope and its lag cache.
struct TempoWork {
  const double* y;
  std::int64_t n;
  double* lagVal;
  std::uint8_t* lagHave;
  double fps;
  double L;   // longest lag of the comb, hops
  Simd simd;  // loops of the autocorrelation sums

  // Mean of the overlapping products at integer lag k; 0 outside 0 … n − 1.
  double r(std::int64_t k) {
    if (k < 0 || k >= n) return 0.0;
    const auto idx = static_cast<std::size_t>(k);
    if (!lagHave[idx]) fill(k);
    return lagVal[idx];
  }

  // Computes lags k … k + 3 at once (the vector levels: the aligned block of 8
  // or 16 lags holding k). Each lag keeps its own running sum in ascending order,
  // so the values are exactly those of one lag at a time; the independent sums
  // only hide the latency of the additions. The searches ask for nearly every lag
  // up to 4 s, so the neighbours are rarely wasted.
  void fill(std::int64_t k) {
#if TAVRIN_X86_KERNELS
    if (simd != Simd::Plain) {
      const bool avx2 = simd == Simd::Avx2;
      const std::int64_t block = avx2 ? kernels::lagBlockAvx2 : kernels::lagBlockSse2;
      const std::int64_t k0 = k - k % block;
      double sums[kernels::lagBlockAvx2];
      if (avx2)
        kernels::lagSumsAvx2(y, n, k0, sums);
      else
        kernels::lagSumsSse2(y, n, k0, sums);
      for (std::int64_t j = k0; j < k0 + block && j < n; ++j) store(j, sums[j - k0]);
      return;
    }
#endif
    if (k + 4 > n) {
      for (std::int64_t j = k; j < n; ++j) store(j, sumFrom(j, 0, 0.0));
      return;
    }
    const std::int64_t common = n - k - 3;  // terms all four lags have
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    const double* a = y + k;
    for (std::int64_t i = 0; i < common; ++i) {
      const double yi = y[i];
      s0 += a[i] * yi;
      s1 += a[i + 1] * yi;
      s2 += a[i + 2] * yi;
      s3 += a[i + 3] * yi;
    }
    store(k, sumFrom(k, common, s0));
    store(k + 1, sumFrom(k + 1, common, s1));
    store(k + 2, sumFrom(k + 2, common, s2));
    store(k + 3, s3);
  }

  // Continues the sum of lag k from term `from` to its last term.
  double sumFrom(std::int64_t k, std::int64_t from, double sum) const {
    for (std::int64_t i = from; i + k < n; ++i) sum += y[i + k] * y[i];
    return sum;
  }

  void store(std::int64_t k, double sum) {
    const auto idx = static_cast<std::size_t>(k);
    lagVal[idx] = sum / static_cast<double>(n - k);
    lagHave[idx] = 1;
  }

  // r linearly interpolated at a fractional lag t ≥ 0.
  double rAt(double t) {
    const auto i0 = static_cast<std::int64_t>(t);
    const double f = t - static_cast<double>(i0);
    return r(i0) * (1.0 - f) + r(i0 + 1) * f;
  }

  // Comb score: mean correlation at the whole beats of tempo b within L hops.
  double comb(double b) {
    const double P = kSecondsPerMinute * fps / b;
    auto K = static_cast<std::int64_t>(L / P);
    if (K <= 0) K = 1;
    double sum = 0.0;
    for (std::int64_t m = 1; m <= K; ++m) sum += rAt(static_cast<double>(m) * P);
    return sum / static_cast<double>(K);
  }
};

// A bell over log tempo: 1 at 120 BPM, 0.9 octave wide.
double tempoPrior(double b) {
  const double z = std::log2(b / kPriorCentreBpm) / kPriorWidthOctaves;
  return std::exp(-0.5 * (z * z));
}

}  // namespace

void TempoScratch::reserve(std::size_t maxLen) {
  if (y.size() >= maxLen) return;
  cum.assign(maxLen + 1, 0.0);
  y.assign(maxLen, 0.0);
  lagVal.assign(maxLen, 0.0);
  lagHave.assign(maxLen, 0);
  beat.assign(maxLen, 0.0);
}

// Kept in one piece: it runs the estimate's numbered steps in their order over
// one set of scratch arrays, and each step reads what the one before it left.
std::optional<TempoCandidate> tempoFromEnvelope(std::span<const double> envelope, double fps,
                                                TempoScratch& scratch, Simd simd) {
  const auto n = static_cast<std::int64_t>(envelope.size());
  // Under 5 s of sound there are too few beats.
  if (kTempoMinSeconds * fps > static_cast<double>(n)) return std::nullopt;
  scratch.reserve(envelope.size());
  const double* x = envelope.data();

  // Only what rises above the local mean counts as an onset.
  const auto W = static_cast<std::int64_t>(std::round(kDetrendSeconds * fps));
  double* cum = scratch.cum.data();
  double* y = scratch.y.data();
  cum[0] = 0.0;
  for (std::int64_t i = 0; i < n; ++i) cum[i + 1] = cum[i] + x[i];
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t lo = std::max<std::int64_t>(0, i - W);
    const std::int64_t hi = std::min<std::int64_t>(n, i + W + 1);
    const double m = (cum[hi] - cum[lo]) / static_cast<double>(hi - lo);
    y[i] = std::max(0.0, x[i] - m);
  }

  // A steady sound wobbles but has no beat: no candidate.
  if (!showsBeat({y, static_cast<std::size_t>(n)}, fps, scratch.beat)) return std::nullopt;

  std::fill(scratch.lagHave.begin(), scratch.lagHave.begin() + n, std::uint8_t{0});
  TempoWork t{y, n, scratch.lagVal.data(), scratch.lagHave.data(), fps, 0.0, simd};

  const double E = t.r(0);
  if (E <= 0.0) return std::nullopt;  // nothing ever rises above its neighbourhood
  t.L = std::min(kCombSeconds * fps, static_cast<double>(n - 2));

  // Coarse search; of equal scores the slower tempo stays.
  double best = -std::numeric_limits<double>::infinity();
  double H = 0.0;
  for (double b = kTempoMinBpm; b <= kTempoMaxBpm; b += kCoarseStepBpm) {
    const double sc = t.comb(b) * tempoPrior(b);
    if (sc > best) {
      best = sc;
      H = b;
    }
  }

  // A 3:2 reading (e.g. dotted rhythms taken for the beat) shows as a fast tempo
  // whose half-beat correlates much more than the winner's own half-beat.
  const double X = kThreeToTwo * H;
  if (X <= kTempoMaxBpm) {
    const double cX = t.comb(X);
    const double cH = t.comb(H);
    if (cX >= kThreeToTwoMinFit * cH) {
      constexpr double kHalfBeat = kSecondsPerMinute / 2.0;  // half a beat at 1 BPM, s
      const double aX = t.rAt(kHalfBeat * fps / X);
      const double aH = t.rAt(kHalfBeat * fps / H);
      if (aX > kThreeToTwoHalfBeatGain * std::max(aH, kHalfBeatFloor)) H = X;
    }
  }

  // Fine search by a running sum, so the last step may fall either side of H + 1.
  double T = H;
  double J = -std::numeric_limits<double>::infinity();
  for (double b = H - kFineSpanBpm; b <= H + kFineSpanBpm; b += kFineStepBpm) {
    const double sc = t.comb(b);
    if (sc > J) {
      J = sc;
      T = b;
    }
  }

  const double conf = std::max(0.0, std::min(1.0, J / E));

  // The 0.05 grid is coarser than the envelope allows: fit the period through
  // the correlation peaks near each beat multiple, weighted by peak height.
  const double P = kSecondsPerMinute * fps / T;
  auto N = static_cast<std::int64_t>(static_cast<double>(n / 2) / P);
  if (N > kFitMaxMultiples) N = kFitMaxMultiples;
  if (N >= 2) {
    double A = 0.0;
    double B = 0.0;
    for (std::int64_t i = 1; i <= N; ++i) {
      const double iP = static_cast<double>(i) * P;
      const auto c = static_cast<std::int64_t>(std::round(iP));
      // Climb to the peak; the window follows a rising run past c + 2.
      std::int64_t q = c;
      for (std::int64_t j = c - 2; j <= q + 2; ++j)
        if (t.r(j) > t.r(q)) q = j;
      double qmin = t.r(q - 4);
      for (std::int64_t k = q - 3; k <= q + 4; ++k) qmin = std::min(qmin, t.r(k));
      double num = 0.0;
      double den = 0.0;
      for (std::int64_t l = q - 1; l <= q + 1; ++l) {
        num += static_cast<double>(l) * (t.r(l) - qmin);
        den += t.r(l) - qmin;
      }
      if (den <= 0.0 || qmin >= t.r(q)) continue;
      const double g = num / den;
      if (std::fabs(g - iP) > kFitTolerance * static_cast<double>(i) * P + kFitToleranceHops)
        continue;
      const double omega = t.r(q) - qmin;
      A = A + static_cast<double>(i) * omega * g;
      B = B + static_cast<double>(i * i) * omega;
    }
    if (B > 0.0) {
      const double fitted = kSecondsPerMinute * fps / (A / B);
      if (std::fabs(fitted - T) < kFitMaxShiftBpm) T = fitted;
    }
  }

  return TempoCandidate{T, conf};
}

void ringOldestFirst(std::span<const float> ring, std::int64_t pos, std::int64_t count,
                     std::span<double> out) {
  const auto len = static_cast<std::int64_t>(ring.size());
  const std::int64_t s = (pos + len - count) % len;
  for (std::int64_t i = 0; i < count; ++i)
    out[static_cast<std::size_t>(i)] = ring[static_cast<std::size_t>((s + i) % len)];
}

void Analyzer::estimateTempo() {
  const bool oldBeat = oldBeatEstimates > 0;
  if (oldBeat) --oldBeatEstimates;
  const std::int64_t n = envCount;
  // A pending silence means the envelope is not moving: the last opinion stands.
  // (The length gate is the estimate's own; asking it here first spares the copy.)
  if (kTempoMinSeconds * fps > static_cast<double>(n) || silentHops > 0) return;

  ringOldestFirst(env, envPos, n, tx);
  const auto c =
      tempoFromEnvelope({tx.data(), static_cast<std::size_t>(n)}, fps, tempoScratch, simd);
  if (!c) return;
  candidateEstimate = estimateCount;
  // A fresh analysis's first seconds may still hold the old piece's beat.
  if (oldBeat && sameMetre(c->bpm, oldBeatBpm)) return;
  voteTempo(c->bpm, c->conf);
}

}  // namespace tavrin
