#!/usr/bin/env bash
# Every test: the project's unit tests and the acceptance suite, built three times
# (a normal build, one with AddressSanitizer and UndefinedBehaviorSanitizer,
# and one with ThreadSanitizer), a short run of every fuzz target, then the
# Windows x64 build run under Wine.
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
# ThreadSanitizer over the harness, the platform layer and the suite; the
# suite runs the pelm of the normal build.
run_build "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELM_TSAN=ON \
  -DPELM_BIN="$root/build-test/bin/pelm"
# Every fuzz target briefly, from a private copy of its seed corpus.
echo "=== fuzz: build-fuzz" >&2
PELM_FUZZ_BUILD="$root/build-fuzz" "$root/fuzz/run" --scratch 25
if [[ -x "$root/scripts/test-windows.sh" ]]; then
  "$root/scripts/test-windows.sh"
fi
