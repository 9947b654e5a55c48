#!/usr/bin/env bash
# scripts/wine-run.sh against a stand-in for Wine: a run that ended with
# status 1 before the program created its start marker is tried again (three
# tries at most), and only for a program of the project; a program that
# started is run once, whatever its status. Nothing is left behind.
#   wine_run_test.sh path/to/wine-run.sh
set -euo pipefail
wine_run=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin" "$scratch/prefix" "$scratch/tmp"
touch "$scratch/prefix/system.reg"

# Each call takes the next step of $scratch/plan: "unstarted" ends with
# status 1 and no marker, "ran:N" creates the marker and ends with status N.
cat >"$scratch/bin/wine" <<'FAKE'
#!/usr/bin/env bash
step=$(sed -n "$(($(wc -l <"$FAKE_DIR/calls") + 1))p" "$FAKE_DIR/plan")
echo "$*" >>"$FAKE_DIR/calls"
case $step in
  unstarted) exit 1 ;;
  ran:*)
    marker=${PELM_STARTED_MARKER#Z:}
    : >"${marker//\\//}"
    exit "${step#ran:}"
    ;;
esac
echo "fake wine: no step for call $(wc -l <"$FAKE_DIR/calls")" >&2
exit 99
FAKE
printf '#!/bin/sh\nexit 1\n' >"$scratch/bin/wineserver"
printf '#!/bin/sh\nexit 0\n' >"$scratch/bin/wineboot"
chmod +x "$scratch/bin/"*

printf 'MZ...PELM_STARTED_MARKER...' >"$scratch/ours.exe"
printf 'MZ...' >"$scratch/other.exe"

failures=0
# program, plan, expected status, expected calls
check() {
  local program=$1 plan=$2 want_status=$3 want_calls=$4 status=0
  tr ' ' '\n' <<<"$plan" >"$scratch/plan"
  : >"$scratch/calls"
  PATH="$scratch/bin:$PATH" FAKE_DIR=$scratch WINEPREFIX=$scratch/prefix TMPDIR=$scratch/tmp \
    "$wine_run" "$scratch/$program" --an-arg 2>/dev/null || status=$?
  local calls
  calls=$(wc -l <"$scratch/calls")
  if [[ $status -ne $want_status || $calls -ne $want_calls ]]; then
    echo "FAILED: $program with plan '$plan': status $status, $calls runs;" \
      "expected status $want_status, $want_calls runs" >&2
    failures=$((failures + 1))
  fi
  if [[ -n $(ls -A "$scratch/tmp") ]]; then
    echo "FAILED: $program with plan '$plan' left $(ls -A "$scratch/tmp")" >&2
    failures=$((failures + 1))
    rm -rf "${scratch:?}/tmp/"*
  fi
}

check ours.exe "ran:0" 0 1
check ours.exe "unstarted ran:0" 0 2
check ours.exe "unstarted unstarted ran:7" 7 3
check ours.exe "unstarted unstarted unstarted ran:0" 1 3
check ours.exe "ran:1 ran:0" 1 1
check ours.exe "ran:101 ran:0" 101 1
check other.exe "unstarted ran:0" 1 1
check ours.exe "unstarted ran:0" 0 2
if [[ $(sort -u "$scratch/calls") != "$scratch/ours.exe --an-arg" ]]; then
  echo "FAILED: the program and its arguments did not reach wine" >&2
  failures=$((failures + 1))
fi
[[ $failures -eq 0 ]] && echo "wine-run: every case as expected"
exit $((failures > 0))
