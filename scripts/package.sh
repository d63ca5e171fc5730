#!/usr/bin/env bash
# Builds the Debian package, build/package/keldrin_<version>_<arch>.deb (with keldrin-dbgsym beside
# it), from debian/ with dpkg-buildpackage and debhelper, then checks it with lintian: an error fails.
#
# The version is the CMake project's (CMakeLists.txt), so debian/changelog is not kept in the tree:
# the package is built from a copy of the sources (what git tracks, and new files it does not
# ignore) with the changelog written for that version. The front end's npm packages are the
# worktree's own, linked into the copy.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# The test command has done the set-up already.
[[ -n ${KELDRIN_SET_UP-} ]] || bash scripts/setup.sh

version=$(sed -n 's/^project(keldrin VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
release_date=$(sed -n 's/^set(KELDRIN_RELEASE_DATE \([0-9-]*\))$/\1/p' CMakeLists.txt)
if [[ -z $version || -z $release_date ]]; then
  echo "package: CMakeLists.txt names no project version or release date" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
maintainer=$(sed -n 's/^Maintainer: //p' debian/control)

out=build/package
source=$out/keldrin-$version
rm -rf "$out"
mkdir -p "$source"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [[ -e $file ]] && printf '%s\0' "$file"; done |
  tar --null --files-from=- -cf - | tar -xf - -C "$source"
ln -s "$root/frontend/node_modules" "$source/frontend/node_modules"
# The front end, built here unless it already is for these sources: the copy's build finds it built
# for the same sources (scripts/frontend_build.sh compares their hash) and does not build it again.
bash scripts/frontend_build.sh
cp -a frontend/dist frontend/.dist-hash "$source/frontend/"

cat > "$source/debian/changelog" << EOF
keldrin ($version) unstable; urgency=medium

  * Keldrin $version.

 -- $maintainer  $(LC_ALL=C date -u -R -d "$release_date")
EOF

# The compiler cache that the other configurations use: debhelper gives the build a HOME of its own,
# where ccache would start an empty cache without the machine's settings, so both are passed on.
if command -v ccache > /dev/null; then
  CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir)}
  CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-$(ccache -k max_size)}
  export CCACHE_DIR CCACHE_MAXSIZE
fi

start=$SECONDS
(cd "$source" && DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=$(nproc)} dpkg-buildpackage -b -us -uc)
echo "package: dpkg-buildpackage took $((SECONDS - start)) s"

deb=$out/keldrin_${version}_${arch}.deb
[[ -f $deb ]] || { echo "package: $deb was not made" >&2; exit 1; }
# Every header and library that build took from the system comes from setup.sh's packages too.
bash scripts/check_packages.sh "$source/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)"
rm -rf "$source"

# Errors fail; warnings and notes are shown.
lintian --fail-on error --info --display-level '>=warning' \
  "$out/keldrin_${version}_${arch}.changes"

dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
echo "package: $deb ($(du -k "$deb" | cut -f1) KiB; installed $(dpkg-deb -f "$deb" Installed-Size) KiB)"
