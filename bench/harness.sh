#!/usr/bin/env bash
# Per-case overhead of the harness: 10,000 trivial cases with one thread and
# with the default thread count, against GoogleTest running 10,000 trivial
# tests in one process, all timed by hyperfine in the same run. Then one
# thread and GoogleTest again, both pinned to one CPU beside a busy process
# pinned to the same CPU (a one-CPU container, a shared CI runner). Last, the
# machine's cross-CPU cache-line hand-over time, which bounds what several
# threads can gain over one on trivial cases. Beside it, realistic cases: 64
# that each start a process doing about 20 ms of work, with the default
# thread count (and with 4 threads) against one thread, as efficiency: the
# ideal time (one thread's time shared out over the threads) over the
# measured time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
suite=$build/bin/bench_harness_overhead
scaling=$build/bin/bench_harness_scaling
work=$(mktemp -d)
busy_pid=
cleanup() {
  if [[ -n $busy_pid ]]; then
    kill "$busy_pid" 2>/dev/null || true
    wait "$busy_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The peer: GoogleTest with 10,000 tests registered at start-up.
cat >"$work/gtest_peer.cpp" <<'CPP'
#include <gtest/gtest.h>
#include <cstdio>
namespace {
class Trivial : public testing::Test {
 public:
  void TestBody() override {}
};
}  // namespace
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 0; i < 10000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "trivial_%05d", i);
    testing::RegisterTest("Overhead", name, nullptr, nullptr, __FILE__, __LINE__,
                          []() -> testing::Test* { return new Trivial; });
  }
  return RUN_ALL_TESTS();
}
CPP
g++ -std=c++20 -O2 "$work/gtest_peer.cpp" -o "$work/gtest_peer" -lgtest -pthread

# measure NAME WARMUPS HYPERFINE-ARGS...: times into $work/NAME.json.
measure() {
  local name=$1 warmup=$2
  shift 2
  hyperfine --style none --warmup "$warmup" --runs "${HARNESS_BENCH_RUNS:-10}" \
    --export-json "$work/$name.json" "$@" >/dev/null 2>"$work/hyperfine.err" || {
    cat "$work/hyperfine.err" >&2
    exit 1
  }
}

measure times 2 \
  -n threads1 "$suite --test-threads 1" \
  -n default "$suite" \
  -n gtest "$work/gtest_peer"

# The busy process: a shell loop on CPU 0, started and ended by its pid.
cpu=$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')
taskset -c "$cpu" sh -c 'while :; do :; done' &
busy_pid=$!
measure pinned 1 \
  -n pinned_threads1 "taskset -c $cpu $suite --test-threads 1" \
  -n pinned_gtest "taskset -c $cpu $work/gtest_peer"
kill "$busy_pid"
wait "$busy_pid" 2>/dev/null || true
busy_pid=

measure scaling 1 \
  -n scaling_threads1 "$scaling --test-threads 1" \
  -n scaling_threads4 "$scaling --test-threads 4" \
  -n scaling_default "$scaling"

python3 - "$(getconf _NPROCESSORS_ONLN)" "$work/times.json" "$work/pinned.json" "$work/scaling.json" <<'PY'
import json, sys
cpus = int(sys.argv[1])
results = {}
for path in sys.argv[2:]:
    results.update({r["command"]: r["mean"] for r in json.load(open(path))["results"]})
print(f"harness_10k_threads1_s: {results['threads1']:.4f}")
print(f"harness_10k_default_s: {results['default']:.4f}")
print(f"gtest_10k_s: {results['gtest']:.4f}")
print(f"harness_10k_pinned_busy_threads1_s: {results['pinned_threads1']:.4f}")
print(f"gtest_10k_pinned_busy_s: {results['pinned_gtest']:.4f}")
print(f"harness_default_vs_threads1_ratio: {results['default'] / results['threads1']:.3f} (target <= 0.7)")
print(f"harness_vs_gtest_threads1_ratio: {results['threads1'] / results['gtest']:.3f} (target <= 0.8)")
print(f"harness_vs_gtest_pinned_busy_ratio: {results['pinned_threads1'] / results['pinned_gtest']:.3f} (target <= 1.5)")
one = results['scaling_threads1']
print(f"harness_64_processes_threads1_s: {one:.4f}")
for name, threads in (('scaling_threads4', 4), ('scaling_default', cpus)):
    label = 'default' if name == 'scaling_default' else f'threads{threads}'
    ideal = one / min(threads, 64)
    print(f"harness_64_processes_{label}_s: {results[name]:.4f}")
    print(f"harness_64_processes_{label}_efficiency: {ideal / results[name]:.3f} ({threads} threads; target >= 0.8)")
PY
"$build/bin/bench_cross_core"
