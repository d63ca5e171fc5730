#!/usr/bin/env bash
# The memory probe after logout (tests/e2e/logout_memory.test.mjs) on one build's app, which needs no
# automation support: e.g. the release build, as users get it.
# Usage: bash tests/e2e/logout_probe.sh [build folder]   (default build/release; run as root)
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=$(realpath -m "${1:-build/release}")
if [[ ! -x $build_dir/keldrin ]]; then
  echo "$build_dir/keldrin is missing: build its keldrin target first" >&2
  exit 1
fi
# The client library: installed again only when the lock file has changed.
source scripts/npm_ci.sh
npm_ci_e2e_client

command=(node --test --test-reporter=spec tests/e2e/logout_memory.test.mjs)
export KELDRIN_BUILD_DIR=$build_dir
# In a private network namespace, as run.sh does, so that the app's instance lock meets no other.
if [[ $(id -u) -eq 0 ]] && command -v unshare >/dev/null && command -v ip >/dev/null &&
  unshare --net sh -c 'ip link set lo up' 2>/dev/null; then
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "${command[@]}"
fi
exec "${command[@]}"
