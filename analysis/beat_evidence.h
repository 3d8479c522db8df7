#pragma once
// Whether the onset envelope shows a beat at all. A steady sound (a pure tone, a
// held chord or pad, mains hum, noise) still gives a small, busy envelope: its
// near-empty bands wobble against the hop and noise flickers in every band.
// The autocorrelation finds a "tempo" in any of that, and its confidence does
// not depend on the envelope's scale, so the estimate asks this first.
#include <span>

namespace tavrin {

// How far the beats of the detrended onset envelope y stand out from its floor,
// in nats (the envelope is a sum of log-level rises):
//
//  1. Integrate y over K = round(0.1 s × fps) hops (a moving sum): an onset
//     becomes one bump whose height is its whole rise, however many hops its
//     attack spans, while flutter faster than ~10 Hz averages into the floor.
//  2. Peak = the 95th percentile of the sums, floor = their median. With at least
//     one beat a second, over 10 % of the sums sit on an onset, so the 95th
//     percentile is a typical beat, not one stray event (or the start of a sound).
//  3. Scale by 3 / sqrt(K): the floor of a steady sound is a sum of K wobbling
//     hops, so its spread grows like sqrt(K) with the rate (K = 9 at 44.1 and
//     48 kHz, 19 at 96 kHz), while a beat's rise does not.
//
// `scratch` holds at least y.size() values. Allocates nothing.
double beatEvidence(std::span<const double> y, double fps, std::span<double> scratch);

// Below this there is no beat to estimate: no tempo candidate is made.
//
// Measured over every estimate (about two a second, each over the last 12 s) of
// 30–60 s recordings at 22.05, 44.1, 48, 88.2 and 96 kHz (bench/beat_calibration.sh):
//   steady sound, highest: 6.6, a pure C major chord at 88.2 kHz (its partials'
//     beating aliases against the hop into a slow swell; at full level and in
//     float it reaches 8.2 and still shows a tempo there). Everything else at
//     most 5.5: white, pink and brown noise 5.5, an A minor triad 5.3, 50 Hz hum
//     with harmonics 3.9, pure tones from 55 Hz to 3 kHz at −6 to −46 dBFS 1.2.
//   music with a beat (14 sonic-pi drum loops, 31 MIDI songs rendered with
//     fluidsynth, a quiet hi-hat under a held chord, the README's groove; 235 runs):
//     lowest 7.6 in the 222 runs that never dip under 7 (a MIDI song at 96 kHz;
//     the hi-hat 8.1, the drum loops 14.5 and more). Soft passages of four MIDI
//     songs dip under it (an intro, quiet bridges; at 88.2 and 96 kHz up to 104 of
//     249 estimates): there no new candidate is made and the tempo already shown
//     stands; their final readings do not change.
// So 7 lies 1.27× above steady sound (1.06× above that one chord) and 1.09× below
// the softest beat that never dips. Speech has strong, irregular onsets (31 and
// more) and passes; its candidates scatter, so it reads "settling".
inline constexpr double kMinBeatEvidence = 7.0;

}  // namespace tavrin
