#!/usr/bin/env bash
# pelm at history scale: `reply` from a perch with 100,000 messages in its
# history (wall time with the index built, and the one-time rebuild of a
# missing index), `reply` to a sender never heard from (NO_MESSAGES), their
# peak memory, and `poll --once` over 100,000 waiting messages: messages
# printed per second and peak memory. Targets: reply under 10 ms and 10 MB,
# poll at least 50,000 messages/s in memory that does not grow with the
# backlog. The floor is `pelm stop nosuchid` (start-up and one lookup) in
# the same run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
pelm=$build/bin/pelm
count=${PELM_BENCH_HISTORY:-100000}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home VESK_HOME=$tmp/home/.vesk
unset PELM_SESSION_ID PELM_HISTORY_KEEP PELM_DURABLE
mkdir -p "$HOME"
printf 'a benchmark reply\n' >"$tmp/msg"
for id in me sink s7; do
  "$pelm" setup "$id" 2>/dev/null
done

# Message files written straight into a folder, as senders store them:
# `count` of them from 100 senders, names in time order.
make_messages() {
  python3 - "$1" "$count" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder, mode=0o700, exist_ok=True)
for i in range(count):
    body = b"message %d\n" % i
    header = (b'{"from":"s%d","to":"me","time":"2026-01-01T00:00:00.000000000Z",'
              b'"deferred":false,"reply_to":"","body_bytes":%d}\n' % (i % 100, len(body)))
    name = "%020d-1-%08x.msg" % (1_000_000_000 + i, i)
    fd = os.open(os.path.join(folder, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.write(fd, header + body)
    os.close(fd)
PY
}
make_messages "$VESK_HOME/pelmery/me/read"
make_messages "$VESK_HOME/pelmery/sink/inbox"

# The first reply finds no index and builds it from the headers in read/.
start=$(date +%s%N)
"$pelm" reply s7 me <"$tmp/msg" 2>/dev/null
rebuild_ms=$(( ($(date +%s%N) - start) / 1000000 ))
[[ -f $VESK_HOME/pelmery/me/history.idx ]] || { echo "history: no index after reply" >&2; exit 1; }

hyperfine --warmup 5 --runs 50 --style none --export-json "$tmp/h.json" -i \
  "$pelm reply s7 me < $tmp/msg" \
  "$pelm reply nobody me < $tmp/msg" \
  "$pelm stop nosuchid < $tmp/msg" >/dev/null 2>&1
# Peak memory (KB) of one run; NO_MESSAGES ends with exit 1.
max_rss_kb() {
  /usr/bin/time -f %M -o "$tmp/rss" "$pelm" "$@" <"$tmp/msg" >/dev/null 2>&1 || true
  tail -n 1 "$tmp/rss"
}
reply_kb=$(max_rss_kb reply s7 me)
none_kb=$(max_rss_kb reply nobody me)

/usr/bin/time -f '%e %M' -o "$tmp/poll.time" "$pelm" poll sink --once >"$tmp/poll.out" 2>/dev/null
printed=$(grep -c '^__END__:' "$tmp/poll.out" || true)
if [[ $printed != "$count" ]]; then
  echo "history: poll --once printed $printed of $count messages" >&2
  exit 1
fi
read -r poll_s poll_kb <"$tmp/poll.time"

python3 - "$tmp/h.json" "$rebuild_ms" "$reply_kb" "$none_kb" "$count" "$poll_s" "$poll_kb" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
reply, none, startup = (r["median"] * 1000 for r in results)
rebuild_ms, reply_kb, none_kb, count = (int(x) for x in sys.argv[2:6])
poll_s, poll_kb = float(sys.argv[6]), int(sys.argv[7])
print(f"history_messages: {count}")
print(f"pelm_reply_wall_ms: {reply:.3f}")
print(f"pelm_reply_max_rss_kb: {reply_kb}")
print(f"pelm_reply_vs_startup_ratio: {reply / startup:.2f}")
print(f"pelm_reply_no_messages_wall_ms: {none:.3f}")
print(f"pelm_reply_no_messages_max_rss_kb: {none_kb}")
print(f"pelm_reply_index_rebuild_wall_ms: {rebuild_ms}")
print(f"pelm_startup_wall_ms: {startup:.3f}")
print(f"pelm_poll_once_backlog_messages_per_s: {count / max(poll_s, 0.01):.0f}")
print(f"pelm_poll_once_backlog_max_rss_kb: {poll_kb}")
PY
