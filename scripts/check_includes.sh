#!/usr/bin/env bash
# Fails when a source includes a header from a layer above its own. The layers, bottom up:
#   common  <-  vault, platform  <-  commands  <-  app, headless
# platform/linux and platform/gtk belong to platform; only the app may use platform/gtk, and the
# build-time tools may use common and platform.
set -euo pipefail
cd "$(dirname "$0")/.."

# The folders each layer may include from, besides its own.
allowed() {
  case $1 in
    common) echo "common" ;;
    vault) echo "common vault" ;;
    platform) echo "common platform" ;;
    platform/linux) echo "common platform platform/linux" ;;
    platform/gtk) echo "common platform platform/linux platform/gtk" ;;
    commands) echo "common vault platform platform/linux commands" ;;
    app) echo "common vault platform platform/linux platform/gtk commands app" ;;
    headless) echo "common vault platform platform/linux commands headless" ;;
    tools) echo "common platform tools" ;;
    *) return 1 ;;
  esac
}

# The layer of a path under src/ (or tools/): platform's subfolders count as their own layers.
layer_of() {
  local path=$1
  case $path in
    platform/linux/*) echo platform/linux ;;
    platform/gtk/*) echo platform/gtk ;;
    */*) echo "${path%%/*}" ;;
    *) echo "" ;;
  esac
}

# The layer of each included path, worked out in this shell: a command substitution per include
# would fork hundreds of times.
status=0
include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)"'
while IFS= read -r file; do
  relative=${file#src/}
  [[ $file == tools/* ]] && source_layer=tools || source_layer=$(layer_of "$relative")
  if ! layers=$(allowed "$source_layer"); then
    echo "$file: in no known layer" >&2
    status=1
    continue
  fi
  while IFS= read -r line; do
    [[ $line =~ $include_re ]] || continue
    included=${BASH_REMATCH[1]}
    case $included in
      platform/linux/*) target_layer=platform/linux ;;
      platform/gtk/*) target_layer=platform/gtk ;;
      */*) target_layer=${included%%/*} ;;
      *) continue ;; # a header beside the source, or a system one
    esac
    ok=0
    for layer in $layers; do [[ $target_layer == "$layer" ]] && ok=1; done
    if ((!ok)); then
      echo "$file includes \"$included\": $source_layer may not depend on $target_layer" >&2
      status=1
    fi
  done < "$file"
done < <(find src tools -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

((status == 0)) && echo "Includes run downward."
exit $status
