#!/usr/bin/env bash
# pelm with many perches: 10, 20,000 and 200,000 registered perches (each
# with its marker and a record, as setup leaves them) in a scratch data
# directory on a tmpfs ($TMPDIR when set, else /dev/shm), removed at the end.
# Figures, each at every size:
# - commands that act for one perch (deliver, send resolving its caller from
#   PELM_SESSION_ID, reply, poll --once, stop ID): median wall time of 5
#   runs, and its ratio to the time with 10 perches (target at most 2);
# - listings (list --all, session-resume, stop --all): wall time, time per
#   perch (linear growth keeps it flat), and peak memory beyond the 10-perch
#   run per perch (target under 200 bytes);
# - completion of a perch id (`pelm send ze`, one id matching) with the
#   generated bash completion: wall time (target under 0.3 s at 20,000) and
#   the number of ids offered.
# PELM_BENCH_PERCHES overrides the sizes (ascending, the first is the base).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
pelm=$build/bin/pelm
make_perches=$build/bin/bench_make_perches
completion=$build/pelm/pelm.bash-completion
read -r -a sizes <<<"${PELM_BENCH_PERCHES:-10 20000 200000}"

scratch_parent=${TMPDIR:-/dev/shm}
[[ -d $scratch_parent && -w $scratch_parent ]] || scratch_parent=/tmp
source "$root/bench/lib/scratch.bash"
scratch_home
printf 'a benchmark message\n' >"$tmp/msg"

"$pelm" setup zeta 2>/dev/null
PELM_SESSION_ID=bench-caller "$pelm" setup caller 2>/dev/null
"$pelm" deliver zeta caller <"$tmp/msg" 2>/dev/null
"$pelm" poll zeta --once >/dev/null 2>&1

# Wall time of one run of the command, in microseconds.
run_us() {
  local start end
  start=$(date +%s%N)
  "$@" <"$tmp/msg" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

# Median of 5 runs, in microseconds; `poll` gets a message delivered first.
median_us() {
  local -a times=()
  local i
  for i in 1 2 3 4 5; do
    if [[ $1 == poll ]]; then
      "$pelm" deliver zeta caller <"$tmp/msg" >/dev/null 2>&1
    fi
    times+=("$(run_us "${@:2}")")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 3p
}

declare -A base
one_perch() {
  local n=$1 name us
  while read -r name; do
    case $name in
      deliver) us=$(median_us - "$pelm" deliver zeta caller) ;;
      send_resolving) us=$(median_us - env PELM_SESSION_ID=bench-caller "$pelm" send zeta) ;;
      reply) us=$(median_us - "$pelm" reply caller zeta) ;;
      poll_once) us=$(median_us poll "$pelm" poll zeta --once) ;;
      stop_id) us=$(median_us - "$pelm" stop zeta) ;;
    esac
    [[ -n ${base[$name]-} ]] || base[$name]=$us
    awk -v n="$n" -v c="$name" -v us="$us" -v b="${base[$name]}" \
      'BEGIN { printf "pelm_perches_%d_%s_ms: %.2f\npelm_perches_%d_%s_ratio_to_%s: %.2f\n",
               n, c, us / 1000, n, c, "'"${sizes[0]}"'", us / b }'
  done <<<$'deliver\nsend_resolving\nreply\npoll_once\nstop_id'
}

declare -A base_kb
listing() {
  local n=$1 name s kb
  local -a args
  for name in list_all session_resume stop_all; do
    case $name in
      list_all) args=(list --all) ;;
      session_resume) args=(session-resume) ;;
      stop_all) args=(stop --all) ;;
    esac
    /usr/bin/time -o "$tmp/time" -f '%e %M' "$pelm" "${args[@]}" </dev/null >/dev/null 2>&1 || true
    read -r s kb <"$tmp/time"
    [[ -n ${base_kb[$name]-} ]] || base_kb[$name]=$kb
    awk -v n="$n" -v c="$name" -v s="$s" -v kb="$kb" -v b="${base_kb[$name]}" -v n0="${sizes[0]}" \
      'BEGIN { printf "pelm_perches_%d_%s_s: %.2f\npelm_perches_%d_%s_us_per_perch: %.1f\n",
               n, c, s, n, c, s * 1e6 / n
               if (n > n0) printf "pelm_perches_%d_%s_bytes_per_perch: %.0f\n", n, c,
                                  (kb - b) * 1024 / (n - n0) }'
  done
}

completing() {
  local n=$1
  bash -c '
    source "$1"
    COMP_WORDS=(pelm send ze) COMP_CWORD=2
    start=$(date +%s%N); _pelm; end=$(date +%s%N)
    printf "pelm_perches_%d_complete_id_s: %.3f\npelm_perches_%d_complete_id_offered: %d\n" \
      "$2" "$(((end - start) / 1000))e-6" "$2" "${#COMPREPLY[@]}"' _ "$completion" "$n"
}

have=0
for n in "${sizes[@]}"; do
  # The perches besides zeta and caller.
  "$make_perches" "$VESK_HOME/pelmery" "$have" $((n - 2 - have))
  have=$((n - 2))
  one_perch "$n"
  listing "$n"
  completing "$n"
done
