#!/usr/bin/env bash
# Sets up the machine, builds everything (with sanitizers for the tests) and runs every test: the
# whole run with no argument, as CI does; only the named stages (and the builds they need) with
# stage names, while working:
#
#   bash scripts/test.sh                    every stage
#   bash scripts/test.sh e2e ctest          the dev build, then its test suites and the end-to-end tests
#   bash scripts/test.sh --list             the stages
#
# The stages run in two lanes side by side: the C++ tests on the dev build in one; the front end's
# checks, then the release, fuzz and package builds and their checks in the other (those builds keep
# the cores busy while the suites of the first lane mostly wait on windows). Each stage's output goes
# to build/test-logs/<stage>.log and is shown, named, when the stage fails. A stage whose build failed
# is skipped; every other stage still runs. The time of each stage is printed as a table at the end of
# every run, failed or not; the run fails when any stage failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

# name|lane|needs (stages that must pass first)|what it does
stages=(
  "includes|front||every #include runs downward through the layers"
  "vitest|front||the front end's unit tests (Vitest)"
  "lint|front||ESLint and Prettier on the front end"
  "frontend|front||the front end's type check and build (once for every configuration)"
  "dev|tests||the dev configuration (debug, AddressSanitizer and UBSan) built whole"
  "packages|tests|dev|every system header and library the dev build used comes from setup.sh's packages"
  "install|tests|dev|cmake --install: the programs, desktop entry, metainfo and manual pages"
  "ctest|tests|dev|every CTest suite of the dev build"
  "e2e|tests|dev|the real app under Xvfb and Weston, driven through WebKitWebDriver"
  "release|front||the release configuration: the app and the benchmarks"
  "logout|tests|release|the memory probe after logout on the release app"
  "fuzz|front||the libFuzzer targets: regression cases, 30 s each, their system packages"
  "package|front||the Debian package built and checked by lintian"
  "package-check|front|package|the package installed, run and purged in a fresh Debian 12 chroot"
)
field() { # field <stage> <index>
  local entry
  for entry in "${stages[@]}"; do
    if [[ ${entry%%|*} == "$1" ]]; then
      IFS='|' read -r -a parts <<< "$entry"
      echo "${parts[$2]-}"
      return
    fi
  done
}
all_names=()
for entry in "${stages[@]}"; do all_names+=("${entry%%|*}"); done

if [[ ${1-} == --list || ${1-} == -h || ${1-} == --help ]]; then
  echo "usage: bash scripts/test.sh [STAGE...]   (no stage: all of them)"
  for entry in "${stages[@]}"; do
    IFS='|' read -r name lane needs what <<< "$entry"
    printf '  %-14s %s%s\n' "$name" "$what" "${needs:+ (after $needs)}"
  done
  exit 0
fi

