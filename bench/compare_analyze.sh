#!/usr/bin/env bash
# Whether two builds of tavrin-analyze give byte-identical output on the same files:
# the final readings (--json), every estimate (--json --timeline) and the pieces
# of a long recording (--json --tracks). For changes
# that must not move any result, e.g. a faster engine. Build the older commit in
# a folder of its own first, e.g.
#   mkdir /tmp/old && git archive OLDCOMMIT | tar -x -C /tmp/old
#   cmake -S /tmp/old -B /tmp/old/build && cmake --build /tmp/old/build --target tavrin-analyze
#
#   bench/compare_analyze.sh OLD_TAVRIN_ANALYZE NEW_TAVRIN_ANALYZE FILE...
# Exit status 0 when every file gives the same bytes, 1 otherwise.
set -uo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 OLD_TAVRIN_ANALYZE NEW_TAVRIN_ANALYZE FILE..." >&2
  exit 2
fi
old=$1 new=$2
shift 2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
same=0 differ=0
for f in "$@"; do
  ok=1
  for mode in "--json" "--json --timeline" "--json --tracks"; do
    # shellcheck disable=SC2086  # mode is two options on purpose
    "$old" $mode --jobs 1 -- "$f" >"$tmp/old" 2>&1
    "$new" $mode --jobs 1 -- "$f" >"$tmp/new" 2>&1
    cmp -s "$tmp/old" "$tmp/new" || ok=0
  done
  if [ $ok = 1 ]; then
    same=$((same + 1))
    echo "same      $f ($(wc -l <"$tmp/new") estimates)"
  else
    differ=$((differ + 1))
    echo "DIFFERENT $f"
    diff "$tmp/old" "$tmp/new" | head -4
  fi
done
echo "$same same, $differ different"
[ $differ = 0 ]
