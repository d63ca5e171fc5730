#!/usr/bin/env bash
# Start-up time (process start to the main window shown) and peak PSS of the app with its WebKit
# processes, over several runs of the real app under its own Xvfb, each with a fresh HOME.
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

for ((run = 1; run <= runs; ++run)); do
  home=$(mktemp -d)
  mkdir -p "$home/Documents"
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
  kill "$app"; wait "$app" 2>/dev/null || true
  rm -rf "$home"
  echo "run $run: start to shown $(((shown - start) / 1000000)) ms, peak PSS $((peak / 1024)) MB"
done
