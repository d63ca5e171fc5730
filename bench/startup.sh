#!/usr/bin/env bash
# The app's start, its memory and its way back after a logout, paired run by run against a bare
# WebKitGTK window (bare_webview: default context and settings, one small page) on the same Xvfb.
#
# Each run starts the bare window, then the real app with a fresh HOME and a small vault, and reports:
# - start -> shown: process start to the window mapped, and to its page first drawn in it (until
#   then the window shows one colour in every pixel);
# - summed PSS of the process and every process below it (web, network, and the app's successor with
#   its own): the bare window and the app's login view 3 s after shown; the app 1 s and 8 s after an
#   unlock typed as X key events, and 20 s after it (the successor starts 2 s after the unlock, and
#   has loaded its login view and waits by 20 s even on a loaded machine);
# - Logout (clicked) -> the login view shown again.
# Then the medians and ranges over the runs, of each figure and of its ratio to the bare window, and
# the same for the summed private memory (USS), which other programs on the machine do not move.
# PSS does not depend on the machine's load; the times do.
#
# Usage: bash bench/startup.sh [build folder] [runs]   (default build/release, 5 runs)
# KELDRIN_BENCH_SMAPS=1 also prints, per process, where its PSS lies by kind of mapping, at the login
# view and 20 s after the unlock.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath -m "${1:-build/release}")
runs=${2:-5}
binary=$build_dir/keldrin
bare=$build_dir/bench/bare_webview
for program in "$binary" "$bare"; do
  [[ -x $program ]] || { echo "$program is missing: build the keldrin and bare_webview targets" >&2; exit 1; }
done

# The app's instance lock is a machine-wide abstract socket: as root, in a private network namespace
# (as the end-to-end tests run) so that it meets no other.
if [[ -z ${KELDRIN_BENCH_UNSHARED:-} && $(id -u) -eq 0 ]] && unshare --net sh -c 'ip link set lo up' 2>/dev/null; then
  exec env KELDRIN_BENCH_UNSHARED=1 unshare --net sh -c 'ip link set lo up && exec "$@"' sh bash "$0" "$build_dir" "$runs"
fi

