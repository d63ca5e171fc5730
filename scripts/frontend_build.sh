#!/usr/bin/env bash
# Builds the front end (`npm run build` in frontend/: the type check, then Vite into frontend/dist)
# unless frontend/dist was already built from the same sources. Every build folder (dev, release, the
# package's) and the test command's own front-end stage call this, so one change of the front end is
# built once, not once per configuration. The sources' hash is kept beside dist in .dist-hash; runs
# at the same time wait for each other.
#
#   bash scripts/frontend_build.sh
set -euo pipefail
cd "$(dirname "$0")/../frontend"

# Everything the build reads: the sources and public files, its configuration, the locked npm
# packages, the project's version (CMakeLists.txt) and the Node.js that runs it.
sources_hash() {
  {
    find src public -type f -print0 | sort -z | xargs -0 sha256sum
    sha256sum index.html package.json package-lock.json vite.config.* tsconfig*.json ../CMakeLists.txt
    node --version
  } | sha256sum | cut -d' ' -f1
}

exec {lock}>> .dist-hash.lock
flock "$lock"
hash=$(sources_hash)
if [[ -f dist/index.html && -f .dist-hash && $(cat .dist-hash) == "$hash" ]]; then
  echo "frontend: dist is up to date with the sources"
  exit 0
fi
rm -f .dist-hash
npm run build
echo "$hash" > .dist-hash
