#!/usr/bin/env bash
# Sets up the machine, builds everything with sanitizers, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# Every #include runs downward through the layers.
bash scripts/check_includes.sh

if [[ -f frontend/package.json ]]; then
  (cd frontend && npm test)
  (cd frontend && npm run lint)
  (cd frontend && npm run build)
fi

cmake --preset dev
cmake --build --preset dev -j"$(nproc)"
# Every header and library the build took from the system must come from setup.sh's packages, so
# that a fresh machine builds the same way.
bash scripts/check_packages.sh build/dev
# What `cmake --install` puts on a machine: the programs, desktop entry, metainfo and manual pages.
bash scripts/check_install.sh build/dev
ctest --preset dev -j"$(nproc)"

# The real app under Xvfb, driven through WebKitWebDriver (and the memory probe after logout).
bash tests/e2e/run.sh build/dev
# The memory probe after logout once more, on the app as users get it: optimised, no sanitizers.
# The whole release configuration, as the run command builds it (its benchmarks too).
cmake --preset release
cmake --build --preset release -j"$(nproc)"
bash tests/e2e/logout_probe.sh build/release

# Every libFuzzer target: the kept regression cases, then 30 seconds each.
bash scripts/fuzz.sh 30
# The fuzz build takes clang and its runtimes from the system too.
bash scripts/check_packages.sh build/fuzz

# The Debian package: built and checked by lintian, then installed, run and purged in a fresh
# Debian 12 chroot.
bash scripts/package.sh
bash scripts/check_package.sh
