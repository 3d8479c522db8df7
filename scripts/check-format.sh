#!/usr/bin/env bash
# Checks that every C++ source and header is formatted as .clang-format says, with
# Debian 12's clang-format (14): other versions place some breaks differently.
# Lists the files that are not and fails; with --fix, formats them in place instead.
#   scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
fix=0
[ "${1:-}" = --fix ] && fix=1
command -v clang-format >/dev/null || { echo "format: clang-format is not installed (scripts/setup.sh)" >&2; exit 1; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)
fi
# The files that differ, looked at on every core (eight files per clang-format batch).
mapfile -t bad < <(printf '%s\0' "${files[@]}" | xargs -0 -r -n 8 -P "$(nproc)" sh -c '
  for f; do [ -f "$f" ] && ! clang-format --style=file "$f" | cmp -s - "$f" && echo "$f"; done; true' sh | sort)
if ((fix)); then
  for f in "${bad[@]}"; do clang-format --style=file -i "$f"; done
fi
if ((fix)); then
  echo "format: ${#bad[@]} of ${#files[@]} files reformatted"
  exit 0
fi
if ((${#bad[@]})); then
  printf 'format: not formatted: %s\n' "${bad[@]}"
  echo "format: ${#bad[@]} of ${#files[@]} files differ from .clang-format (scripts/check-format.sh --fix formats them)"
  exit 1
fi
echo "format: all ${#files[@]} files formatted"
