#!/usr/bin/env bash
# Runs a test program on a Wayland compositor of its own: weston's headless backend,
# in a private runtime folder, with no X display. Exits 77 (skipped) where weston is
# missing; the program skips its tests itself where Qt's Wayland plugin is.
#   tests/wayland/on_weston.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
if ! command -v weston >/dev/null; then
  echo "weston is not installed (scripts/setup installs it)"
  exit 77
fi
runtime=$(mktemp -d)
chmod 700 "$runtime"
socket=tamvik-test
export XDG_RUNTIME_DIR=$runtime
weston --backend=headless-backend.so --use-pixman --width=1280 --height=800 --idle-time=0 \
  --socket="$socket" >"$runtime/weston.log" 2>&1 &
compositor=$!
stop() {
  kill "$compositor" 2>/dev/null || true
  wait "$compositor" 2>/dev/null || true
  rm -rf "$runtime"
}
trap stop EXIT
for _ in $(seq 100); do
  [ -S "$runtime/$socket" ] && break
  sleep 0.1
done
if [ ! -S "$runtime/$socket" ]; then
  echo "weston did not start:"
  cat "$runtime/weston.log"
  exit 1
fi
# Offscreen only where Qt has no Wayland plugin; the program then says so and skips.
env -u DISPLAY WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM="wayland;offscreen" "$@"
