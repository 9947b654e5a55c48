#!/usr/bin/env bash
# Runs clang-tidy-16 with the checks of .clang-tidy over every C++ source git
# tracks (tests, benchmarks, fuzz targets and the Windows files included),
# in parallel, and prints each finding once as FILE:LINE:COL: ... [check].
#
#   scripts/clang-tidy.sh [FILE...]     (default: every source)
#
# The compile commands come from three configured (never built) trees in
# build-tidy/: the `tidy` preset (clang 16, everything Linux builds), the
# `fuzz` preset (the fuzz targets) and the `windows` preset (the *_win32
# files, read by clang for the x86_64-w64-mingw32 target against mingw-w64's
# own headers). A file found in none of them is named and left unchecked.
#
# Environment: JOBS (clang-tidy processes at once, default: every CPU).
# Exit status: 0 no finding; 1 a finding (or a source clang could not read);
# other: a tool is missing or a configure step failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-tidy
jobs=${JOBS:-$(nproc)}
tidy=clang-tidy-16

for tool in "$tidy" clang++-16 x86_64-w64-mingw32-g++-posix python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "clang-tidy: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 2
  fi
done

echo "=== clang-tidy: compile databases in $build" >&2
(
  cd "$root"
  cmake --preset tidy >/dev/null
  cmake --preset fuzz -B "$build/fuzz" >/dev/null
  cmake --preset windows -B "$build/windows" >/dev/null
)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The files of one compile database, one absolute path a line.
db_files() {
  python3 -c 'import json, sys
for entry in json.load(open(sys.argv[1])):
    print(entry["file"])' "$1/compile_commands.json" | sort -u
}
db_files "$build" >"$scratch/linux.db"
db_files "$build/fuzz" >"$scratch/fuzz.db"
db_files "$build/windows" >"$scratch/windows.db"

if (($# > 0)); then
  for f in "$@"; do realpath "$f"; done >"$scratch/wanted"
else
  git -c safe.directory="$root" -C "$root" ls-files -- '*.cpp' | sed "s|^|$root/|" >"$scratch/wanted"
fi

# Each file is read with the first database that builds it.
: >"$scratch/linux" && : >"$scratch/fuzz" && : >"$scratch/windows"
unchecked=()
while IFS= read -r f; do
  if grep -qxF "$f" "$scratch/linux.db"; then
    echo "$f" >>"$scratch/linux"
  elif grep -qxF "$f" "$scratch/fuzz.db"; then
    echo "$f" >>"$scratch/fuzz"
  elif grep -qxF "$f" "$scratch/windows.db"; then
    echo "$f" >>"$scratch/windows"
  else
    unchecked+=("${f#"$root"/}")
  fi
done <"$scratch/wanted"

# clang reads mingw-w64's libstdc++ in place of the host's; gcc's warning
# options that clang lacks are ignored.
mingw_cxx=$(echo | x86_64-w64-mingw32-g++-posix -E -v -x c++ - 2>&1 |
  sed -n 's|^ \(/.*/include/c++[^ ]*\)$|\1|p')
windows_args=(--extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++
  --extra-arg=-Wno-unknown-warning-option)
for dir in $mingw_cxx; do
  windows_args+=("--extra-arg=-isystem$dir")
done

# One clang-tidy per file, its output kept apart so that parallel runs do
# not interleave.
mkdir "$scratch/out"
run_set() {
  local set=$1 db=$2
  shift 2
  [[ -s $scratch/$set ]] || return 0
  echo "--- $set: $(wc -l <"$scratch/$set") files" >&2
  # shellcheck disable=SC2016
  tr '\n' '\0' <"$scratch/$set" | xargs -0 -P "$jobs" -n 1 bash -c \
    'file=${!#} out=$1/$(printf %s "${!#}" | tr / _); shift
     "$@" >"$out" 2>&1 || echo "clang-tidy exited with $? on $file" >>"$out"' \
    _ "$scratch/out" "$tidy" -p "$db" --quiet "$@"
}
start=$SECONDS
run_set linux "$build"
run_set fuzz "$build/fuzz"
run_set windows "$build/windows" "${windows_args[@]}"

# Findings, each once (a header's shows up in every file that includes it),
# with paths relative to the tree.
cat "$scratch"/out/* 2>/dev/null |
  grep -E '^(/[^:]+:[0-9]+:[0-9]+: (warning|error):|clang-tidy exited|Error while processing)' |
  sed -E "s|^$root/||; :a; s#^([^ :]*/)?[^/ :]+/\.\./#\1#; ta" | sort -u >"$scratch/findings" || true

for f in "${unchecked[@]}"; do
  echo "clang-tidy: not checked (no compile command builds it): $f" >&2
done
count=$(grep -c ': \(warning\|error\):' "$scratch/findings" || true)
echo "clang-tidy: $(cat "$scratch"/{linux,fuzz,windows} | wc -l) files in $((SECONDS - start)) s," \
  "$count findings" >&2
if [[ -s $scratch/findings ]]; then
  cat "$scratch/findings"
  echo "clang-tidy: fix each finding above, or end its line with" \
    "// NOLINT(check-name): why the check is wrong here" >&2
  echo "clang-tidy: context: $tidy -p build-tidy FILE (build-tidy/fuzz, build-tidy/windows" \
    "for fuzz and Windows files)" >&2
  exit 1
fi
