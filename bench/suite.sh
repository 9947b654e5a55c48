#!/usr/bin/env bash
# Wall time of a full native_pelm run against the CLI it was built for, at the
# default thread count and with --test-threads 1, against the floors set by
# the suite's fixed sleeps: 2.0 s (the deferred-send case alone) and 2.5 s
# (every fixed sleep one after another). Prints the median of SUITE_RUNS runs
# (default 5) and its ratio to the floor.
# SUITE_BIN overrides the suite executable (default: $BUILD_DIR/bin/native_pelm).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
suite=${SUITE_BIN:-$build/bin/native_pelm}
runs=${SUITE_RUNS:-5}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Median wall time in seconds of `runs` passing runs of the suite with "$@".
median_wall() {
  local times=()
  for ((i = 0; i < runs; i++)); do
    local start end
    start=$(date +%s%N)
    if ! TMPDIR=$tmp/t "$suite" "$@" >"$tmp/out" 2>&1; then
      echo "suite: native_pelm $* failed:" >&2
      cat "$tmp/out" >&2
      return 1
    fi
    end=$(date +%s%N)
    times+=("$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ a[NR] = $1 } END { printf "%.3f\n", a[int((NR + 1) / 2)] }'
}

mkdir -p "$tmp/t"
# Other work on the machine lengthens every CLI run: show how busy it was.
echo "suite_load_average_1min: $(cut -d' ' -f1 /proc/loadavg)"
default=$(median_wall)
single=$(median_wall --test-threads 1)

echo "suite_wall_default_threads_s: $default"
echo "suite_floor_default_threads_s: 2.0"
echo "suite_ratio_default_threads: $(awk -v t="$default" 'BEGIN { printf "%.3f", t / 2.0 }') (target <= 1.05)"
echo "suite_wall_one_thread_s: $single"
echo "suite_floor_one_thread_s: 2.5"
echo "suite_ratio_one_thread: $(awk -v t="$single" 'BEGIN { printf "%.3f", t / 2.5 }') (target <= 1.1)"
