#!/usr/bin/env bash
# Renders the program's icon, app/icon/tavrin.ico: five chroma bars (two of them
# dimmed, as the window draws tones outside the key) on a dark rounded card, in
# the window's palette. One master image is drawn at 1024 pixels and scaled to
# 16, 24, 32, 48, 64, 128 and 256; ico.py packs them as 32-bit images, the
# 256-pixel one as PNG.
# Needs ImageMagick (/usr/bin/convert: on some images `convert` on PATH is not it)
# and python3. The built .ico is committed, so the build does not need this.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/tavrin.ico}
IM=/usr/bin/convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

S=1024
# The card: #18191E inside a #2C2D34 rim.
$IM -size ${S}x${S} xc:none \
  -fill '#2C2D34' -draw "roundrectangle 24,24 999,999 200,200" \
  -fill '#18191E' -draw "roundrectangle 52,52 971,971 176,176" \
  "$work/card.png"

# layer TOP BOTTOM OUT BAR...: a top-to-bottom gradient from y 240 to 800,
# seen through rounded bars "x0,y0 x1,y1".
layer() {
  local top=$1 bottom=$2 out=$3; shift 3
  local draw=()
  for b in "$@"; do draw+=(-draw "roundrectangle $b 40,40"); done
  $IM -size ${S}x560 gradient:"$top-$bottom" \
    -gravity north -background "$top" -splice 0x240 \
    -gravity south -background "$bottom" -splice 0x224 "$work/gradient.png"
  $IM -size ${S}x${S} xc:black -fill white "${draw[@]}" "$work/mask.png"
  $IM "$work/gradient.png" "$work/mask.png" -alpha off -compose copy_opacity -composite "$out"
}
# Five bars 112 wide, 40 apart, standing on y = 800.
layer '#8F82FA' '#574DAD' "$work/bright.png" "152,440 264,800" "456,240 568,800" "608,360 720,800"
layer '#413D6D' '#2C284F' "$work/dim.png" "304,600 416,800" "760,540 872,800"

$IM "$work/card.png" "$work/bright.png" -compose over -composite \
  "$work/dim.png" -compose over -composite "$work/master.png"

sizes=(16 24 32 48 64 128 256)
for n in "${sizes[@]}"; do
  $IM "$work/master.png" -filter Lanczos -resize ${n}x${n} -depth 8 -define png:color-type=6 "$work/$n.png"
  $IM "$work/$n.png" -depth 8 "rgba:$work/$n.rgba"
done
python3 "$here/ico.py" "$out" "$work" "${sizes[@]}"
# The Linux window takes the same images from the .ico at build time
# (app/icon/ico_to_argb.py, run by app/CMakeLists.txt).
echo "wrote $out"
