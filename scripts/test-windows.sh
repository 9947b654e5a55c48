#!/usr/bin/env bash
# The Windows x64 build: cross-compiled with mingw-w64 into build-win and run
# under Wine in a private prefix (build-win/wineprefix): the project's unit
# tests, the suite's JSON listing, then native_pelm.exe against pelm.exe (last,
# so that the run ends with ctest's summary).
# Extra arguments go to the first ctest call (for example: -R platform).
# JOBS (default: every CPU) bounds the parallel compiles and tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WIN_BUILD_DIR:-$root/build-win}
jobs=${JOBS:-$(nproc)}
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=-all

for tool in x86_64-w64-mingw32-g++-posix wine wineserver; do
  if ! command -v "$tool" >/dev/null; then
    echo "test-windows: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

echo "=== build: $build (Windows x64, mingw-w64)" >&2
(cd "$root" && cmake --preset windows -B "$build" >/dev/null)
cmake --build "$build" -j"$jobs"

# Wine's server and services are ours alone (private prefix): end them when
# done, however this script ends, and remove the server's socket directory,
# which Wine keeps in /tmp/wine-*/server-<device>-<inode of the prefix>.
stop_wine() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  local dev ino dir
  dev=$(stat -c %D "$WINEPREFIX" 2>/dev/null) || return 0
  ino=$(stat -c %i "$WINEPREFIX")
  for dir in /tmp/wine-*/"$(printf 'server-%x-%x' "$((16#$dev))" "$ino")"; do
    [[ -d $dir ]] || continue
    rm -rf "$dir"
    rmdir "$(dirname "$dir")" 2>/dev/null || true
  done
}
trap stop_wine EXIT
"$root/scripts/wine-run.sh" --start

cd "$build"
echo "=== unit tests under Wine" >&2
# The backlog test hands over 5,000 message files in one poll; Wine's file
# calls make that take over a minute, so it runs in the Linux builds only.
ctest --output-on-failure -j"$jobs" \
  -E '^native_pelm|^PelmHistory\.ABacklogOfManyBatchesIsPrintedOnceInOrder$' "$@"
# The recorded source file of every case: relative, with a backslash.
echo "=== native_pelm.exe --list --format json" >&2
listing=$(HARNESS_UNSTABLE=1 "$root/scripts/wine-run.sh" "$build/bin/native_pelm.exe" \
  --list --format json -Z unstable-options)
cases=$(grep -c '"event": "discovered"' <<<"$listing" || true)
with_path=$(grep -cF '"source_path": "tests\\native_pelm.cpp"' <<<"$listing" || true)
if [[ $cases -ne 22 || $with_path -ne 22 ]]; then
  echo "listing: expected 22 cases with source_path tests\\\\native_pelm.cpp," \
    "got $cases cases, $with_path with that path:" >&2
  echo "$listing" >&2
  exit 1
fi
echo "listing: 22 cases, each with source_path tests\\\\native_pelm.cpp"

# The suite runs its own cases in parallel and times a listener: alone. Its
# wall time is ctest's "Total Test time", the last line of the whole run.
echo "=== native_pelm.exe against pelm.exe under Wine" >&2
ctest --output-on-failure -R '^native_pelm'
