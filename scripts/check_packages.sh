#!/usr/bin/env bash
# Checks that every file a build took from the system belongs to a Debian package that
# scripts/setup.sh installs, or to a package that those depend on (Depends and Pre-Depends, as
# installed here), so that a fresh machine set up by setup.sh builds the same way.
#
# The files: the headers the compiler read (ninja's dependency log), the libraries on the link lines,
# and the shared libraries the linked executables load (ldd). Files under the source or build folder
# are the project's own.
#
# Usage: bash scripts/check_packages.sh BUILD_DIR
set -euo pipefail
source_dir=$(realpath "$(dirname "$0")/..")

if (($# != 1)); then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build_dir=$(realpath "$1")
if [[ ! -f $build_dir/build.ninja || ! -f $build_dir/CMakeCache.txt ]]; then
  echo "$build_dir is not a configured Ninja build" >&2
  exit 2
fi
if ! command -v dpkg-query > /dev/null; then
  echo "$0 needs dpkg-query: it checks against Debian packages" >&2
  exit 2
fi
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build_dir/CMakeCache.txt")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- The files the build used ---------------------------------------------------------------------

# Headers: ninja records each object's dependencies, relative to the build folder or absolute.
ninja -C "$build_dir" -t deps | awk '/^ /{print $1}' | sort -u > "$work/deps"

# Link inputs: absolute library paths as they are, -lNAME as the compiler resolves it.
ninja -C "$build_dir" -t commands > "$work/commands"
tr -s ' \t' '\n\n' < "$work/commands" | grep -E '^/.*\.(a|so(\.[0-9]+)*)$' | sort -u > "$work/libs" || true
for name in $(tr -s ' \t' '\n\n' < "$work/commands" | sed -n 's/^-l\([A-Za-z0-9_+.-]\+\)$/\1/p' | sort -u); do
  for candidate in "lib$name.so" "lib$name.a"; do
    found=$("$compiler" -print-file-name="$candidate")
    if [[ $found == /* ]]; then
      echo "$found" >> "$work/libs"
      break
    fi
  done
done

# Shared libraries loaded at run time by the executables and shared libraries that the build linked.
ninja -C "$build_dir" -t targets all |
  sed -n 's/^\([^:[]*\): [A-Z]*_\(EXECUTABLE\|SHARED_LIBRARY\|MODULE_LIBRARY\)_LINKER__.*/\1/p' | sort -u |
  while read -r target; do
    file=$build_dir/$target
    if [[ -f $file && -x $file ]]; then
      ldd "$file" 2>/dev/null | sed -n 's/^[[:space:]]*\(.* => \)\?\(\/[^ ]*\) (0x.*/\2/p' || true
    fi
  done > "$work/loaded"

# Absolute and lexically normal; the project's own files dropped.
(
  cd "$build_dir"
  cat "$work/deps" "$work/libs" "$work/loaded" | xargs -r -d '\n' realpath -m -s --
) | awk -v src="$source_dir/" -v bld="$build_dir/" \
  'index($0, src) != 1 && index($0, bld) != 1' | sort -u > "$work/files"

# --- Which package each file belongs to -----------------------------------------------------------

# Each file as named, and with every symbolic link resolved: a library's unversioned name often
# belongs to its -dev package and the file it points to to the library package. dpkg records a file
# under /lib or under /usr/lib depending on the package, so both spellings are asked.
xargs -r -d '\n' realpath -m -- < "$work/files" | paste "$work/files" - > "$work/pairs"
awk -F'\t' '
  function spell(p) {
    print p
    if (p ~ /^\/usr\/(lib|lib32|lib64|libx32|bin|sbin)\//) print substr(p, 5)
    else if (p ~ /^\/(lib|lib32|lib64|libx32|bin|sbin)\//) print "/usr" p
  }
  { spell($1); spell($2) }' "$work/pairs" | sort -u > "$work/asked"
# Lines "pkg[:arch], pkg[:arch]: /path"; diversions are named on lines of their own.
xargs -r -d '\n' dpkg-query -S -- < "$work/asked" 2> /dev/null | grep -v '^diversion by ' > "$work/owners" || true

# --- The packages setup.sh brings ----------------------------------------------------------------

bash "$source_dir/scripts/setup.sh" --list > "$work/roots"
dpkg-query -W -f='${db:Status-Abbrev}\t${Package}\t${Essential}\t${Provides}\t${Pre-Depends}, ${Depends}\n' \
  > "$work/installed"

# Everything reachable from the roots (and from the essential packages, which every Debian system
# has) over Depends and Pre-Depends. Of alternatives and virtual packages, every installed package
# that would satisfy the dependency counts.
awk -F'\t' '
  function bare(name) {
    sub(/\(.*/, "", name); gsub(/[ \t]/, "", name); sub(/:.*/, "", name)
    return name
  }
  FILENAME == ARGV[1] { if ($0 != "") queue[++tail] = $0; next }
  substr($1, 2, 1) != "i" { next }
  {
    installed[$2] = 1
    deps[$2] = deps[$2] ", " $5
    if ($3 == "yes") queue[++tail] = $2
    n = split($4, provided, ",")
    for (i = 1; i <= n; i++) {
      name = bare(provided[i])
      if (name != "") providers[name] = providers[name] " " $2
    }
  }
  END {
    for (head = 1; head <= tail; head++) {
      package = queue[head]
      if (!(package in installed) || (package in reached)) continue
      reached[package] = 1
      print package
      groups = split(deps[package], group, ",")
      for (g = 1; g <= groups; g++) {
        alternatives = split(group[g], alternative, "|")
        for (a = 1; a <= alternatives; a++) {
          name = bare(alternative[a])
          if (name == "") continue
          if (name in installed) queue[++tail] = name
          k = split(providers[name], provider, " ")
          for (j = 1; j <= k; j++) queue[++tail] = provider[j]
        }
      }
    }
  }' "$work/roots" "$work/installed" | sort -u > "$work/closure"

# --- The verdict ----------------------------------------------------------------------------------

awk -F'\t' '
  function spellings(p,    s) {
    s = p
    if (p ~ /^\/usr\/(lib|lib32|lib64|libx32|bin|sbin)\//) s = s SUBSEP substr(p, 5)
    else if (p ~ /^\/(lib|lib32|lib64|libx32|bin|sbin)\//) s = s SUBSEP "/usr" p
    return s
  }
  # The owners of a path under either spelling, as "a, b", or "".
  function owners_of(p,    n, s, i) {
    n = split(spellings(p), s, SUBSEP)
    for (i = 1; i <= n; i++) if (s[i] in owner) return owner[s[i]]
    return ""
  }
  # "" when one of the owners is brought by setup.sh, else the owners joined by " or ".
  function missing(list,    n, names, i, result) {
    n = split(list, names, ", ")
    result = ""
    for (i = 1; i <= n; i++) {
      if (names[i] in closure) return ""
      result = result (i > 1 ? " or " : "") names[i]
    }
    return result
  }
  function blame(what, file) {
    if (!(what in count)) order[++kinds] = what
    if (count[what]++ < 3) example[what] = example[what] "\n    " file
  }
  FILENAME == ARGV[1] { closure[$0] = 1; next }
  FILENAME == ARGV[2] {
    at = index($0, ": /")
    n = split(substr($0, 1, at - 1), names, ", ")
    list = ""
    for (i = 1; i <= n; i++) { sub(/:.*/, "", names[i]); list = list (i > 1 ? ", " : "") names[i] }
    owner[substr($0, at + 2)] = list
    next
  }
  {
    named = owners_of($1)
    resolved = $2 == $1 ? "" : owners_of($2)
    if (named == "" && resolved == "") { blame("", $1); next }
    if (named != "" && (what = missing(named)) != "") blame(what, $1)
    if (resolved != "" && (what = missing(resolved)) != "") blame(what, $2)
  }
  END {
    for (i = 1; i <= kinds; i++) {
      what = order[i]
      more = count[what] > 3 ? sprintf("\n    and %d more", count[what] - 3) : ""
      if (what == "")
        printf "These files the build used belong to no Debian package:%s%s\n", example[what], more
      else
        printf "scripts/setup.sh does not install %s, which these files the build used come from:%s%s\n",
               what, example[what], more
    }
    if (kinds) exit 1
  }' "$work/closure" "$work/owners" "$work/pairs" >&2 || {
  echo "Add the packages to scripts/setup.sh (or take the files from a package it installs)." >&2
  exit 1
}
echo "Packages: the $(wc -l < "$work/files") system files that $(basename "$build_dir") used come from" \
  "$(wc -l < "$work/closure") packages that scripts/setup.sh brings."
