#!/usr/bin/env bash
# Wall time of `pelm stop --all` over 4 listeners of which 3 cannot answer
# (stopped with SIGSTOP): every listener is asked, waited for and terminated
# together (a stopped one is continued to take the signal), so the target is
# one stop's limit (about 5 s), not 5 s for each stuck listener. Prints `pelm_stop_all_4_stuck_s: value`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
pelm=$build/bin/pelm

source "$root/bench/lib/scratch.bash"
scratch_home

for id in a b c d; do
  "$pelm" setup "$id" 2>/dev/null
  "$pelm" poll "$id" </dev/null >/dev/null 2>&1 &
  started+=("$!")
done
if ! wait_online "$pelm" 4; then
  echo "stop_all: the listeners did not come online" >&2
  exit 1
fi
kill -STOP "${started[1]}" "${started[2]}" "${started[3]}"

start=$(date +%s.%N)
"$pelm" stop --all >/dev/null 2>&1 || true
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" 'BEGIN { printf "pelm_stop_all_4_stuck_s: %.2f\n", e - s }'
