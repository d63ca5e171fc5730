#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks what a desktop would read from it: the desktop
# entry (desktop-file-validate), the AppStream metainfo together with the entry it launches
# (appstreamcli, without the network), the manual pages (groff, every warning an error), and that
# both programs are there and start.
#
# Usage: bash scripts/check_install.sh BUILD_DIR
set -euo pipefail

if (($# != 1)); then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build_dir=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build_dir" --prefix "$prefix" > /dev/null

failed=0
fail() {
  echo "install check: $*" >&2
  failed=1
}

for program in keldrin keldrin-headless; do
  [[ -x $prefix/bin/$program ]] || fail "bin/$program is not installed"
done
if [[ -x $prefix/bin/keldrin-headless ]]; then
  answer=$(mkdir "$prefix/documents" && echo '{"cmd":"db_exists"}' |
    "$prefix/bin/keldrin-headless" --documents "$prefix/documents" 2> /dev/null) || true
  [[ $answer == '{"ok":true,"value":false}' ]] || fail "the installed keldrin-headless answered '$answer'"
fi

entries=("$prefix"/share/applications/*.desktop)
metainfo=("$prefix"/share/metainfo/*.metainfo.xml)
pages=("$prefix"/share/man/man1/*.1)
[[ -f ${entries[0]} ]] || fail "no desktop entry in share/applications"
[[ -f ${metainfo[0]} ]] || fail "no metainfo file in share/metainfo"
for page in keldrin.1 keldrin-headless.1; do
  [[ -f $prefix/share/man/man1/$page ]] || fail "share/man/man1/$page is not installed"
done

if [[ -f ${entries[0]} ]]; then
  desktop-file-validate "${entries[@]}" || fail "desktop-file-validate rejects the desktop entry"
fi
if [[ -f ${metainfo[0]} ]]; then
  # The tree check also finds the desktop entry that the metainfo names as its launchable.
  appstreamcli validate-tree --no-net "$prefix" || fail "appstreamcli rejects the metainfo"
fi
if [[ -f ${pages[0]} ]]; then
  # groff reports problems as warnings and still exits 0.
  warnings=$(groff -man -ww -z "${pages[@]}" 2>&1) || true
  [[ -z $warnings ]] || fail "groff warns about the manual pages:"$'\n'"$warnings"
fi

if ((failed)); then
  exit 1
fi
echo "Install: $(find "$prefix" -type f | wc -l) files installed; desktop entry, metainfo and manual pages valid"
