#!/usr/bin/env bash
# Reliability: SOAK_RUNS (default 20) full native_pelm runs in a row at the
# default thread count and with --test-threads 1, first on an idle machine,
# then with every core kept busy by spin loops this script starts (and ends,
# by their process ids). Prints the passing runs of each series and the files
# left in the private temporary directory afterwards.
# SUITE_BIN overrides the suite executable (default: $BUILD_DIR/bin/native_pelm).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
suite=${SUITE_BIN:-$build/bin/native_pelm}
runs=${SOAK_RUNS:-20}

source "$root/bench/lib/scratch.bash"
mkdir -p "$tmp/t"

# Number of passing runs out of `runs` with "$@".
passes() {
  local ok=0
  for ((i = 0; i < runs; i++)); do
    if TMPDIR=$tmp/t "$suite" "$@" >"$tmp/out" 2>&1; then
      ok=$((ok + 1))
    else
      echo "soak: run $((i + 1)) of native_pelm $* failed:" >&2
      cat "$tmp/out" >&2
    fi
  done
  echo "$ok"
}

echo "soak_runs_per_series: $runs"
echo "soak_idle_default_threads_passed: $(passes)"
echo "soak_idle_one_thread_passed: $(passes --test-threads 1)"

for ((c = 0; c < $(nproc); c++)); do
  bash -c 'while :; do :; done' &
  started+=("$!")
done
echo "soak_busy_default_threads_passed: $(passes)"
echo "soak_busy_one_thread_passed: $(passes --test-threads 1)"

echo "soak_leftover_temp_entries: $(find "$tmp/t" -mindepth 1 | wc -l)"
