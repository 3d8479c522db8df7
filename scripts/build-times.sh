#!/usr/bin/env bash
# Where a Ninja build's time went, from its .ninja_log: the compile steps (objects,
# precompiled headers), the link steps (programs and libraries) and the rest, each
# as the sum of the steps' own times, and the build's wall time from first start
# to last end.
#   scripts/build-times.sh build/asan [build/native ...]
set -euo pipefail
for dir in "$@"; do
  log=$dir/.ninja_log
  [ -f "$log" ] || { echo "$dir: no .ninja_log (not a Ninja build)" >&2; exit 1; }
  # Ninja appends a line per step and run; the last line of a target is its latest build.
  awk -v dir="$dir" -F'\t' '
    /^#/ { next }
    { start[$4] = $1; end[$4] = $2 }
    END {
      first = -1; last = 0
      for (t in start) {
        d = (end[t] - start[t]) / 1000
        if (t ~ /\.(o|obj|gch|pch)$/) { c += d; nc++ }
        else if (t ~ /(\.(a|so|exe|dll)|\/[^.\/]+)$/ && t !~ /CMakeFiles/) { l += d; nl++ }
        else { o += d; no++ }
        if (first < 0 || start[t] < first) first = start[t]
        if (end[t] > last) last = end[t]
      }
      printf "%s: wall %.0f s; compile %.0f s (%d steps), link %.0f s (%d steps), other %.0f s (%d steps)\n",
        dir, (last - first) / 1000, c, nc, l, nl, o, no
    }' "$log"
done
