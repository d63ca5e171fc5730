#!/usr/bin/env bash
# Start-up time (process start to the main window shown), the first frame (window shown to its page
# first drawn in it) and peak PSS of the app with its WebKit processes, over several runs of the real
# app under its own Xvfb, each with a fresh HOME.
# Usage: bash bench/startup.sh [keldrin binary] [runs]
set -euo pipefail
binary=$(realpath "${1:-build/release/keldrin}")
runs=${2:-5}

exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -u "$displayfd" display_number
export DISPLAY=":$display_number"
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT

descendants() {
  local pid=$1
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do descendants "$child"; done
}

pss_total() {
  local total=0 kb
  for pid in $(descendants "$1"); do
    kb=$(awk '/^Pss:/ {print $2}' /proc/"$pid"/smaps_rollup 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

# Watches for the main window, then for its page to be drawn: until then the window shows nothing
# but the web view's background colour, one value in every pixel. Prints when it saw each, in
# nanoseconds of the real-time clock.
watch_first_frame() {
  python3 - <<'EOF'
import struct, subprocess, sys, time

def window():
    found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^Keldrin - Password Manager$'],
                           capture_output=True, text=True).stdout.split()
    return found[0] if found else None

end = time.monotonic() + 60
while (main := window()) is None and time.monotonic() < end:
    time.sleep(0.005)
shown = time.time_ns()
while time.monotonic() < end:
    image = subprocess.run(['xwd', '-silent', '-id', main], capture_output=True).stdout
    if len(image) < 100:
        continue
    # The header's 32-bit fields are big-endian: height is the 6th, bytes per line the 13th.
    height, bytes_per_line = struct.unpack('>I', image[20:24])[0], struct.unpack('>I', image[48:52])[0]
    pixels = image[len(image) - height * bytes_per_line:]
    if height and pixels.count(pixels[:4]) != len(pixels) // 4:
        print(shown, time.time_ns())
        sys.exit(0)
print(shown, 0)
EOF
}

for ((run = 1; run <= runs; ++run)); do
  home=$(mktemp -d)
  mkdir -p "$home/Documents"
  frame_file=$(mktemp)
  watch_first_frame >"$frame_file" &
  watcher=$!
  start=$(date +%s%N)
  HOME=$home XDG_CONFIG_HOME=$home/.config "$binary" >/dev/null 2>&1 &
  app=$!
  until xdotool search --onlyvisible --name '^Keldrin - Password Manager$' >/dev/null 2>&1; do sleep 0.05; done
  shown=$(date +%s%N)
  peak=0
  for _ in $(seq 1 30); do
    pss=$(pss_total "$app")
    ((pss > peak)) && peak=$pss
    sleep 0.1
  done
  wait "$watcher" || true
  read -r watched_shown drawn <"$frame_file"
  kill "$app"; wait "$app" 2>/dev/null || true
  rm -rf "$home" "$frame_file"
  frame="not seen"
  ((drawn > 0)) && frame="$(((drawn - watched_shown) / 1000000)) ms"
  echo "run $run: start to shown $(((shown - start) / 1000000)) ms, first frame $frame, peak PSS $((peak / 1024)) MB"
done
