#!/usr/bin/env bash
# Runs the real console on a virtual X display with a window manager (openbox) and a
# tray (trayer), drives it as a person would (xdotool), saves pictures to look at and
# prints what it checked:
#   console-scale1.png, console-scale2.png   the window, UTF-8 paths from the hive in its path boxes
#   about-over-console.png                   the About box after a click on the greyed console
#   help-window.png                          F1 where no desktop handler can open the guide
#   the About box's WM_TRANSIENT_FOR and the stacking order after the click,
#   how many tray clicks brought the window back after the background menu's Minimize
#   and after the title bar's, and, with a modal window up, for each case: the About box
#   minimised from its title bar, a message box and a file dialog up while the console is
#   minimised, a click on the greyed console, the help window, Enter held on Start/Stop:
#   whether a tray click left the console and its modal window mapped, the modal one on
#   top, and where the keys went.
# Needs: xvfb openbox trayer xdotool imagemagick x11-utils (not needed by the build or tests).
# Usage: benchmarks/desktop_screenshots.sh [BUILD_DIR] [OUT_DIR] [TRAY_TRIES]
set -euo pipefail
build=$(realpath "${1:-build}")
out=$(realpath -m "${2:-screenshots}")
tries=${3:-15}
program=$build/TamvikRegSrv

for tool in Xvfb openbox trayer xdotool import xprop xwininfo; do
  command -v "$tool" >/dev/null || {
    echo "needs $tool: apt-get install xvfb openbox trayer xdotool imagemagick x11-utils" >&2
    exit 2
  }
done
mkdir -p "$out"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
display=$((90 + RANDOM % 400))
export DISPLAY=:$display
Xvfb "$DISPLAY" -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
for _ in $(seq 100); do xprop -root >/dev/null 2>&1 && break; sleep 0.05; done
openbox >/dev/null 2>&1 &
trayer --edge bottom --align right --widthtype pixel --width 120 --height 32 >/dev/null 2>&1 &
sleep 1

# Paths in UTF-8, as an operator may write them into the hive.
mkdir -p "$work/registry" "$work/café"
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n"log file"="%s/café/€ log.txt"\r\n"data file"="%s/café/tamvikusers.txt"\r\n"enable log"="true"\r\n' \
  "$work" "$work" > "$work/registry/HKEY_LOCAL_MACHINE.reg"

start_console() {  # $1: QT_SCALE_FACTOR
  # No xdg-open on the path: F1 falls back to the program's own help window.
  (cd "$work" && exec env PATH=/nonexistent QT_SCALE_FACTOR="$1" TAMVIKREGSRV_REGISTRY_DIR="$work/registry" \
     "$program" >/dev/null 2>"$work/program.err") &
  pid=$!
  console=$(xdotool search --all --sync --onlyvisible --pid "$pid" --name 'Tamvik Registration Server' | head -1)
  sleep 0.5
}

stop_console() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

shoot() {  # $1: window, $2: file; the window with its frame
  local frame
  frame=$(xwininfo -id "$1" -children | awk '/Parent window id/ {print $4}')
  [ "$(xwininfo -id "$frame" | awk '/Absolute upper-left X/ {print $4}')" != "" ] || frame=$1
  import -window root -crop "$(xwininfo -id "$frame" | awk '/Width/ {w=$2} /Height/ {h=$2} /Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {printf "%dx%d+%d+%d", w, h, x, y}')" "$2"
}

geometry() {  # $1: window; sets X Y WIDTH HEIGHT of its inside, on the screen
  eval "$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {print "X=" $4} /Absolute upper-left Y/ {print "Y=" $4}
                                   /^ *Width/ {print "WIDTH=" $2} /^ *Height/ {print "HEIGHT=" $2}')"
}

background_menu() {  # $1: keys that choose the item; the menu opens on the window's empty background
  geometry "$console"
  xdotool mousemove "$((X + WIDTH * 3 / 4))" "$((Y + HEIGHT - HEIGHT / 20))" click 3
  sleep 0.4
  xdotool key $1
  sleep 0.6
}

shown() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -qx "$console"; }

tray_icon() {  # the program's own small window inside the tray
  for w in $(xdotool search --onlyvisible --pid "$pid"); do
    geometry "$w"
    if [ "$WIDTH" -le 64 ] && [ "$HEIGHT" -le 64 ]; then
      echo "$((X + WIDTH / 2)) $((Y + HEIGHT / 2))"
      return
    fi
  done
}

count_tray_returns() {  # $1: menu or title
  local back=0 icon
  for _ in $(seq "$tries"); do
    if [ "$1" = menu ]; then
      background_menu Down\ Return  # the first item: Minimize
    else
      xdotool windowminimize "$console"
      sleep 0.6
    fi
    shown && { echo "  the window was not hidden" >&2; continue; }
    icon=$(tray_icon)
    xdotool mousemove $icon click 1
    sleep 0.7
    if shown; then back=$((back + 1)); else xdotool mousemove $icon click 1; sleep 0.7; fi
  done
  echo "$back"
}

start_console 1
shoot "$console" "$out/console-scale1.png"

background_menu Up\ Return  # the last item: About
about=$(xdotool search --all --sync --onlyvisible --pid "$pid" --name 'About TamvikRegSrv' | head -1)
geometry "$console"
xdotool mousemove "$((X + 20))" "$((Y + HEIGHT - 10))" click 1
sleep 0.6
import -window root "$out/about-over-console.png"
transient=$(xprop -id "$about" WM_TRANSIENT_FOR | awk '{print $NF}')
stacking=$(xprop -root _NET_CLIENT_LIST_STACKING | tr -d ',' | cut -d'#' -f2)
above=no
for w in $stacking; do
  [ $((w)) -eq "$console" ] && above=no
  [ $((w)) -eq "$about" ] && above=yes
