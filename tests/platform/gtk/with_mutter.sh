#!/usr/bin/env bash
# Runs a command under mutter, GNOME's window manager, on a session bus and a runtime folder of its
# own: `x11` on a fresh Xvfb with mutter as its window manager, `wayland` with a headless mutter as
# the Wayland compositor (no X server, no XWayland). Exits 77 (skipped) when mutter or, for x11,
# Xvfb is not installed.
# Usage: with_mutter.sh x11|wayland COMMAND [ARGS...]
set -uo pipefail

mode=${1:?x11 or wayland}
shift
if ! command -v mutter >/dev/null || { [[ $mode == x11 ]] && ! command -v Xvfb >/dev/null; }; then
  echo "mutter or Xvfb is not installed: skipped" >&2
  exit 77
fi

folder=$(mktemp -d)
mkdir -m 700 "$folder/runtime"
xvfb_pid=
cleanup() {
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$folder"
}
trap cleanup EXIT

if [[ $mode == x11 ]]; then
  # -displayfd: the server picks a free display and names it once it is ready.
  Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$folder/display" >"$folder/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 400); do
    [[ -s $folder/display ]] && break
    sleep 0.05
  done
  if [[ ! -s $folder/display ]]; then
    echo "Xvfb did not start:" >&2
    cat "$folder/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=:$(head -n1 "$folder/display")
  unset WAYLAND_DISPLAY
else
  unset DISPLAY
  export WAYLAND_DISPLAY=wayland-keldrin
fi
export XDG_RUNTIME_DIR=$folder/runtime MUTTER_MODE=$mode MUTTER_LOG=$folder/mutter.log
unset GDK_BACKEND

# mutter and the command share the bus, which ends with them.
dbus-run-session -- bash -c '
  if [[ $MUTTER_MODE == x11 ]]; then
    GSETTINGS_BACKEND=memory mutter --x11 --replace --sm-disable >"$MUTTER_LOG" 2>&1 &
  else
    GSETTINGS_BACKEND=memory mutter --headless --wayland --no-x11 --virtual-monitor 1280x1024 \
      --wayland-display="$WAYLAND_DISPLAY" >"$MUTTER_LOG" 2>&1 &
  fi
  mutter_pid=$!
  ready() {
    if [[ $MUTTER_MODE == x11 ]]; then
      # A window manager names its check window on the root window once it manages the screen.
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"
    else
      [[ -S $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY ]]
    fi
  }
  for _ in $(seq 600); do
    ready && break
    if ! kill -0 $mutter_pid 2>/dev/null; then break; fi
    sleep 0.05
  done
  if ! ready; then
    echo "mutter did not start:" >&2
    cat "$MUTTER_LOG" >&2
    kill $mutter_pid 2>/dev/null
    exit 1
  fi
  "$@"
  status=$?
  kill $mutter_pid 2>/dev/null
  wait $mutter_pid 2>/dev/null
  exit $status' bash "$@"
