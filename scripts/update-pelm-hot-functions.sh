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

n=0
trace() {  # trace STDIN ARGS...: one command under callgrind
  local input=$1
  shift
  n=$((n + 1))
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$tmp/cg.$n" \
    "$pelm" "$@" <"$input" >/dev/null 2>&1 || true
}
# The everyday commands, in the order a session uses them.
trace /dev/null setup alice
trace /dev/null setup bob
trace "$tmp/msg" deliver alice bob
trace "$tmp/msg" send bob alice
trace /dev/null list
trace /dev/null poll --once alice
trace "$tmp/msg" reply alice
trace /dev/null stop alice
trace /dev/null stop nosuchid
trace "$tmp/hook" session-resume
trace "$tmp/hook" cleanup-session

# Functions ordered by how many of the commands run them (start-up and the
# common paths first, then what fewer commands need); then every resolver and
# every variant of the string functions, which are chosen by CPU at start-up
# (the one valgrind's CPU gets need not be the machine's), the newest first.
for cg in "$tmp"/cg.[0-9]*; do
  sed -n 's/^c\{0,1\}fn=([0-9]*) \(.*\)$/\1/p' "$cg" | awk '!/^0x/ && !/^\(/ && !seen[$0]++'
done | awk '!(($0) in count) { order[n++] = $0 } { count[$0]++ }
  END { for (i = 0; i < n; i++) printf "%d %d %s\n", count[order[i]], i, order[i] }' |
  sort -k1,1nr -k2,2n | cut -d' ' -f3 >"$tmp/hot"
nm "$pelm" | awk '{print $3}' | grep -E '_ifunc$' >>"$tmp/hot"
for isa in avx512 evex avx2 avx erms sse4 ssse3 sse2; do
  nm "$pelm" | awk '{print $3}' | grep -E "^__[a-z]+_$isa" | sort >>"$tmp/hot"
done
awk '!seen[$0]++' "$tmp/hot" >"$tmp/hot.unique"
cp "$tmp/hot.unique" "$out"
echo "$(wc -l <"$out") functions -> $out"
