#pragma once
// The analysis engine's numbers, each written once with its unit and the reason
// it is what it is. Counts of samples and hops are exact integers; the sizes are
// powers of two, so dividing by them is exact and gives the very bits of
// multiplying by their reciprocals.
//
// The steps' own algorithms (the order of sums, the roundings) live in their
// files; only the numbers live here.
#include <cstddef>
#include <cstdint>

namespace tavrin {

// --- Frame and hop schedule ----------------------------------------------------

// Samples per hop. At 44.1 and 48 kHz a hop is 10.7 to 11.6 ms: fine enough for
// onsets 5 ms apart to land in different hops at the usual tempi, and the onset
// transform still overlaps three quarters of its window from hop to hop.
inline constexpr std::int64_t kHop = 512;

// Samples of history the engine keeps (oldest first): one chroma transform.
inline constexpr std::int64_t kHistorySize = 8192;

// Size of the onset transform: 2048 samples (43 ms at 48 kHz) resolve the bands
// of the onset envelope down to 30 Hz while still following a drum's attack.
inline constexpr std::int64_t kOnsetFftSize = 2048;

// Size of the chroma transform: 8192 samples give bins of 5.9 Hz at 48 kHz,
// narrower than a semitone from about 100 Hz up, so a note's peak is its own.
inline constexpr std::int64_t kChromaFftSize = 8192;

// The chroma step runs every 8th hop (4096 samples, 85 ms at 48 kHz): half a
// chroma transform apart, so every sample is seen twice.
inline constexpr std::int64_t kChromaEveryHops = 8;

// Tempo and key are estimated every int(hops per second × 0.5) hops: about twice
// a second, fast enough to follow a change of song, cheap enough to ignore.
inline constexpr double kEstimateEverySeconds = 0.5;

// Seconds of non-silent onset envelope kept for the tempo estimate: enough for
// a dozen beats even at 60 BPM.
inline constexpr double kEnvelopeSeconds = 12.0;

// 2π, the full turn of a phase (radians).
inline constexpr double kTwoPi = 6.283185307179586;

// A beat at b BPM lasts kSecondsPerMinute × fps / b hops.
inline constexpr double kSecondsPerMinute = 60.0;

// --- Onset envelope and silence ------------------------------------------------

// Band table of the onset transform: 24 bands, geometrically spaced from 30 Hz
// (the lowest kick drum) to 11 kHz (the top of the hi-hats that still carries
// rhythm on ordinary recordings).
inline constexpr int kOnsetBands = 24;
inline constexpr double kOnsetBandLowHz = 30.0;
inline constexpr double kOnsetBandHighHz = 11000.0;
// 11000 / 30, written out so the edges are the same bits on every compiler.
inline constexpr double kOnsetBandRatio = 366.6666666666667;

// A band's level is log(1 + 100 × rms magnitude) (nats): compressed so that the
// same relative rise counts alike in loud and soft bands; 100 keeps the faint
// bands of the spectrum out of the log's steep part near 0.
inline constexpr double kOnsetCompression = 100.0;

// A hop whose RMS (full scale 1.0) is below this (−66 dBFS) is silent: it adds
// nothing to the envelope and counts towards the silence time.
inline constexpr float kSilenceRms = 0.0005f;

// Music returning after more than this many seconds of silence is a new piece:
// the analysis is forgotten.
inline constexpr double kSilenceResetSeconds = 2.5;

// --- Chroma and tuning ---------------------------------------------------------

// Below this hop RMS (−54 dBFS) the chroma step is skipped: the spectrum's peaks
// would be mostly noise.
inline constexpr float kChromaMinRms = 0.002f;

// Peaks are examined from 65 Hz (C2, the lowest bass notes) to 2100 Hz (C7):
// below, the bins are wider than a semitone; above, the partials of lower notes
// outweigh the notes themselves.
inline constexpr double kChromaLowHz = 65.0;
inline constexpr double kChromaHighHz = 2100.0;

// Added to a magnitude before its logarithm so that an empty bin gives a finite
// log for the peak's parabola.
inline constexpr double kLogFloor = 1e-9;

// The equal-tempered grid: MIDI note 69 is A = 440 Hz, 12 semitones an octave,
// 100 cents a semitone.
inline constexpr double kConcertA = 440.0;
inline constexpr double kConcertAMidi = 69.0;
inline constexpr double kSemitonesPerOctave = 12.0;
inline constexpr double kCentsPerSemitone = 100.0;

// Time constant of the chroma and tuning decay, seconds: the key follows about
// the last half minute of music.
inline constexpr double kChromaDecaySeconds = 25.0;

// The tuning is reported once its decayed count of contributing steps exceeds
// 12 (the 13th step, about a second of music).
inline constexpr double kTuningMinSteps = 12.0;

// --- Key estimation ------------------------------------------------------------

// No key before the chroma vector holds about one contributing step.
inline constexpr double kKeyMinChroma = 1.0;

// Confidence = 6 × (lead over the runner-up) + 0.4 × (the winner's correlation):
// a lead of 0.1 alone is fairly sure, and a strong correlation adds a little.
inline constexpr double kKeyLeadWeight = 6.0;
inline constexpr double kKeyFitWeight = 0.4;

// Smallest denominator of a correlation: a constant vector correlates 0.
inline constexpr double kPearsonFloor = 1e-12;

// --- Tempo estimation ----------------------------------------------------------

// At least 5 s of envelope: fewer beats give no reliable comb.
inline constexpr double kTempoMinSeconds = 5.0;

// Half-width of the detrending average, seconds (W = round(0.15 × fps) hops):
// wider than an attack, narrower than the shortest beat at 200 BPM (0.3 s).
inline constexpr double kDetrendSeconds = 0.15;

// The comb reads whole beats within 4 s of lag.
inline constexpr double kCombSeconds = 4.0;

// The range of tempi searched, BPM, and the coarse grid.
inline constexpr double kTempoMinBpm = 60.0;
inline constexpr double kTempoMaxBpm = 200.0;
inline constexpr double kCoarseStepBpm = 0.5;

// The tempo prior: a bell over log2 tempo centred on 120 BPM, 0.9 octave wide,
// where most popular music sits.
inline constexpr double kPriorCentreBpm = 120.0;
inline constexpr double kPriorWidthOctaves = 0.9;

// Three-to-two test: the tempo 1.5× faster wins when its comb reaches 85 % of
// the winner's and its half-beat correlates more than 1.5× the winner's.
inline constexpr double kThreeToTwo = 1.5;
inline constexpr double kThreeToTwoMinFit = 0.85;
inline constexpr double kThreeToTwoHalfBeatGain = 1.5;
// Floor of the winner's half-beat correlation in that ratio, so a winner whose
// half-beat correlates with nothing cannot make any value win.
inline constexpr double kHalfBeatFloor = 1e-12;

// Fine search: ±1 BPM around the coarse tempo in steps of 0.05 BPM.
inline constexpr double kFineSpanBpm = 1.0;
inline constexpr double kFineStepBpm = 0.05;

// The refinement fits the period through at most 16 beat multiples, skips a peak
// more than 3 % + 1 hop from its expected lag, and keeps a fitted tempo only
// within 1 BPM of the fine search's.
inline constexpr std::int64_t kFitMaxMultiples = 16;
inline constexpr double kFitTolerance = 0.03;
inline constexpr double kFitToleranceHops = 1.0;
inline constexpr double kFitMaxShiftBpm = 1.0;

// --- Tempo voting --------------------------------------------------------------

// One bin per whole BPM, 0 … 401: room for every candidate (below 202) and for
// octave moves of the winner.
inline constexpr std::int64_t kVoteBins = 402;

// The last 60 candidates (about 30 s) are remembered.
inline constexpr std::size_t kRecentMax = 60;

// Vote weight = 0.02 + conf²: an unsure candidate still counts a little.
inline constexpr double kVoteMinWeight = 0.02;

// Votes fade by e^(−0.0125) a call: at two calls a second mass halves in about
// 27 s.
inline constexpr double kVoteFade = 0.0125;

// Another bin takes over only with 25 % more smoothed mass.
inline constexpr double kWinnerMargin = 1.25;

// The last 8 candidates (4 s) agreeing within 1 BPM move the winner to their
// octave when they lie at twice (±0.03) or half (±0.008) of it: 1.5 % and 1.6 %
// of the target ratio.
inline constexpr std::int64_t kAgreeCount = 8;
inline constexpr double kAgreeSpanBpm = 1.0;
inline constexpr double kOctaveUpTolerance = 0.03;
inline constexpr double kOctaveDownTolerance = 0.008;

// The reported value is the weighted mean of the recent candidates within 1 BPM
// of the winner bin.
inline constexpr double kNearWinnerBpm = 1.0;

// A decimal is reported only from 10 candidates near the winner, and only when
// the mean lies further than 0.15 BPM and 2.5 σ from the whole number.
inline constexpr std::int64_t kDecimalMinCount = 10;
inline constexpr double kDecimalMinOffset = 0.15;
inline constexpr double kDecimalSigmas = 2.5;

// Stable: over 60 % of all vote mass near the winner, from at least 6 candidates
// (3 s).
inline constexpr double kStableShare = 0.6;
inline constexpr std::size_t kStableMinCount = 6;

// Confidence = min(1, (0.5 + the latest candidate's confidence) × share): a
// settled tempo reads at least half sure even while the last candidate is not.
inline constexpr double kVoteConfBase = 0.5;

// --- A new piece without a pause -------------------------------------------------

// The music is summarised once a second (round(fps) hops): the mean onset-band
// levels of its sounding hops (what it is played with, and how loud) and its
// mean chroma step (what it is made of). A new piece is suspected where the last
// 4 seconds are unlike the 8 before them; the fresh analysis then starts at the
// start of those 4 seconds, fed them again from a backlog of samples.
inline constexpr std::int64_t kPieceBeforeSeconds = 8;
inline constexpr std::int64_t kPieceAfterSeconds = 4;

// Suspicion thresholds (calibrated in bench/new_piece_bench.cpp over joins and
// single pieces): the change of the mean band levels against their spread from
// second to second, and 1 − the correlation of the two windows' chroma.
inline constexpr double kPieceTimbreNovelty = 1.5;
inline constexpr double kPieceChromaNovelty = 0.3;

// Only a piece heard this long, with a stable tempo, is watched for its end: its
// reading has settled, and a piece's own intro is not taken for another piece.
inline constexpr double kPieceMinSeconds = 30.0;

// A gap of quiet this long (yet shorter than the silence that resets) is a
// suspicion of its own: the fresh analysis starts with the sound after it.
inline constexpr double kPieceGapSeconds = 0.3;

// The fresh analysis takes over once its own reading disagrees with the old one
// in both key and tempo: at kFreshDisagreeEstimates estimates in a row (2 s) a
// key other than the old one, on a chroma that correlates less than
// kFreshChromaMatch with the old chroma, and then a steady tempo more than 4 %
// off the old one, its double and half, and 3:2 and 2:3 of it. Inside single songs
// a fresh analysis of a few seconds often reads another key, and now and then a
// tempo on another level of the metre; both at once, for 2 s, in none of the
// songs of bench/new_piece_bench.cpp.
inline constexpr double kFreshChromaMatch = 0.9;
// Under a fresh tempo clearly of its own (not on the old metre, nor 4:3 or 3:4
// of it) a chroma that correlates less than this counts as other notes.
inline constexpr double kFreshChromaNear = 0.97;
inline constexpr double kFreshTempoRatio = 1.04;
inline constexpr std::int64_t kFreshDisagreeEstimates = 4;

// The fresh analysis's tempo counts before it is stable once its shown value
// and its last kFreshTempoAgree candidates lie within 1 BPM of each other.
inline constexpr std::int64_t kFreshTempoAgree = 3;
// A fresh tempo 4:3 or 3:4 of the old one counts only on notes that correlate
// less than this with the old chroma. A part of the same song felt in threes
// (a passage at 96 BPM in a song at 128, in a neighbouring key) correlates
// 0.66 and more; a new piece near 3:4 of the old tempo in another key, 0.5-0.6.
inline constexpr double kFreshChromaFar = 0.6;

// For its first kFreshQuickChromaSeconds the fresh analysis's chroma (and
// tuning) decays with a time constant of kFreshChromaDecaySeconds instead of
// kChromaDecaySeconds: the seconds before the true start that a suspicion's
// window may hold fade out sooner, and its key settles on the new piece.
inline constexpr double kFreshQuickChromaSeconds = 8.0;
inline constexpr double kFreshChromaDecaySeconds = 4.0;

// For its first kFreshOldBeatSeconds a fresh analysis started by the watch
// votes no tempo candidate on the metre of the tempo shown before it (see
// sameMetre): in a crossfade the old beat still sounds there, and its early
// votes would hold the fresh tempo for half a minute.
inline constexpr double kFreshOldBeatSeconds = 9.0;

// A new piece without a beat (a pad, an ambient outro) is taken over on its key
// alone, with no tempo shown, once the beat has stopped: neither analysis has
// found a tempo candidate (the estimate's beat-evidence gate) for
// kFreshNoBeatSeconds, past the fresh analysis's own length gate, while the
// music sounded on all along, no more than kFreshNoBeatFall nats (mean band
// level) softer at the end than at the start of those seconds. Only where the
// watch suspected a change in the music itself (not after a short gap). The
// level keeps a song's fading or decaying last chord from counting.
inline constexpr double kFreshNoBeatSeconds = 6.0;
inline constexpr double kFreshNoBeatFall = 0.5;

// A fresh analysis that has not disagreed within this long is dropped: the old
// reading stands.
inline constexpr double kFreshMaxSeconds = 30.0;

// At a take-over the new piece's start is sought again, hop by hop, within
// kPieceLocateSeconds of where the fresh analysis started: the hop where the
// mean band levels of the kPieceLocateWindowSeconds before and after it differ
// most. From there the backlog (the newest kPieceReplaySeconds of samples) is
// replayed through an analysis with the usual settings, so that what is shown
// from the take-over on is what a fresh start at the new piece's first hop
// would show.
inline constexpr double kPieceReplaySeconds = 30.0;
inline constexpr double kPieceLocateSeconds = 4.0;
inline constexpr double kPieceLocateWindowSeconds = 2.0;

}  // namespace tavrin
