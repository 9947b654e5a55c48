#!/usr/bin/env bash
# Longer rounds of pelm's stress test and of its system-call fault injection
# (the test command runs short ones). Usage: bench/stress.sh [SECONDS] [ROUNDS]
# SECONDS per stress round (default 60), ROUNDS of it (default 2), each with
# a fresh seed; the seed of a failing round is printed (PELM_STRESS_SEED
# repeats it). Prints `name: value` lines. Needs a build with the tests
# (BUILD_DIR, default build-bench) and, for the injection, strace.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
seconds=${1:-60}
rounds=${2:-2}
tests=$build/bin/pelm_cli_tests
if [[ ! -x $tests ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELM_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target pelm pelm_cli_tests >/dev/null
fi

passed=0
for ((i = 1; i <= rounds; i++)); do
  seed=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
  if out=$(PELM_STRESS_SECONDS=$seconds PELM_STRESS_SEED=$seed \
    "$tests" --gtest_filter='PelmStress.*' 2>&1); then
    passed=$((passed + 1))
  else
    echo "stress round $i (PELM_STRESS_SEED=$seed) failed:" >&2
    echo "$out" >&2
  fi
  grep '^stress:' <<<"$out" >&2 || true
done
echo "pelm_stress_seconds_per_round: $seconds"
echo "pelm_stress_rounds_passed: $passed/$rounds"

# The report is a temporary file, removed however the script ends.
report=$(mktemp "${TMPDIR:-/tmp}/pelm-injection.XXXXXX")
trap 'rm -f "$report"' EXIT
injection=passed
if ! "$tests" --gtest_filter='*PelmInjection*' --gtest_output="xml:$report" >/dev/null 2>&1; then
  injection=failed
fi
echo "pelm_fault_injection: $injection"
# GoogleTest writes a recorded property as <property name="injected_calls"
# value="N"/> (older versions: an attribute injected_calls="N"); no match
# counts as none.
calls=$({ grep -oE 'injected_calls(" value)?="[0-9]+"' "$report" || true; } |
  awk '{ gsub(/[^0-9]/, ""); n += $0 } END { print n + 0 }')
echo "pelm_fault_injection_calls: $calls"
[[ $passed -eq $rounds && $injection == passed ]]
