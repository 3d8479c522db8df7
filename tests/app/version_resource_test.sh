#!/bin/sh
# SPDX-License-Identifier: MIT
# The version resource of tavrin.exe, read back from the built program with the
# resource compiler (windres -i EXE -O rc): the version in numbers and in words,
# the copyright holder and the licence.
#   version_resource_test.sh WINDRES TAVRIN_EXE VERSION
set -u
windres=$1 exe=$2 version=$3
rc=$("$windres" -i "$exe" -O rc) || { echo "cannot read the resources of $exe"; exit 1; }
numbers=$(echo "$version" | sed 's/\./, /g')
failed=0
expect() {  # expect WHAT LINE
  if ! printf '%s\n' "$rc" | grep -qxF -- "$2"; then
    echo "missing $1: $2"
    failed=1
  fi
}
expect "file version" " FILEVERSION $numbers, 0"
expect "product version" " PRODUCTVERSION $numbers, 0"
expect "file version text" "      VALUE \"FileVersion\", \"$version\""
expect "product version text" "      VALUE \"ProductVersion\", \"$version\""
expect "copyright and licence" "      VALUE \"LegalCopyright\", \"Copyright (c) 2026 The Tavrin developers. License: MIT.\""
expect "maker" "      VALUE \"CompanyName\", \"The Tavrin developers\""
expect "file name" "      VALUE \"OriginalFilename\", \"tavrin.exe\""
[ "$failed" = 0 ] || { printf '%s\n' "$rc" | sed -n '/VERSIONINFO/,$p'; exit 1; }
echo "version resource: $version, MIT"