done
owned=no
[ "$transient" != found. ] && [ $((transient)) -eq "$console" ] && owned=yes
echo "About box: transient for the console (WM_TRANSIENT_FOR): $owned; above the console after a click on it: $above"
xdotool windowactivate "$about" 2>/dev/null; sleep 0.3
xdotool key Escape
sleep 0.5
xdotool search --onlyvisible --pid "$pid" | grep -qx "$about" && echo "the About box did not close on Escape" >&2

xdotool windowactivate "$console" 2>/dev/null; sleep 0.3
xdotool key F1
help=$(xdotool search --all --sync --onlyvisible --pid "$pid" --name 'TamvikRegSrv' | grep -vx "$console" | head -1)
sleep 0.5
shoot "$help" "$out/help-window.png"
xdotool windowactivate "$help" 2>/dev/null; sleep 0.3
xdotool key alt+F4
sleep 0.5

echo "tray clicks that brought the window back: after the background menu's Minimize $(count_tray_returns menu) of $tries," \
     "after the title bar's $(count_tray_returns title) of $tries"

mapped() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
above() {  # $1 stacked above $2 in the window manager's list
  local seen=no w
  for w in $(xprop -root _NET_CLIENT_LIST_STACKING | tr -d ',' | cut -d'#' -f2); do
    [ $((w)) -eq "$2" ] && seen=no
    [ $((w)) -eq "$1" ] && seen=yes
  done
  echo $seen
}
after_tray_click() {  # $1: the modal window, $2: the case
  local icon; icon=$(tray_icon)
  [ -n "$icon" ] && xdotool mousemove $icon click 1
  sleep 0.8
  local c=no m=no
  mapped "$console" && c=yes
  mapped "$1" && m=yes
  echo "$2: after a tray click the console is mapped: $c; its modal window mapped: $m, on top: $(above "$1" "$console")"
}
field() { geometry "$console"; echo "$((X + $1 * WIDTH / 231)) $((Y + $2 * HEIGHT / 228))"; }  # dialog units

# 1. The About box minimised from its title bar (or where it offers none, by the window manager).
background_menu Up\ Return
about=$(xdotool search --all --sync --onlyvisible --pid "$pid" --name 'About TamvikRegSrv' | head -1)
actions=$(xprop -id "$about" _NET_WM_ALLOWED_ACTIONS 2>/dev/null)
echo "About box: the window manager offers minimise on it: $(echo "$actions" | grep -q MINIMIZE && echo yes || echo no)"
xdotool windowminimize "$about"; sleep 0.6
xdotool windowminimize "$console"; sleep 0.6
after_tray_click "$about" "About box minimised"
# 3. A click on the greyed console: the keys go to the About box.
xdotool mousemove $(field 120 214) click 1; sleep 0.6
echo "click on the greyed console: the active window is the About box: $([ "$(xdotool getactivewindow)" = "$about" ] && echo yes || echo no)"
xdotool key Escape; sleep 0.5
echo "Escape then closed the About box: $(mapped "$about" && echo no || echo yes)"

# 2. A message box (a port out of range) and a file dialog (Browse) up, the console minimised.
xdotool windowactivate "$console"; sleep 0.3
xdotool mousemove $(field 80 14) click --repeat 3 1; xdotool type 0; sleep 0.2
xdotool mousemove $(field 193 14) click 1; sleep 0.8
box=$(xdotool search --all --onlyvisible --pid "$pid" --name 'TamvikRegSrv' | grep -vx "$console" | head -1 || true)
xdotool windowminimize "$console"; sleep 0.6
after_tray_click "$box" "message box"
xdotool key Return; sleep 0.5
xdotool mousemove $(field 80 14) click --repeat 3 1; xdotool type 1800; sleep 0.2
xdotool mousemove $(field 199 177) click 1; sleep 1
dialog=$(xdotool search --all --onlyvisible --pid "$pid" --name 'Save Data File As' | head -1 || true)
if [ -n "$dialog" ]; then
  xdotool windowminimize "$console"; sleep 0.6
  after_tray_click "$dialog" "file dialog"
  xdotool key Escape; sleep 0.5
fi

# 4. The help window: not owned, sized to its text, closed by Escape.
xdotool windowactivate "$console"; sleep 0.3; xdotool key F1; sleep 0.8
help=$(xdotool search --all --onlyvisible --pid "$pid" --name 'TamvikRegSrv Help' | head -1 || true)
if [ -n "$help" ]; then
  geometry "$help"
  owner=$(xprop -id "$help" WM_TRANSIENT_FOR | sed -n 's/.*window id # //p')
  echo "help window: ${WIDTH}x${HEIGHT}, transient for: ${owner:-none (a window of its own)}"
  xdotool windowactivate "$help"; sleep 0.3; xdotool key Escape; sleep 0.5
  echo "help window closed by Escape: $(mapped "$help" && echo no || echo yes)"
fi

# 5. Enter held on the focused Start/Stop button: one click.
xdotool windowactivate "$console"; sleep 0.3
toggles() { grep -c 'SRV] Server st' "$work/café/€ log.txt" 2>/dev/null || true; }
before=$(toggles)
xdotool mousemove $(field 193 14) click 1; sleep 0.3  # starts the server, and takes the focus
xdotool keydown Return; sleep 1.5; xdotool keyup Return; sleep 0.5
echo "Enter held 1.5 s on the focused Start/Stop button: $(( $(toggles) - before - 1 )) toggles (1 is one click)"
import -window root "$out/after-enter-held.png"
stop_console

start_console 2
shoot "$console" "$out/console-scale2.png"
stop_console
echo "pictures in $out"
