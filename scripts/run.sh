#!/usr/bin/env bash
# Builds the release configuration and starts the desktop app on the user's display.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh >&2
cmake --preset release >&2
cmake --build --preset release -j"$(nproc)" >&2
# The release build also makes the benchmarks, which the test build does not.
bash scripts/check_packages.sh build/release >&2
exec build/release/keldrin "$@"
