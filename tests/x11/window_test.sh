#!/usr/bin/env bash
# The Linux window for real: the test build of the program (tavrin_window_fixture:
# the real window, shell, view and capture session, with synthesised music or a
# failing device behind the loopback seam) on a private Xvfb display under a
# small window manager (openbox), driven and read through the X server as a user
# would: xdotool clicks, the window title, properties (xprop, xwininfo) and
# screenshots (ImageMagick).
#
#   window_test.sh FIXTURE SCENARIO LAYOUT
#     clicks     ½×, 2×, Reset and On top change the view and the title; On top
#                sets and clears _NET_WM_STATE_ABOVE; name, class, icon, size
#     scale      Xft.dpi 144: 540 × 642, and clicks land on the scaled buttons;
#                without Xft.dpi scale 1 whatever the screen's size says; Xft.dpi
#                40, 192 on a 1366 × 768 screen, 2000 and 10^9 kept readable and
#                inside the screen
#     ontop      the mark follows _NET_WM_STATE_ABOVE set and cleared by the
#                window manager itself (wmctrl, as its title-bar menu does); on a
#                bare X server with no window manager On top says it cannot, no mark
#     close      Alt+F4 (WM_DELETE_WINDOW through the window manager) ends the
#                process with status 0, nothing left running
#     noaudio    the "No audio" advice has ink on its last line, inside the window,
#                at scale 1 and 1.5
#     nodisplay  without a display the program says why and exits 1
#
# Where it clicks and looks, and the colours it looks for, come from LAYOUT
# (tavrin-layout: the window's own layout code, e2e/probe.sh); the questions to
# the screenshots are e2e/pixels.py's.
#
# Everything it starts (Xvfb, openbox, the program) lives in a private folder
# and display and is ended by PID on every way out.
set -uo pipefail
FIXTURE=$1
SCENARIO=$2
export TAVRIN_LAYOUT=$3
source "$(dirname "$0")/../../e2e/probe.sh"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-x11-$SCENARIO.XXXXXX")
PIDS=()
cleanup() {
  local i
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
    kill "${PIDS[$i]}" 2>/dev/null && wait "${PIDS[$i]}" 2>/dev/null
  done
  if [ "${KEEP:-0}" = 1 ] || [ "${FAILED:-0}" = 1 ]; then
    echo "files kept in $WORK"
  else
    rm -rf "$WORK"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

passed=0
failed=0
FAILED=0
ok() { echo "ok: $*"; passed=$((passed + 1)); }
bad() { echo "FAIL: $*"; failed=$((failed + 1)); FAILED=1; }
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then ok "$what"; else bad "$what"; fi
}
# wait_for SECONDS COMMAND...: polls every 0.1 s.
wait_for() {
  local n=$(($1 * 10)); shift
  while ((n-- > 0)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# start_display DPI [XFT_DPI [SCREEN [WM]]]: a private Xvfb (1280x1024 unless
# SCREEN says) and openbox on it (none when WM is "none").
start_display() {
  local dpi=$1 xft=${2:-} screen=${3:-1280x1024} wm=${4:-openbox}
  stop_display
  rm -f "$WORK/display"
  Xvfb -displayfd 3 -screen 0 "${screen}x24" -dpi "$dpi" -nolisten tcp -noreset 3>"$WORK/display" \
    >"$WORK/xvfb.log" 2>&1 &
  XVFB=$!
  PIDS+=("$XVFB")
  wait_for 10 test -s "$WORK/display" || { bad "Xvfb did not start"; exit 1; }
  export DISPLAY=":$(head -1 "$WORK/display")"
  if [ -n "$xft" ] && [ "$xft" != - ]; then
    # As a desktop session sets it.
    echo "Xft.dpi: $xft" | xrdb -nocpp -merge
  fi
  [ "$wm" = none ] && return 0
  mkdir -p "$WORK/home"
  HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config openbox --sm-disable \
    >"$WORK/openbox.log" 2>&1 &
  WM=$!
  PIDS+=("$WM")
  wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep >/dev/null "window id"' ||
    { bad "openbox did not start"; exit 1; }
}
stop_display() {
  stop_program
  [ -n "${WM:-}" ] && kill "$WM" 2>/dev/null && wait "$WM" 2>/dev/null
  [ -n "${XVFB:-}" ] && kill "$XVFB" 2>/dev/null && wait "$XVFB" 2>/dev/null
  WM= XVFB=
}

# holds SECONDS COMMAND...: the command succeeds every 0.1 s for that long.
holds() {
  local n=$(($1 * 10)); shift
  while ((n-- > 0)); do
    "$@" || return 1
    sleep 0.1
  done
}

# start_program MODE [watched]: the fixture, and its window once mapped. Watched,
# it runs under exit_watch.py, which keeps the ended process unreaped long enough
# to count the threads it left (in $WORK/threads) and exits with its status;
# WATCHER is then that script's PID, PROGRAM the fixture's.
start_program() {
  if [ "${2:-}" = watched ]; then
    rm -f "$WORK/program.pid" "$WORK/threads"
    "$(dirname "$0")/exit_watch.py" "$WORK/program.pid" "$WORK/threads" "$FIXTURE" "$1" \
      >"$WORK/program.log" 2>&1 &
    WATCHER=$!
    PIDS+=("$WATCHER")
    wait_for 10 test -s "$WORK/program.pid" || { bad "exit_watch.py did not start the program"; exit 1; }
    PROGRAM=$(cat "$WORK/program.pid")
  else
    "$FIXTURE" "$1" >"$WORK/program.log" 2>&1 &
    PROGRAM=$!
    PIDS+=("$PROGRAM")
  fi
  WIN=
  find_window() { WIN=$(xdotool search --onlyvisible --pid "$PROGRAM" 2>/dev/null | head -1); [ -n "$WIN" ]; }
  wait_for 10 find_window || { bad "no window"; cat "$WORK/program.log"; exit 1; }
  WID=$WIN
}
stop_program() {
  [ -n "${PROGRAM:-}" ] && kill "$PROGRAM" 2>/dev/null && wait "$PROGRAM" 2>/dev/null
  PROGRAM=
}

title() { xdotool getwindowname "$WIN" 2>/dev/null; }
title_is() { [ "$(title)" = "$1" ]; }
# press NAME: a left click in the middle of one of the layout's boxes.
press() { click_box "$1"; }
shot() { import -window "$WIN" "$WORK/$1.png"; }
# pixel SHOT NAME: "#RRGGBB" in the middle of a box.
pixel() { probe_colour "$WORK/$1.png" "$2"; }
# has_colour SHOT COLOUR NAME: the colour appears in a box.
has_colour() { probe_has "$WORK/$1.png" "$2" "$3"; }
# differs SHOT1 SHOT2 NAME: the two screenshots differ in a box.
differs() { probe_differs "$WORK/$1.png" "$WORK/$2.png" "$3"; }
# warn_lines SHOT TOP: one line per run of rows at or below TOP (device pixels)
# that carry the warning colour: first row, last row, rightmost ink.
warn_lines() { probe_ink "$WORK/$1.png" "${COLOUR[status_detail]}" "$2" --tol 60; }
size() { xwininfo -id "$WIN" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'; }
above() { xprop -id "$(frame_or_self)" _NET_WM_STATE | grep >/dev/null _NET_WM_STATE_ABOVE; }
frame_or_self() { echo "$WIN"; }

layout_load 96 || { bad "tavrin-layout printed no layout"; exit 1; }
MUSIC_TITLE="Am 8A · 128 BPM — Tavrin"

case "$SCENARIO" in
clicks)
  start_display 96
  start_program music
  check "client area $(box_size client)" test "$(size)" = "$(box_size client)"
  check "WM_CLASS tavrin, Tavrin" sh -c "xprop -id $WIN WM_CLASS | grep >/dev/null '\"tavrin\", \"Tavrin\"'"
  check "_NET_WM_ICON carries the icon (16 px first)" \
    sh -c "xprop -id $WIN -notype 32c _NET_WM_ICON | grep >/dev/null '= 16, 16,'"
  check "WM_DELETE_WINDOW offered" sh -c "xprop -id $WIN WM_PROTOCOLS | grep >/dev/null WM_DELETE_WINDOW"
  check "not resizable" sh -c "xprop -id $WIN WM_NORMAL_HINTS | grep >/dev/null 'program specified maximum size: $(box_size client | sed 's/x/ by /')'"
  start=$SECONDS
  check "title reaches \"$MUSIC_TITLE\"" wait_for 40 title_is "$MUSIC_TITLE"
  echo "  (after $((SECONDS - start)) s)"
  shot full
  check "the badge shows the Camelot code" has_colour full "${COLOUR[badge]}" badge_strip
  press half
  check "½× halves the tempo in the title" wait_for 3 title_is "Am 8A · 64 BPM — Tavrin"
  shot half
  check "½× changes the number in the BPM card" differs full half tempo
  press double
  check "2× doubles it back" wait_for 3 title_is "$MUSIC_TITLE"
  press reset
  check "Reset returns the title to \"Tavrin\"" wait_for 3 title_is "Tavrin"
  shot reset
  # The key may be back within a second; the tempo needs five seconds of sound.
  check "Reset clears the tempo in the BPM card" differs full reset tempo
  check "the reading comes back after Reset" wait_for 40 title_is "$MUSIC_TITLE"
  check "not on top at first" sh -c '! xprop -id '"$WIN"' _NET_WM_STATE | grep >/dev/null ABOVE'
  shot before
  check "no On top mark at first" test "$(pixel before on_top_mark)" = "${COLOUR[background]}"
  press on_top
  check "On top: the window manager sets _NET_WM_STATE_ABOVE" wait_for 3 above
  shot pinned
  check "On top: its mark" test "$(pixel pinned on_top_mark)" = "${COLOUR[good]}"
  press on_top
  check "On top again: _NET_WM_STATE_ABOVE cleared" wait_for 3 sh -c '! xprop -id '"$WIN"' _NET_WM_STATE | grep >/dev/null ABOVE'
  shot unpinned
  check "On top again: no mark" test "$(pixel unpinned on_top_mark)" = "${COLOUR[background]}"
  check "still running" kill -0 "$PROGRAM"
  ;;
scale)
  start_display 96 144
  start_program music
  layout_load 144 || { bad "tavrin-layout printed no layout"; exit 1; }
  check "Xft.dpi 144: client area $(box_size client)" test "$(size)" = "$(box_size client)"
  check "Xft.dpi 144: title reaches the reading" wait_for 40 title_is "$MUSIC_TITLE"
  press half  # at the scaled button
  check "Xft.dpi 144: ½× lands on the scaled button" wait_for 3 title_is "Am 8A · 64 BPM — Tavrin"
  press on_top
  shot pinned
  check "Xft.dpi 144: On top mark at the scaled place" test "$(pixel pinned on_top_mark)" = "${COLOUR[good]}"
  layout_load 96
  stop_display
  # SCREEN_DPI XFT_DPI SCREEN WM CLIENT: the client area the window opens with.
  # The window keeps scale 1 at least and leaves 16 × 48 px of the screen
  # (openbox's work area: all of it) for its frame: on 1366 × 768 at most
  # 720 / 428 of the layout (606 × 720), on 1280 × 1024 at most 976 / 428
  # (821 × 976). At Xft.dpi 10^9 openbox itself fails: a bare X server there.
  while read -r sdpi xft screen wm want; do
    start_display "$sdpi" "$xft" "$screen" "$wm"
    start_program music
    what="screen $sdpi dpi, Xft.dpi ${xft:--}, $screen"
    [ "$xft" = - ] && what="screen $sdpi dpi without Xft.dpi, $screen"
    check "$what: client area $want" test "$(size)" = "$want"
    check "$what: the program runs" kill -0 "$PROGRAM"
    check "$what: nothing said on its output" test ! -s "$WORK/program.log"
    stop_display
  done <<'CASES'
144 - 1280x1024 openbox 360x428
96 40 1280x1024 openbox 360x428
96 192 1366x768 openbox 606x720
96 2000 1280x1024 openbox 821x976
96 1000000000 1280x1024 none 821x976
CASES
  ;;
ontop)
  start_display 96
  start_program music
  check "not on top at first" sh -c '! xprop -id '"$WIN"' _NET_WM_STATE | grep >/dev/null ABOVE'
  # The window manager's own change, as from its title-bar menu.
  wmctrl -i -r "$WIN" -b add,above
  check "set by the window manager: _NET_WM_STATE_ABOVE" wait_for 3 above
  mark_is() { shot mark && [ "$(pixel mark on_top_mark)" = "$1" ]; }
  check "set by the window manager: the mark shows" wait_for 3 mark_is "${COLOUR[good]}"
  press on_top  # a click now clears it
  check "a click clears what the window manager set" wait_for 3 sh -c '! xprop -id '"$WIN"' _NET_WM_STATE | grep >/dev/null ABOVE'
  check "and the mark goes" wait_for 3 mark_is "${COLOUR[background]}"
  wmctrl -i -r "$WIN" -b add,above
  check "set again by the window manager: the mark" wait_for 3 mark_is "${COLOUR[good]}"
  wmctrl -i -r "$WIN" -b remove,above
  check "cleared by the window manager: no mark" wait_for 3 mark_is "${COLOUR[background]}"
  stop_display
  # No window manager: nobody keeps the window above others.
  start_display 96 - 1280x1024 none
  start_program music
  shot before
  no_note() { ! probe_has "$WORK/before.png" "${COLOUR[subtle]}" detail_area --tol 30; }
  check "no window manager: no note at first" no_note
  press on_top
  sleep 1
  shot bare
  check "no window manager: no mark" test "$(pixel bare on_top_mark)" = "${COLOUR[background]}"
  check "no window manager: not claimed in _NET_WM_STATE" sh -c '! xprop -id '"$WIN"' _NET_WM_STATE | grep >/dev/null ABOVE'
  note_drawn() { shot bare && probe_has "$WORK/bare.png" "${COLOUR[subtle]}" detail_area --tol 30; }
  check "no window manager: the note says On top cannot work" wait_for 3 note_drawn
  check "still running" kill -0 "$PROGRAM"
  ;;
