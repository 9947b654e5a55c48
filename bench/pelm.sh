#!/usr/bin/env bash
# pelm figures: wake latency of a listener (median and p99 over 200 trials,
# targets 2 ms and 10 ms), CPU time of an idle listener over 10 s (target
# under 10 ms), 4 concurrent senders into a live listener against starting
# /bin/true as often (target ratio at least 0.85), and the wall time of pelm
# commands against starting a statically linked trivial C program, every
# process started directly, without a shell, in the same run: `pelm stop
# nosuchid` (start-up and one lookup, no writes; target ratio at most 1.25,
# hyperfine -N) and `pelm deliver` (target at most 1.4), and a deliver
# under PELM_DURABLE=1 (two fsyncs more) against a plain one. hyperfine -N
# gives its commands no standard input, so the commands that read a message
# are timed by bench_pelm_spawn, which starts each one with the message file
# as stdin, the trivial program alike. Last, a listener's hand-over per
# message, plain and durable.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
pelm=$build/bin/pelm
wake=$build/bin/bench_pelm_wake
spawn=$build/bin/bench_pelm_spawn

"$wake" latency "$pelm" 200
"$wake" idle "$pelm" 10
"$wake" senders "$pelm" 100

# How much of the start-up layout still matches the code (a stale list is
# reported, not fatal, here).
"$root/scripts/check-hot-functions.sh" "$pelm" || true

source "$root/bench/lib/scratch.bash"
scratch_home
trivial_program
printf 'a benchmark message\n' >"$tmp/msg"
"$pelm" setup benchperch 2>/dev/null

# hyperfine times all runs of one command, then all of the other, so a load
# that changes meanwhile falls on one side only: five rounds of 100 runs each,
# and the round with the median ratio is reported.
for round in 1 2 3 4 5; do
  hyperfine -N --warmup 20 --runs 100 --style none --export-json "$tmp/h$round.json" \
    "$tmp/trivial" "$pelm stop nosuchid" >/dev/null 2>&1
done
"$spawn" 300 "$tmp/msg" "$tmp/trivial" "$pelm deliver benchperch bencher" \
  "$pelm stop nosuchid" >"$tmp/spawn"
# The durable deliver in a run of its own, right after: its fsyncs keep the
# disk and the journal busy, which slows every process interleaved with it
# (the trivial program by half), so interleaved it would distort the figures
# above and hide its own cost.
"$spawn" 300 "$tmp/msg" "PELM_DURABLE=1 $pelm deliver benchperch bencher" >"$tmp/durable"

# A listener's hand-over of 200 waiting messages by `poll --once`, plain and
# under PELM_DURABLE=1 (which flushes claimed/ and read/ after each move,
# inbox/ and claimed/ once per batch): milliseconds per message.
handover_ms() {
  local id=$1 durable=$2 start end
  "$pelm" setup "$id" 2>/dev/null
  for _ in $(seq 200); do
    "$pelm" deliver "$id" bencher <"$tmp/msg" 2>/dev/null
  done
  start=$(date +%s%N)
  PELM_DURABLE=$durable "$pelm" poll "$id" --once >/dev/null 2>&1
  end=$(date +%s%N)
  echo "scale=4; ($end - $start) / 200 / 1000000" | bc
}
handover_plain=$(handover_ms handplain 0)
handover_durable=$(handover_ms handdurable 1)
echo "pelm_handover_ms_per_message: $handover_plain"
echo "pelm_handover_durable_ms_per_message: $handover_durable"
echo "pelm_handover_durable_vs_plain_ratio: $(echo "scale=2; $handover_durable / $handover_plain" | bc)"

python3 - "$tmp/spawn" "$tmp/durable" "$tmp"/h[1-5].json <<'PY'
import json, sys
rounds = sorted(
    (startup / trivial, trivial, startup)
    for trivial, startup in (
        [r["median"] * 1000 for r in json.load(open(f))["results"]] for f in sys.argv[3:]))
_, trivial, startup = rounds[len(rounds) // 2]
spawn_trivial, deliver, spawn_startup = (float(line.split()[0]) for line in open(sys.argv[1]))
durable = float(open(sys.argv[2]).read().split()[0])
print(f"trivial_static_c_wall_ms: {trivial:.3f}")
print(f"pelm_startup_wall_ms: {startup:.3f}")
print(f"pelm_startup_vs_trivial_ratio: {startup / trivial:.2f} (target <= 1.25)")
print(f"trivial_static_c_spawn_wall_ms: {spawn_trivial:.3f}")
# The same start-up figure with the runs interleaved with the trivial
# program's, which keeps a changing load on the machine out of the ratio.
print(f"pelm_startup_interleaved_vs_trivial_ratio: {spawn_startup / spawn_trivial:.2f} (target <= 1.25)")
print(f"pelm_deliver_wall_ms: {deliver:.3f}")
print(f"pelm_deliver_vs_trivial_ratio: {deliver / spawn_trivial:.2f} (target <= 1.4)")
print(f"pelm_deliver_durable_wall_ms: {durable:.3f}")
print(f"pelm_deliver_durable_vs_plain_ratio: {durable / deliver:.2f}")
PY
