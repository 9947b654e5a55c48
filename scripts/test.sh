#!/usr/bin/env bash
# Every test: the project's unit tests and the acceptance suite, built twice
# (a normal build and one with AddressSanitizer and UndefinedBehaviorSanitizer),
# a short run of every fuzz target, then the Windows x64 build run under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/install-deps.sh"

run_build() {
  local dir=$1
  shift
  echo "=== build: $dir" >&2
  cmake -S "$root" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs")
}

run_build "$root/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_build "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DPELM_SANITIZE=ON
# Every fuzz target briefly, from a private copy of its seed corpus.
echo "=== fuzz: build-fuzz" >&2
PELM_FUZZ_BUILD="$root/build-fuzz" "$root/fuzz/run" --scratch 25
if [[ -x "$root/scripts/test-windows.sh" ]]; then
  "$root/scripts/test-windows.sh"
fi
