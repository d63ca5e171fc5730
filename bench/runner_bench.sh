#!/usr/bin/env bash
# Whole-process benchmark of keldrin-headless: one process that starts, unlocks the vault
# (validate_password, then load_db), changes one field value, saves and exits, timed pair by pair
# against baseline_rewrite, which only reads the same vault file, decrypts it and writes it back
# durably. Vaults of 1,000 and 10,000 fields, each side with its own copy.
# Usage: bash bench/runner_bench.sh [build folder] [pairs]
#   (a build with KELDRIN_BUILD_BENCH=ON and without the sanitizers, e.g. RelWithDebInfo)
#   KELDRIN_RUNNER=FILE times that runner instead of the build's own (say, a copy of an older one, to
#   compare two versions against the same yardstick in turn).
set -euo pipefail
build=$(realpath "${1:-build/bench}")
pairs=${2:-30}
runner=$(realpath "${KELDRIN_RUNNER:-$build/keldrin-headless}")
for tool in "$runner" "$build/bench/make_bench_vault" "$build/bench/baseline_rewrite" "$build/bench/pair_timer"; do
  [[ -x $tool ]] || { echo "missing $tool: build $build first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
password='correct horse battery staple' # bench_password of bench/bench_support.h

cat >"$work/calls.jsonl" <<JSON
{"cmd":"validate_password","args":{"password":"$password"}}
{"cmd":"load_db","args":{"key":"$password"}}
{"cmd":"update_field_value","args":{"sectionId":0,"fieldId":0,"newValue":"changed by the whole-process benchmark"}}
JSON
expected='{"ok":true,"value":true}
{"ok":true,"value":null}
{"ok":true,"value":null}'

for fields in 1000 10000; do
  mkdir "$work/runner-$fields" "$work/baseline-$fields"
  "$build/bench/make_bench_vault" "$work/runner-$fields" "$fields" >/dev/null
  "$build/bench/make_bench_vault" "$work/baseline-$fields" "$fields" >/dev/null
  baseline_file=$work/baseline-$fields/Keldrin/keldrin.crypt.bin
  # Both must do their work before their time means anything.
  answers=$("$runner" --documents "$work/runner-$fields" <"$work/calls.jsonl" 2>/dev/null)
  [[ $answers == "$expected" ]] || { printf 'unexpected answers:\n%s\n' "$answers" >&2; exit 1; }
  "$build/bench/baseline_rewrite" "$baseline_file" "$password"

  echo "== $fields fields ($(stat -c %s "$baseline_file") bytes); A = keldrin-headless, B = baseline_rewrite"
  "$build/bench/pair_timer" --runs "$pairs" --stdin "$work/calls.jsonl" \
    "$runner" --documents "$work/runner-$fields" --vs "$build/bench/baseline_rewrite" "$baseline_file" "$password"
done
