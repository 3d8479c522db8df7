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

// How far the same peak stands above the floor relative to the floor itself:
// (peak − floor) / floor, of the same moving sums (infinite over a floor of 0).
// The evidence above is absolute, so a steady sound whose envelope wobbles
// unusually hard reaches it: a pure C major chord on a 88.2 kHz engine (also what
// a 176.4 or 352.8 kHz device is analysed at). There the onset transform's bins
// are 43 Hz wide and C (261.63 Hz) and G (392 Hz) fall almost on bin centres, so
// the Hann window's leakage nulls land on the bins around them: those bands hold
// only residues 45–90 dB down, which the log compression still resolves and which
// swing with the partials' relative phase from hop to hop. The flux then averages
// 4 nats a hop (2 at 44.1 and 96 kHz), and its wide but even spread gives an
// evidence of 7.6–8.1. A steady sound's sums spread evenly around a floor that
// grows with the wobble, so its peak stays close to it; beats rise well above.
double beatRelief(std::span<const double> y, double fps, std::span<double> scratch);

// Whether y shows a beat: beatEvidence at least kMinBeatEvidence and beatRelief
// at least kMinBeatRelief. Allocates nothing.
bool showsBeat(std::span<const double> y, double fps, std::span<double> scratch);

// Below this there is no beat to estimate: no tempo candidate is made.
//
// Measured over every estimate (about two a second, each over the last 12 s) of
// 30–60 s recordings at 22.05, 44.1, 48, 88.2 and 96 kHz (bench/beat_calibration.sh):
//   steady sound, highest: 6.6, a pure C major chord at 88.2 kHz (its partials'
//     leakage wobble, see beatRelief; at full level and in float it reaches 8.1,
//     which the relief test below stops). Everything else at most 5.5: white,
//     pink and brown noise 5.5, an A minor triad 5.3, 50 Hz hum with harmonics
//     3.9, pure tones from 55 Hz to 3 kHz at −6 to −46 dBFS 1.2.
//   music with a beat (14 sonic-pi drum loops, 31 MIDI songs rendered with
//     fluidsynth, a quiet hi-hat under a held chord, the README's groove; 235 runs):
//     lowest 7.6 in the 222 runs that never dip under 7 (a MIDI song at 96 kHz;
//     the hi-hat 8.1, the drum loops 14.5 and more). Soft passages of four MIDI
//     songs dip under it (an intro, quiet bridges; at 88.2 and 96 kHz up to 104 of
//     249 estimates): there no new candidate is made and the tempo already shown
//     stands; their final readings do not change.
// So 7 lies 1.27× above steady sound other than that chord and 1.09× below the
// softest beat that never dips. Speech has strong, irregular onsets (31 and more)
// and passes; its candidates scatter, so it reads "settling".
inline constexpr double kMinBeatEvidence = 7.0;

// Below this relief there is no beat either, whatever the evidence.
//
// Measured the same way, over the estimates whose evidence reaches 7:
//   music with a beat (the same 47 recordings at the five rates, 40457 estimates):
//     lowest 0.62, the quiet hi-hat under a held chord at 96 kHz; every other run
//     at least 0.65 (a tabla loop at 96 kHz), most far higher.
//   the full-level C major chord at 88.2 kHz (and decimated from 176.4 and 352.8
//     kHz): at most 0.45.
//   speech at least 1.7.
// So 0.53 lies 1.18× above the chord and 1.17× below the softest music. Music
// never comes near it at any rate up to 96 kHz, so every reading there is what
// the evidence alone gave. (At 44.1 kHz and below a steady sound's relief is
// higher, up to 1.1 for noise, as its floor is a sum of fewer hops: there the
// evidence alone holds it, at most 5.5.)
inline constexpr double kMinBeatRelief = 0.53;

}  // namespace tavrin
