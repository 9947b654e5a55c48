#!/usr/bin/env bash
# Checks that pelm's start-up layout still describes the code: prints the
# share of the functions named in pelm/hot-functions.txt that the executable
# holds, and fails when it is below 0.9, naming the script that rewrites the
# list. A stale list costs start-up time only, so this is the one place that
# notices it.
#
# Usage: scripts/check-hot-functions.sh PELM_EXECUTABLE
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
list=$root/pelm/hot-functions.txt
pelm=${1:?usage: check-hot-functions.sh PELM_EXECUTABLE}
[[ -f $pelm ]] || { echo "check-hot-functions: no executable at $pelm" >&2; exit 2; }

ratio=$(nm "$pelm" | awk 'NR == FNR { have[$3] = 1; next } { n++; if ($1 in have) found++ }
  END { printf "%.2f", n ? found / n : 0 }' - "$list")
echo "pelm_hot_functions_present_ratio: $ratio"
if awk -v r="$ratio" 'BEGIN { exit !(r < 0.9) }'; then
  echo "pelm/hot-functions.txt is stale: only $ratio of the functions it names are in" \
    "$pelm; run scripts/update-pelm-hot-functions.sh on a Release build and commit the list" >&2
  exit 1
fi