close)
  start_display 96
  for mode in music fail; do
    start_program "$mode" watched
    sleep 1
    xdotool windowactivate --sync "$WIN" 2>/dev/null
    xdotool key alt+F4
    status=
    gone() { ! kill -0 "$WATCHER" 2>/dev/null; }
    if wait_for 5 gone; then
      wait "$WATCHER"
      status=$?
    fi
    PROGRAM=
    check "$mode: closing ends the process with status 0" test "$status" = 0
    # Counted when the main thread had ended, before the process was reaped: the
    # capture thread must have been joined by then.
    threads=$(cat "$WORK/threads" 2>/dev/null)
    check "$mode: no thread left running (threads at the end: ${threads:-none counted})" test "$threads" = 1
  done
  ;;
noaudio)
  for dpi in 96 144; do
    start_display 96 "$dpi"
    layout_load "$dpi" || { bad "tavrin-layout printed no layout"; exit 1; }
    start_program fail
    check "$dpi dpi: title is \"Tavrin\" at first" title_is "Tavrin"
    # Cairo draws the dot with antialiasing: only its inside has exactly the colour.
    DOT_SHARE=0.4
    # The first capture attempt fails at once, but a loaded machine may take a while
    # to draw its advice: look again until it shows (the checks below say what is wrong
    # if it never does).
    noaudio_drawn() {
      shot noaudio && probe_dot "$WORK/noaudio.png" "${COLOUR[status_no_audio]}" &&
        [ "$(warn_lines noaudio "$(box_below bpm_card)" | wc -l)" -ge 4 ]
    }
    sleep 1
    wait_for 15 noaudio_drawn
    # Through at least two more failed attempts (one a second), read every 0.1 s.
    check "$dpi dpi: title stays \"Tavrin\" while capture keeps failing" holds 3 title_is "Tavrin"
    check "$dpi dpi: the status dot in the No audio colour" probe_dot "$WORK/noaudio.png" "${COLOUR[status_no_audio]}"
    # The detail's lines: runs of rows (device pixels) below the cards that carry
    # the warning colour, the last line lowest.
    warn_lines noaudio "$(box_below bpm_card)" >"$WORK/lines"
    height=$(box_size client | cut -dx -f2)
    echo "  advice lines (first row, last row, rightmost ink): $(tr '\n' ' ' <"$WORK/lines") in a window $height high"
    lines=$(wc -l <"$WORK/lines")
    last=$(tail -1 "$WORK/lines" | cut -d' ' -f2)
    check "$dpi dpi: the advice has more lines than the old box held (3)" test "$lines" -ge 4
    check "$dpi dpi: its last line has ink, inside the window" test -n "$last" -a "${last:-9999}" -lt "$height"
    cp "$WORK/noaudio.png" "$WORK/../tavrin-noaudio-$dpi.png" 2>/dev/null
    stop_display
  done
  ;;
nodisplay)
  DISPLAY=:65000 "$FIXTURE" music >"$WORK/out.log" 2>"$WORK/err.log"
  status=$?
  check "without a display: exit status 1" test "$status" = 1
  check "without a display: says why on stderr" grep -q 'cannot open the X display' "$WORK/err.log"
  check "without a display: nothing on stdout" test ! -s "$WORK/out.log"
  ;;
*)
  echo "unknown scenario $SCENARIO" >&2
  exit 2
  ;;
esac

echo "$SCENARIO: $passed passed, $failed failed"
[ "$FAILED" = 0 ]
