#!/usr/bin/env bash
# End-to-end tests of the real app under its own Xvfb (and once on a headless Weston, for Wayland),
# driven by WebKitWebDriver.
# Usage: bash tests/e2e/run.sh [build folder]   (default build/dev; it needs KELDRIN_AUTOMATION=ON)
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=$(realpath -m "${1:-build/dev}")

# The client library: installed again only when the lock file has changed.
source scripts/npm_ci.sh
npm_ci_e2e_client

if [[ ! -f $build_dir/CMakeCache.txt ]]; then
  cmake --preset dev -B "$build_dir"
fi
if ! grep -q '^KELDRIN_AUTOMATION:BOOL=ON$' "$build_dir/CMakeCache.txt"; then
  echo "$build_dir is built without KELDRIN_AUTOMATION: WebKitWebDriver cannot drive its app" >&2
  exit 1
fi
# The slow-disk check preloads a shim that a build with the tests makes.
targets=(keldrin)
if grep -q '^KELDRIN_BUILD_TESTS:BOOL=ON$' "$build_dir/CMakeCache.txt"; then targets+=(keldrin_slow_sync); fi
cmake --build "$build_dir" -j2 --target "${targets[@]}"

tests=(tests/e2e/login.test.mjs tests/e2e/flows.test.mjs tests/e2e/keyboard.test.mjs tests/e2e/atspi.test.mjs
  tests/e2e/orca.test.mjs tests/e2e/look.test.mjs tests/e2e/wayland.test.mjs tests/e2e/window_size.test.mjs
  tests/e2e/slow_disk.test.mjs tests/e2e/logout_handover.test.mjs tests/e2e/logout_memory.test.mjs)
# One app at a time: its single-instance lock is machine-wide.
command=(node --test --test-concurrency=1 --test-reporter=spec "${tests[@]}")
export KELDRIN_BUILD_DIR=$build_dir

# The lock is an abstract socket, which lives in the network namespace: in a private one (as root,
# where possible) the tests neither meet nor disturb a Keldrin that is already running here.
if [[ $(id -u) -eq 0 ]] && command -v unshare >/dev/null && command -v ip >/dev/null &&
  unshare --net sh -c 'ip link set lo up' 2>/dev/null; then
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "${command[@]}"
fi
exec "${command[@]}"
