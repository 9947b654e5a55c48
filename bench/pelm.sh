#!/usr/bin/env bash
# pelm figures: wake latency of a listener (median and p99 over 200 trials,
# targets 2 ms and 10 ms), CPU time of an idle listener over 10 s (target
# under 10 ms), and the wall time of `pelm deliver` against spawning a
# trivial C program (hyperfine, same run; target ratio at most 1.5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
pelm=$build/bin/pelm
wake=$build/bin/bench_pelm_wake

"$wake" latency "$pelm" 200
"$wake" idle "$pelm" 10

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home VESK_HOME=$tmp/home/.vesk
unset PELM_SESSION_ID
mkdir -p "$HOME"
printf 'int main(void) { return 0; }\n' >"$tmp/trivial.c"
cc -O2 -o "$tmp/trivial" "$tmp/trivial.c"
printf 'a benchmark message\n' >"$tmp/msg"
"$pelm" setup benchperch 2>/dev/null

# The same run also times `pelm stop nosuchid` (start-up and one lookup, no
# writes), which separates pelm's start-up from the cost of storing a
# message, and a deliver under PELM_DURABLE=1 (two fsyncs more).
hyperfine --warmup 20 --runs 300 --style none --export-json "$tmp/h.json" \
  "$pelm deliver benchperch bencher < $tmp/msg" \
  "$tmp/trivial < $tmp/msg" \
  "$pelm stop nosuchid < $tmp/msg" \
  "PELM_DURABLE=1 $pelm deliver benchperch bencher < $tmp/msg" >/dev/null 2>&1

python3 - "$tmp/h.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
deliver, trivial, startup, durable = (r["median"] * 1000 for r in results)
print(f"pelm_deliver_wall_ms: {deliver:.3f}")
print(f"trivial_c_spawn_wall_ms: {trivial:.3f}")
print(f"pelm_deliver_vs_trivial_ratio: {deliver / trivial:.2f}")
print(f"pelm_startup_wall_ms: {startup:.3f}")
print(f"pelm_startup_vs_trivial_ratio: {startup / trivial:.2f}")
print(f"pelm_deliver_durable_wall_ms: {durable:.3f}")
print(f"pelm_deliver_durable_vs_trivial_ratio: {durable / trivial:.2f}")
print(f"pelm_deliver_durable_vs_plain_ratio: {durable / deliver:.2f}")
PY
