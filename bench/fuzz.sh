#!/usr/bin/env bash
# Builds the fuzz targets (clang with libFuzzer) and runs each for SECONDS
# (60 when not given), starting from the kept corpus in tests/fuzz/corpus.
# What a run finds goes to a scratch folder; FUZZ_KEEP=1 merges the inputs
# worth keeping into the kept corpus. A failed invariant stops with the input
# saved in the build folder (crash-*).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${FUZZ_BUILD:-build-fuzz}
targets=(listfile replace codec codepage mask)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DTW_FUZZ=ON ${CMAKE_EXTRA:-} >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/tw_fuzz_}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for t in "${targets[@]}"; do
  echo "--- $t, $seconds s"
  mkdir -p "$scratch/$t"
  "$build/tw_fuzz_$t" -max_total_time="$seconds" -max_len=2048 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/$t-" -print_final_stats=1 "$scratch/$t" "tests/fuzz/corpus/$t" \
    2>"$scratch/$t.log" || { tail -40 "$scratch/$t.log"; exit 1; }
  grep -E "^stat::number_of_executed_units|^Done" "$scratch/$t.log" || true
  if [ "${FUZZ_KEEP:-0}" = 1 ]; then
    "$build/tw_fuzz_$t" -merge=1 "tests/fuzz/corpus/$t" "$scratch/$t" 2>/dev/null
  fi
done
