#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset: clang 19, AddressSanitizer, UndefinedBehaviorSanitizer),
# replays every kept regression case, then fuzzes each target in turn, from its seed corpus, for
# SECONDS seconds (default 30). Fails on any crash, sanitizer report, leak or broken check.
#
#   bash scripts/fuzz.sh [SECONDS]
#
# New inputs go to build/fuzz/corpus/<target> (kept between runs, never committed); a crashing input
# is written to build/fuzz/findings/. To keep a finding once it is fixed, copy it into
# tests/fuzz/regressions/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bash scripts/fuzz.sh [SECONDS]" >&2
  exit 2
fi

cmake --preset fuzz >/dev/null
# The targets and what they link, nothing else of the configuration.
cmake --build --preset fuzz -j"$(nproc)" --target tests/fuzz/all

targets=(vault_json vault_file call)
bin=build/fuzz/fuzz
findings=build/fuzz/findings
mkdir -p "$findings"

# Every regression case, each run once; the runs never fuzz.
for target in "${targets[@]}"; do
  cases=(tests/fuzz/regressions/"$target"/*)
  [[ -e ${cases[0]} ]] || continue
  echo "== $target: ${#cases[@]} regression case(s)"
  "$bin/fuzz_$target" "${cases[@]}" >"build/fuzz/$target-regressions.log" 2>&1 || {
    tail -n 40 "build/fuzz/$target-regressions.log" >&2
    echo "fuzz_$target fails on a kept regression case" >&2
    exit 1
  }
done

for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  # Both vault targets read vault documents, so they share one dictionary.
  case $target in
    vault_*) dict=tests/fuzz/vault.dict ;;
    *) dict=tests/fuzz/$target.dict ;;
  esac
  echo "== $target: fuzzing for ${seconds}s"
  "$bin/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" -dict="$dict" "$corpus" "tests/fuzz/corpus/$target" \
    >"build/fuzz/$target.log" 2>&1 || {
    tail -n 40 "build/fuzz/$target.log" >&2
    echo "fuzz_$target failed; the input is in $findings/" >&2
    exit 1
  }
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "build/fuzz/$target.log" || true
  grep -E '^#[0-9]+[[:space:]]+DONE' "build/fuzz/$target.log" || true
done
echo "Fuzzing found nothing."
