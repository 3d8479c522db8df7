#pragma once
// Tempo voting: the reported tempo from the stream of candidates (see
// tempo_vote.cpp). The vote itself is voteTempo of the Analyzer, whose fields
// hold the histogram, the recent candidates and the winner.
#include <optional>
#include <span>

#include "analysis/results.h"

namespace tavrin {

// The mean of the last kAgreeCount candidates (oldest first in `recent`) when
// every one of them lies within kAgreeSpanBpm of it; nothing when they do not,
// or when there are fewer.
std::optional<double> recentAgreement(std::span<const TempoEst> recent);

// Whether tempo a is b times one of `ratios`, within kFreshTempoRatio. False
// unless both are positive.
bool onRatios(double a, double b, std::span<const double> ratios);

// Whether tempo a is b, its double or half, or 3:2 or 2:3 of it (the beat
// heard on another level of the same metre), within kFreshTempoRatio. False
// unless both are positive.
bool sameMetre(double a, double b);

}  // namespace tavrin