# The stages asked for, with the stages they need.
declare -A selected=()
select_stage() {
  local need
  selected[$1]=1
  for need in $(field "$1" 2); do select_stage "$need"; done
}
if (($# == 0)); then
  for name in "${all_names[@]}"; do selected[$name]=1; done
else
  for name in "$@"; do
    if [[ -z $(field "$name" 1) ]]; then
      echo "test.sh: no stage named '$name'; the stages: ${all_names[*]}" >&2
      exit 2
    fi
    select_stage "$name"
  done
fi

logs=$root/build/test-logs
state=$(mktemp -d)
mkdir -p "$logs"
lane_pids=()
cleanup() {
  local pid
  for pid in "${lane_pids[@]}"; do kill -- "-$pid" 2> /dev/null || kill "$pid" 2> /dev/null || true; done
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- What each stage runs (in the repository's root, output to its log) --------------------------

stage_includes() { bash scripts/check_includes.sh; }
stage_vitest() { (cd frontend && npm test); }
stage_lint() { (cd frontend && npm run lint); }
stage_frontend() { bash scripts/frontend_build.sh; }
stage_dev() {
  cmake --preset dev
  cmake --build --preset dev -j"$jobs"
}
# Every header and library the build took from the system must come from setup.sh's packages, so
# that a fresh machine builds the same way.
stage_packages() { bash scripts/check_packages.sh build/dev; }
stage_install() { bash scripts/check_install.sh build/dev; }
stage_ctest() { ctest --preset dev -j"$jobs"; }
stage_e2e() { bash tests/e2e/run.sh build/dev; }
# The app as users get it: optimised, without sanitizers or automation. The benchmarks are built
# too, so that a change that breaks them fails here; the run command builds the same configuration.
stage_release() {
  cmake --preset release
  cmake --build --preset release -j"$jobs" --target keldrin bench/all
}
stage_logout() { bash tests/e2e/logout_probe.sh build/release; }
stage_fuzz() {
  bash scripts/fuzz.sh 30
  # The fuzz build takes clang and its runtimes from the system too.
  bash scripts/check_packages.sh build/fuzz
}
stage_package() { bash scripts/package.sh; }
stage_package_check() { bash scripts/check_package.sh; }

# --- Running the stages ---------------------------------------------------------------------------

# run_stage <name>: waits for the stages it needs, runs it with its output in its log, and notes
# "<status> <seconds>" in the state folder (ok, FAILED, or skipped when a needed stage did not pass).
run_stage() {
  local name=$1 need status start
  for need in $(field "$name" 2); do
    until [[ -f $state/$need ]]; do sleep 1; done
    if [[ $(cut -d' ' -f1 "$state/$need") != ok ]]; then
      echo "skipped 0 $need" > "$state/$name"
      echo "== $name: skipped ($need did not pass)"
      return
    fi
  done
  echo "== $name: $(field "$name" 3) ($(date -u +%H:%M:%S))"
  start=$(date +%s)
  # In a subshell of its own, where a failed command ends the stage (errexit would be off inside an
  # `if`).
  set +e
  (
    set -e
    "stage_${name//-/_}"
  ) < /dev/null > "$logs/$name.log" 2>&1
  if (($? == 0)); then status=ok; else status=FAILED; fi
  set -e
  local seconds=$(($(date +%s) - start))
  echo "$status $seconds" > "$state/$name"
  if [[ $status == ok ]]; then
    echo "== $name: passed in $seconds s"
  else
    # The end of the failed stage's log, named, in one piece.
    {
      echo "== $name: FAILED after $seconds s; the end of $logs/$name.log:"
      tail -n 150 "$logs/$name.log" | sed "s/^/$name| /"
      echo "== $name: FAILED (whole log: $logs/$name.log)"
    } > "$state/$name.tail"
    flock "$state" cat "$state/$name.tail"
  fi
}

run_lane() {
  local lane=$1 name
  for name in "${all_names[@]}"; do
    if [[ $(field "$name" 1) == "$lane" && -n ${selected[$name]-} ]]; then
      run_stage "$name"
    fi
  done
  return 0
}

total_start=$(date +%s)
# The set-up comes first and alone: it may install packages and npm modules the stages need.
echo "== setup: Debian packages and npm modules ($(date -u +%H:%M:%S))"
setup_start=$(date +%s)
export KELDRIN_SET_UP=1
if bash scripts/setup.sh > "$logs/setup.log" 2>&1; then
  echo "ok $(($(date +%s) - setup_start))" > "$state/setup"
else
  echo "FAILED $(($(date +%s) - setup_start))" > "$state/setup"
  echo "== setup: FAILED; the end of $logs/setup.log:"
  tail -n 80 "$logs/setup.log" | sed 's/^/setup| /'
fi

if [[ $(cut -d' ' -f1 "$state/setup") == ok ]]; then
  for lane in tests front; do
    set -m
    run_lane "$lane" &
    lane_pids+=($!)
    set +m
  done
  for pid in "${lane_pids[@]}"; do wait "$pid" || true; done
  lane_pids=()
fi

# --- The table ------------------------------------------------------------------------------------

failed=()
echo
printf '%-14s %-8s %7s\n' stage result seconds
printf '%-14s %-8s %7s\n' setup "$(cut -d' ' -f1 "$state/setup")" "$(cut -d' ' -f2 "$state/setup")"
[[ $(cut -d' ' -f1 "$state/setup") == ok ]] || failed+=(setup)
for name in "${all_names[@]}"; do
  [[ -n ${selected[$name]-} ]] || continue
  if [[ -f $state/$name ]]; then
    read -r status seconds _ < "$state/$name"
  else
    status="not run" seconds=0
  fi
  printf '%-14s %-8s %7s\n' "$name" "$status" "$seconds"
  [[ $status == ok ]] || failed+=("$name")
done
printf '%-14s %-8s %7s\n' total "" "$(($(date +%s) - total_start))"
echo "(uptime: $(uptime | sed 's/.*load average/load average/'))"
if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]} (logs in $logs/)" >&2
  exit 1
fi
echo "All stages passed."
