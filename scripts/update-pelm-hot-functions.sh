#!/usr/bin/env bash
# Writes pelm/hot-functions.txt: the functions that pelm's everyday commands
# run, which the linker places together at the front of the executable (see
# pelm/CMakeLists.txt). A pelm command runs for about a millisecond, and most
# of it is the kernel mapping the executable's code pages; packed together,
# the code a command runs spans a few hundred KiB instead of most of the
# binary. A stale list costs only start-up time, never correctness:
# `bench/pelm.sh` shows the figure. Needs valgrind.
#
# Usage: scripts/update-pelm-hot-functions.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
pelm=$build/bin/pelm
out=$root/pelm/hot-functions.txt
command -v valgrind >/dev/null || { echo "needs valgrind (apt-get install valgrind)" >&2; exit 2; }
[[ -x $pelm ]] || { echo "no pelm at $pelm: build first" >&2; exit 2; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home VESK_HOME=$tmp/home/.vesk PELM_SESSION_ID=hot-s1
mkdir -p "$HOME"
printf 'a message\n' >"$tmp/msg"
printf '{"session_id":"hot-s1"}' >"$tmp/hook"

trace() {  # trace NAME STDIN ARGS...: one command under callgrind
  local name=$1 input=$2
  shift 2
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$tmp/cg.$name" \
    "$pelm" "$@" <"$input" >/dev/null 2>&1 || true
}
trace setup /dev/null setup alice
trace setup2 /dev/null setup bob
trace deliver "$tmp/msg" deliver alice bob
trace send "$tmp/msg" send bob alice
trace list /dev/null list
trace poll /dev/null poll --once alice
trace reply "$tmp/msg" reply alice
trace stop /dev/null stop alice
trace start /dev/null stop nosuchid
trace resume "$tmp/hook" session-resume
trace cleanup "$tmp/hook" cleanup-session

names() {  # the functions a trace ran
  sed -n 's/^c\{0,1\}fn=([0-9]*) \(.*\)$/\1/p' "$tmp/cg.$1" | awk '!/^0x/ && !/^\(/'
}
# First what every command runs (start-up and one lookup: `stop nosuchid`),
# with the string functions' variants for current CPUs: they are chosen by
# CPU at start-up, and the one valgrind's CPU gets need not be the machine's.
# Then what each further command adds, the everyday ones first.
nm "$pelm" | awk '{print $3}' >"$tmp/symbols"
{
  names start
  grep -E '_ifunc$' "$tmp/symbols"
  for isa in avx512 evex avx2; do
    grep -E "^__[a-z]+_${isa}" "$tmp/symbols" | grep -v '_rtm$' | sort
  done
  for trace in deliver send poll reply list setup setup2 stop resume cleanup; do
    names "$trace"
  done
} | awk '!seen[$0]++' >"$out"
echo "$(wc -l <"$out") functions -> $out"
