# shellcheck shell=bash
# Looking at the window from outside, as the end-to-end runs and the window tests do: where its
# boxes are and in which colours it draws them (printed by tavrin-layout from the window's own
# layout and view code), clicks on those boxes, and questions to screenshots (pixels.py).
# Source it; it runs nothing by itself. It needs TAVRIN_LAYOUT (the tavrin-layout program), and WID
# (the window) for clicks.

PROBE_PIXELS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/pixels.py
# Debian's own interpreter, which sees Debian's python3-pil (another python3 on PATH may not).
PROBE_PYTHON=/usr/bin/python3

# layout_load DPI — fills BOX[NAME]="X Y W H" (device pixels) and COLOUR[NAME]="#RRGGBB" with what
# tavrin-layout prints for a screen of DPI dots per inch (96 is scale 1).
layout_load() {
  local out kind name a b c d
  out=$("${TAVRIN_LAYOUT:?TAVRIN_LAYOUT must name the tavrin-layout program}" "$1") || return 1
  declare -gA BOX=() COLOUR=()
  while read -r kind name a b c d; do
    case $kind in
      box) BOX[$name]="$a $b $c $d" ;;
      colour) COLOUR[$name]=$a ;;
    esac
  done <<<"$out"
  [ -n "${BOX[client]:-}" ] && [ -n "${COLOUR[status_listening]:-}" ]
}

# box_size NAME — "WIDTHxHEIGHT" of a box (the client area's: the size the window must have).
box_size() { local b; read -ra b <<<"${BOX[$1]}"; echo "${b[2]}x${b[3]}"; }
# box_centre NAME — "X Y", the middle of a box.
box_centre() { local b; read -ra b <<<"${BOX[$1]}"; echo "$((b[0] + b[2] / 2)) $((b[1] + b[3] / 2))"; }
# box_below NAME — the first row under a box.
box_below() { local b; read -ra b <<<"${BOX[$1]}"; echo "$((b[1] + b[3]))"; }

# click_box NAME — a left click in the middle of a box of the window WID.
click_box() {
  local xy
  read -ra xy <<<"$(box_centre "$1")"
  xdotool mousemove --window "$WID" "${xy[0]}" "${xy[1]}" click 1
}

# probe_colour FILE NAME — the colour in the middle of a box, as #RRGGBB.
probe_colour() {
  local xy
  read -ra xy <<<"$(box_centre "$2")"
  "$PROBE_PYTHON" "$PROBE_PIXELS" colour "$1" "${xy[@]}"
}
# probe_has FILE COLOUR NAME [--tol T] — some pixel of the box has COLOUR.
probe_has() { "$PROBE_PYTHON" "$PROBE_PIXELS" has "$1" "$2" ${BOX[$3]} "${@:4}"; }
# probe_differs FILE1 FILE2 NAME — the screenshots differ inside the box.
probe_differs() { "$PROBE_PYTHON" "$PROBE_PIXELS" differs "$1" "$2" ${BOX[$3]}; }
# probe_ink FILE COLOUR TOP [--tol T] — the lines of COLOUR ink from row TOP down, across the
# window: "first-row last-row rightmost-column" a line.
probe_ink() {
  local c
  read -ra c <<<"${BOX[client]}"
  "$PROBE_PYTHON" "$PROBE_PIXELS" ink "$1" "$2" 0 "$3" "${c[2]}" "$((c[3] - $3))" "${@:4}"
}
# probe_dot FILE COLOUR — the status dot has COLOUR: the leftmost pixel of COLOUR right of Reset
# in the header starts a dot of the layout's size, most of whose square (DOT_SHARE, 0.6 by
# default: a disc covers about 0.75 of it) has exactly COLOUR.
probe_dot() {
  local d
  read -ra d <<<"${BOX[status_dot]}"
  "$PROBE_PYTHON" "$PROBE_PIXELS" dot "$1" "$2" ${BOX[status_area]} "${d[2]}" "${d[1]}" "${d[3]}" --share "${DOT_SHARE:-0.6}"
}
