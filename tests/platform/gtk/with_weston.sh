#!/usr/bin/env bash
# Runs a command on its own headless Weston: a Wayland display and no X server (no DISPLAY, no
# XWayland), with a private runtime folder. Exits 77 (skipped) when Weston is not installed.
# Usage: with_weston.sh COMMAND [ARGS...]
set -uo pipefail

if ! command -v weston >/dev/null; then
  echo "weston is not installed: skipped" >&2
  exit 77
fi

runtime=$(mktemp -d)
chmod 700 "$runtime"
socket=wayland-keldrin
weston_pid=
cleanup() {
  if [[ -n $weston_pid ]]; then
    kill "$weston_pid" 2>/dev/null
    wait "$weston_pid" 2>/dev/null
  fi
  rm -rf "$runtime"
}
trap cleanup EXIT

XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --socket=$socket --idle-time=0 \
  --log="$runtime/weston.log" &
weston_pid=$!
for _ in $(seq 400); do
  [[ -S $runtime/$socket ]] && break
  if ! kill -0 "$weston_pid" 2>/dev/null; then
    echo "weston ended before it listened:" >&2
    cat "$runtime/weston.log" >&2
    exit 1
  fi
  sleep 0.05
done
if [[ ! -S $runtime/$socket ]]; then
  echo "weston did not listen on $socket" >&2
  exit 1
fi

env -u DISPLAY -u GDK_BACKEND XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=$socket "$@"
