#!/usr/bin/env bash
# Wall time of the pelm commands that look at listeners without changing
# anything: `pelm list --all` over 20 perches, 2 of them with a listener
# running, and `pelm stop` of a perch whose listener is not running (start-up,
# the perch's checks and one look at its lock), against starting a
# statically linked trivial C program, interleaved run by run
# (bench_pelm_spawn). PELM_BASELINE may name another pelm binary (an earlier
# build) to time in the same interleaved run, on the same data directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
pelm=$build/bin/pelm
spawn=$build/bin/bench_pelm_spawn
baseline=${PELM_BASELINE:-}

source "$root/bench/lib/scratch.bash"
scratch_home
trivial_program
: >"$tmp/empty"
for i in $(seq -w 1 20); do
  "$pelm" setup "perch$i" 2>/dev/null
done
for i in 01 02; do
  "$pelm" poll "perch$i" >/dev/null 2>&1 &
  started+=("$!")
done
wait_online "$pelm" 2 || true

commands=("$tmp/trivial" "$pelm list --all" "$pelm stop perch20")
if [[ -n $baseline ]]; then
  commands+=("$baseline list --all" "$baseline stop perch20")
fi
"$spawn" 300 "$tmp/empty" "${commands[@]}" >"$tmp/spawn"

python3 - "$tmp/spawn" "${baseline:+yes}" <<'PY'
import sys
times = [float(line.split()[0]) for line in open(sys.argv[1])]
trivial, listing, stop = times[:3]
print(f"pelm_list_20_perches_wall_ms: {listing:.3f}")
print(f"pelm_list_20_perches_vs_trivial_ratio: {listing / trivial:.2f}")
print(f"pelm_stop_offline_wall_ms: {stop:.3f}")
print(f"pelm_stop_offline_vs_trivial_ratio: {stop / trivial:.2f}")
if len(sys.argv) > 2 and sys.argv[2]:
    base_list, base_stop = times[3:5]
    print(f"pelm_list_20_perches_vs_baseline_ratio: {listing / base_list:.2f}")
    print(f"pelm_stop_offline_vs_baseline_ratio: {stop / base_stop:.2f}")
PY