scratch=$(mktemp -d)
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -noreset -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -u "$displayfd" display_number
export DISPLAY=":$display_number"
export NO_AT_BRIDGE=1 # no accessibility bus: its processes would be counted with neither
mkdir -p "$scratch/runtime" && chmod 700 "$scratch/runtime"
export XDG_RUNTIME_DIR=$scratch/runtime
read -r DBUS_SESSION_BUS_ADDRESS bus_pid < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | paste -sd' ')
export DBUS_SESSION_BUS_ADDRESS
group=0
cleanup() {
  ((group > 0)) && kill -KILL -- "-$group" 2>/dev/null
  kill "$bus_pid" "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'echo "failed at line $LINENO; the programs wrote:" >&2; tail -25 "$scratch/output.log" >&2' ERR

title='^Keldrin - Password Manager$'
bare_title='^Bare WebKitGTK window$'
password=BenchPass7Wm3Xc8Lr

now() { date +%s%N; }
ms_since() { echo $((($(now) - $1) / 1000000)); }
sleep_until() { while (($(now) < $1)); do sleep 0.05; done; }

descendants() {
  local pid=$1
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do descendants "$child"; done
}

# Summed PSS and summed private memory (USS), in kB, of the process and every process below it. The
# PSS of a shared library also falls as other programs on the machine map it; the USS does not.
pss_total() {
  local total=0 private=0 kb uss
  for pid in $(descendants "$1"); do
    read -r kb uss < <(awk '/^Pss:/ {p = $2} /^Private_(Clean|Dirty):/ {u += $2} END {print p + 0, u + 0}' \
      /proc/"$pid"/smaps_rollup 2>/dev/null || echo 0 0)
    total=$((total + ${kb:-0}))
    private=$((private + ${uss:-0}))
  done
  echo "$total $private"
}

# Where each process's PSS lies, by kind of mapping.
pss_by_kind() {
  [[ -n ${KELDRIN_BENCH_SMAPS:-} ]] || return 0
  echo "  $2:"
  for pid in $(descendants "$1"); do python3 bench/smaps_kinds.py "$pid" || true; done
}

# Waits for a visible window whose name matches $1 (and whose size is $2, if given); prints its id.
wait_for_window() {
  local end=$(($(now) + ${wait_seconds:-60} * 1000000000)) id
  while (($(now) < end)); do
    for id in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
      if [[ -z ${2:-} ]] || [[ $(xdotool getwindowgeometry "$id" 2>/dev/null | awk '/Geometry/ {print $2}') == "$2" ]]; then
        echo "$id"
        return 0
      fi
    done
    sleep 0.02
  done
  echo "no window named $1 ${2:-} within ${wait_seconds:-60} s" >&2
  return 1
}

# Waits for the window named $1, then for its page to be drawn. Prints when it saw each, in
# nanoseconds of the real-time clock (0: never drawn).
watch_first_frame() {
  python3 - "$1" <<'EOF'
import struct, subprocess, sys, time

def window():
    found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', sys.argv[1]],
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

# Starts "$@" in a process group of its own ($group) with the first-frame watcher on window $1;
# sets shown_ms and drawn_ms (start -> page drawn, 0 if never).
start_and_watch() {
  local name=$1 frame_file=$scratch/frame start watcher
  shift
  watch_first_frame "$name" >"$frame_file" &
  watcher=$!
  start=$(now)
  setsid "$@" >>"$scratch/output.log" 2>&1 &
  group=$!
  wait_for_window "$name" >/dev/null
  shown_ms=$(ms_since "$start")
  wait "$watcher" || true
  local watched_shown drawn
  read -r watched_shown drawn <"$frame_file"
  drawn_ms=0
  ((drawn > 0)) && drawn_ms=$(((drawn - start) / 1000000))
  return 0
}

stop_group() {
  kill -KILL -- "-$group" 2>/dev/null || true
  wait "$group" 2>/dev/null || true
  group=0
  sleep 0.5 # the killed processes' memory goes back before the next start
}

# A vault of one section of three fields, sealed as the app seals it (AES-256-GCM, the key the
# SHA-256 of the password; nonce, ciphertext, tag).
write_vault() {
  mkdir -p "$1/Documents/Keldrin"
  node -e '
    const crypto = require("node:crypto");
    const vault = {sections: [{section_id: 0, section_title: "Bench", fields: [
      {field_id: 0, field_title: "User", field_type: "Text", field_value: "someone", field_order: 0},
      {field_id: 1, field_title: "Password", field_type: "Password", field_value: "Hx5Pn2Ye3Ku8", field_order: 1},
      {field_id: 2, field_title: "Notes", field_type: "Notes", field_value: "a note", field_order: 2}]}]};
    const key = crypto.createHash("sha256").update(process.argv[1]).digest();
    const nonce = crypto.randomBytes(12);
    const cipher = crypto.createCipheriv("aes-256-gcm", key, nonce);
    const body = Buffer.concat([cipher.update(JSON.stringify(vault)), cipher.final()]);
    process.stdout.write(Buffer.concat([nonce, body, cipher.getAuthTag()]));
  ' "$password" >"$1/Documents/Keldrin/keldrin.crypt.bin"
}

results=$scratch/results
: >"$results"
for ((run = 1; run <= runs; ++run)); do
  start_and_watch "$bare_title" "$bare"
  bare_shown=$shown_ms bare_drawn=$drawn_ms
  sleep 3
  read -r bare_pss bare_uss < <(pss_total "$group")
  pss_by_kind "$group" "bare window"
  stop_group

  home=$scratch/home$run main=
  write_vault "$home"
  start_and_watch "$title" env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" "$binary"
  app=$group
  sleep 3
  read -r login_pss login_uss < <(pss_total "$app")
  pss_by_kind "$app" "login view"

  login=$(wait_for_window "$title" 250x200)
  # Typed again, after the field is cleared, where a loaded machine had the page take its focus
  # only after the first keys.
  for attempt in 1 2 3 4; do
    xdotool windowfocus --sync "$login"
    sleep 0.5
    xdotool key ctrl+a BackSpace
    xdotool type --delay 30 "$password"
    xdotool key Return
    main=$(wait_seconds=$((5 * attempt)) wait_for_window "$title" 850x600 2>/dev/null) && break
  done
  [[ -n $main ]] || { echo "the unlock failed; the app wrote:" >&2; tail -20 "$scratch/output.log" >&2; exit 1; }
  unlocked=$(now)
  sleep 1
  read -r pss_1s uss_1s < <(pss_total "$app")
  sleep_until $((unlocked + 8000000000))
  read -r pss_8s uss_8s < <(pss_total "$app")
  sleep_until $((unlocked + 20000000000))
  read -r pss_20s uss_20s < <(pss_total "$app")
  pss_by_kind "$app" "20 s after the unlock"
  successor=''
  for pid in $(descendants "$app"); do
    if [[ $pid != "$app" && $(cat /proc/"$pid"/comm 2>/dev/null) == keldrin ]]; then successor=$pid; fi
  done

  clicked=$(now)
  xdotool mousemove --window "$main" 30 571 click 1
  wait_for_window "$title" 250x200 >/dev/null
  logout_ms=$(ms_since "$clicked")
  [[ -n $successor ]] || logout_ms="$logout_ms (no successor)"
  stop_group
  [[ -n $successor ]] && kill -KILL "$successor" 2>/dev/null || true

  echo "run $run: start -> shown/drawn: bare $bare_shown/$bare_drawn ms, app $shown_ms/$drawn_ms ms;" \
    "PSS: bare $((bare_pss / 1024)) MB, login view $((login_pss / 1024)) MB, 1 s after unlock" \
    "$((pss_1s / 1024)) MB, 8 s $((pss_8s / 1024)) MB, 20 s $((pss_20s / 1024)) MB; logout -> login view $logout_ms ms"
  echo "$bare_shown $bare_drawn $shown_ms $drawn_ms $bare_pss $login_pss $pss_1s $pss_8s $pss_20s ${logout_ms%% *} $bare_uss $login_uss $uss_1s $uss_8s $uss_20s" >>"$results"
done

python3 - "$results" <<'EOF'
import statistics, sys
rows = [list(map(int, line.split())) for line in open(sys.argv[1])]
cols = dict(zip('bare_shown bare_drawn shown drawn bare_pss login 1s 8s 20s logout bare_uss login_uss 1s_uss 8s_uss 20s_uss'.split(), zip(*rows)))
def span(values, unit, scale=1):
    v = [x / scale for x in values]
    return f'{statistics.median(v):.0f} {unit} ({min(v):.0f}-{max(v):.0f})'
def ratio(a, b):
    r = [x / y for x, y in zip(a, b) if y > 0]
    return f'{statistics.median(r):.2f}x ({min(r):.2f}-{max(r):.2f})' if r else '-'
print(f'\nmedians over {len(rows)} runs (range), the ratio taken run by run against the bare window:')
print('| figure | bare window | Keldrin | ratio |')
print('| --- | --- | --- | --- |')
print(f"| start -> window shown | {span(cols['bare_shown'], 'ms')} | {span(cols['shown'], 'ms')} | {ratio(cols['shown'], cols['bare_shown'])} |")
print(f"| start -> page drawn | {span(cols['bare_drawn'], 'ms')} | {span(cols['drawn'], 'ms')} | {ratio(cols['drawn'], cols['bare_drawn'])} |")
for key, name in (('login', 'PSS, login view'), ('1s', 'PSS, 1 s after unlock'), ('8s', 'PSS, 8 s after unlock'), ('20s', 'PSS, 20 s after unlock')):
    print(f"| {name} | {span(cols['bare_pss'], 'MB', 1024)} | {span(cols[key], 'MB', 1024)} | {ratio(cols[key], cols['bare_pss'])} |")
for key, name in (('login_uss', 'USS, login view'), ('1s_uss', 'USS, 1 s after unlock'), ('8s_uss', 'USS, 8 s after unlock'), ('20s_uss', 'USS, 20 s after unlock')):
    print(f"| {name} | {span(cols['bare_uss'], 'MB', 1024)} | {span(cols[key], 'MB', 1024)} | {ratio(cols[key], cols['bare_uss'])} |")
print(f"| logout -> login view | | {span(cols['logout'], 'ms')} | |")
EOF
