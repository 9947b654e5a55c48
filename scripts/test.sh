#!/usr/bin/env bash
# Every test: the formatting check, the project's unit tests and the
# acceptance suite, built three times (a normal build, whose pelm must still
# match its start-up layout list, one with AddressSanitizer and
# UndefinedBehaviorSanitizer, and one with ThreadSanitizer), the installed
# harness used by the example project, the Debian packages built and
# checked, a short run of every fuzz target, then the Windows x64 build run
# under Wine. Before the builds: clang-format and clang-tidy over the tree.
# JOBS (default: every CPU) bounds the parallel compiles, tests and checks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}

"$root/scripts/install-deps.sh"

# Configures, builds and tests one preset of CMakePresets.json (its
# configure, build and test presets) in its build directory.
run_build() {
  local preset=$1
  echo "=== build: $root/build-$preset" >&2
  (cd "$root" && cmake --preset "$preset" >/dev/null &&
    cmake --build --preset "$preset" -j"$jobs" && ctest --preset "$preset" -j"$jobs")
}

# The harness as another project sees it: the normal build installed to a
# prefix inside the build directory, and examples/harness_suite configured,
# built and run (each case a CTest test) against it.
check_install() {
  local build=$1
  local scratch="$build/install-check"
  echo "=== install: $build, then examples/harness_suite against it" >&2
  rm -rf "$scratch"
  cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
  # Nothing installed may name a file of the build machine: libraries are
  # found again by the package, and native_pelm (which runs the build tree's
  # pelm) is not installed.
  if grep -rlE '(:|")/[^"$]*\.(so|a)([.">;]|$)' "$scratch/prefix/lib/cmake/harness"; then
    echo "the installed package names a library by its path on this machine" >&2
    exit 1
  fi
  if [[ -e $scratch/prefix/bin/native_pelm ]]; then
    echo "native_pelm must not be installed" >&2
    exit 1
  fi
  cmake -S "$root/examples/harness_suite" -B "$scratch/example" \
    -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
  cmake --build "$scratch/example" -j"$jobs"
  (cd "$scratch/example" && ctest --output-on-failure)
  rm -rf "$scratch"
}

# The tree is formatted as .clang-format says.
echo "=== clang-format" >&2
# The sources git tracks (a checkout owned by another user is trusted for
# this read), else every source outside the build directories.
list_sources() {
  git -c safe.directory="$root" -C "$root" ls-files -z -- '*.cpp' '*.hpp' '*.h' 2>/dev/null ||
    find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0
}
(cd "$root" && list_sources | xargs -0 clang-format --dry-run -Werror)
# Every source passes the checks of .clang-tidy.
"$root/scripts/clang-tidy.sh"

run_build test
# pelm's start-up layout still names the code it lays out.
"$root/scripts/check-hot-functions.sh" "$root/build-test/bin/pelm"
check_install "$root/build-test"
# The harness built and run by Bazel: examples/bazel in three shards.
"$root/scripts/bazel-example.sh"
# The Debian packages pelm and harness-dev: lintian, contents, manual page.
"$root/scripts/package.sh"
run_build asan
# ThreadSanitizer over the harness, the platform layer and the suite; the
# suite runs the pelm of the normal build.
run_build tsan
# Every fuzz target briefly, from a private copy of its seed corpus.
echo "=== fuzz: build-fuzz" >&2
PELM_FUZZ_BUILD="$root/build-fuzz" "$root/fuzz/run" --scratch 25
if [[ -x "$root/scripts/test-windows.sh" ]]; then
  "$root/scripts/test-windows.sh"
fi
