#!/usr/bin/env bash
# Installs what building, running and testing Keldrin needs on Debian 12, then the front end's npm
# packages. Safe to run again: it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config
  libssl-dev libsimdjson-dev libicu-dev libbrotli-dev brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev libxdo-dev libxtst-dev libportal-dev libportal-gtk3-dev
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  nodejs npm
  xvfb xauth webkit2gtk-driver xdotool
  weston dbus-daemon iproute2
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node and npm may come from elsewhere than Debian; what counts is that the commands exist.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [[ -f frontend/package-lock.json ]]; then
  lock_hash=$(sha256sum frontend/package-lock.json | cut -d' ' -f1)
  if [[ ! -f frontend/node_modules/.keldrin-lock-hash || $(cat frontend/node_modules/.keldrin-lock-hash) != "$lock_hash" ]]; then
    (cd frontend && npm ci --no-audit --no-fund)
    echo "$lock_hash" > frontend/node_modules/.keldrin-lock-hash
  fi
fi

# The end-to-end tests' WebDriver client, by the same rule. Without install scripts: some of its
# dependencies would download browser drivers that the tests never use.
if [[ -f tests/e2e/package-lock.json ]]; then
  lock_hash=$(sha256sum tests/e2e/package-lock.json | cut -d' ' -f1)
  if [[ ! -f tests/e2e/node_modules/.keldrin-lock-hash || $(cat tests/e2e/node_modules/.keldrin-lock-hash) != "$lock_hash" ]]; then
    (cd tests/e2e && npm ci --no-audit --no-fund --ignore-scripts)
    echo "$lock_hash" > tests/e2e/node_modules/.keldrin-lock-hash
  fi
fi
