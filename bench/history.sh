#!/usr/bin/env bash
# pelm at history scale: `reply` from a perch with 100,000 messages in its
# history (wall time with the index built, and the one-time rebuild of a
# missing index), `reply` to a sender never heard from (NO_MESSAGES), their
# peak memory, and `poll --once` over 100,000 waiting messages: messages
# printed per second and peak memory. Targets: reply under 10 ms and 10 MB,
# poll at least 50,000 messages/s in memory that does not grow with the
# backlog. Floors measured in the same run: `pelm stop nosuchid` (start-up
# and one lookup) for reply, and for poll a C loop doing only the file work
# each message needs (claim by rename, open/read/close, one write, file by
# rename, delete the one that falls out of a history of 1000).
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
mkdir -p "$tmp/plain/inbox" "$tmp/plain/claimed" "$tmp/plain/read"
make_messages "$tmp/plain/inbox"

cat >"$tmp/floor.c" <<'C'
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
static int by_name(const void* a, const void* b) {
  return strcmp(*(char* const*)a, *(char* const*)b);
}
int main(int argc, char** argv) {
  (void)argc;
  if (chdir(argv[1]) != 0) return perror(argv[1]), 1;
  DIR* d = opendir("inbox");
  size_t n = 0, cap = 1024;
  char** names = malloc(cap * sizeof *names);
  for (struct dirent* e; (e = readdir(d)) != NULL;) {
    if (e->d_name[0] == '.') continue;
    if (n == cap) names = realloc(names, (cap *= 2) * sizeof *names);
    names[n++] = strdup(e->d_name);
  }
  closedir(d);
  qsort(names, n, sizeof *names, by_name);
  char from[512], to[512], buf[65536];
  for (size_t i = 0; i < n; ++i) {
    snprintf(from, sizeof from, "inbox/%s", names[i]);
    snprintf(to, sizeof to, "claimed/%s", names[i]);
    if (rename(from, to) != 0) return perror(from), 1;
    int fd = open(to, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ssize_t got = read(fd, buf, sizeof buf);
    close(fd);
    if (got <= 0 || write(1, buf, (size_t)got) != got) return perror(to), 1;
    snprintf(from, sizeof from, "read/%s", names[i]);
    if (rename(to, from) != 0) return perror(to), 1;
    if (i >= 1000) {
      snprintf(from, sizeof from, "read/%s", names[i - 1000]);
      unlink(from);
    }
  }
  return 0;
}
C
cc -O2 -o "$tmp/floor" "$tmp/floor.c"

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

# Each timed run starts with nothing left to write back: otherwise the first
# pays for writing out the 300,000 files made above.
sync
/usr/bin/time -f '%e %U+%S %M' -o "$tmp/poll.time" "$pelm" poll sink --once >"$tmp/poll.out" 2>/dev/null
printed=$(grep -c '^__END__:' "$tmp/poll.out" || true)
if [[ $printed != "$count" ]]; then
  echo "history: poll --once printed $printed of $count messages" >&2
  exit 1
fi
read -r poll_s poll_cpu_s poll_kb <"$tmp/poll.time"
sync
/usr/bin/time -f '%e %U+%S' -o "$tmp/floor.time" "$tmp/floor" "$tmp/plain" >/dev/null
read -r floor_s floor_cpu_s <"$tmp/floor.time"

python3 - "$tmp/h.json" "$rebuild_ms" "$reply_kb" "$none_kb" "$count" "$poll_s" "$poll_kb" \
  "$poll_cpu_s" "$floor_s" "$floor_cpu_s" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
reply, none, startup = (r["median"] * 1000 for r in results)
rebuild_ms, reply_kb, none_kb, count = (int(x) for x in sys.argv[2:6])
poll_s, poll_kb = float(sys.argv[6]), int(sys.argv[7])
poll_cpu_s = sum(float(x) for x in sys.argv[8].split("+"))
floor_s = float(sys.argv[9])
floor_cpu_s = sum(float(x) for x in sys.argv[10].split("+"))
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
print(f"pelm_poll_once_backlog_cpu_us_per_message: {poll_cpu_s / count * 1e6:.1f}")
print(f"file_work_floor_messages_per_s: {count / max(floor_s, 0.01):.0f}")
print(f"pelm_poll_once_vs_floor_ratio: {poll_s / max(floor_s, 0.01):.2f}")
# The wall times are the disk's as much as the programs' (they vary several
# times over from run to run here); the CPU each needs does not.
print(f"file_work_floor_cpu_us_per_message: {floor_cpu_s / count * 1e6:.1f}")
print(f"pelm_poll_once_vs_floor_cpu_ratio: {poll_cpu_s / max(floor_cpu_s, 0.01):.2f}")
PY
