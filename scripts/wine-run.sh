#!/usr/bin/env bash
# Runs one Windows program under Wine in the project's private prefix:
#   scripts/wine-run.sh program.exe [args...]
#   scripts/wine-run.sh --start     (only the set-up below, then exit)
# The prefix is $WINEPREFIX, by default build-win/wineprefix in the source
# tree. CMake uses this script as the emulator for the cross build's tests.
#
# Only the program's own output reaches stdout and stderr: the prefix is made
# on first use with Wine's messages discarded, and Wine's server and its
# background services are started here detached from every stream (started
# on demand by the program, they would inherit its output pipes and hold them
# open after it ends). The server ends by itself a minute after the last
# program; scripts/test-windows.sh ends it when its run is over.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

export WINEPREFIX=${WINEPREFIX:-$root/build-win/wineprefix}
export WINEDEBUG=-all
# No Mono or Gecko installer prompts while the prefix is made, no desktop
# menu entries, and no debugger for a program that crashes: Wine's debugger
# ends such a program with status 0, which would pass a test that crashed;
# without it the program ends with its exception code (0xc0000005 for an
# access violation).
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=;mshtml=;winemenubuilder.exe=d;winedbg.exe=d}

mkdir -p "$(dirname "$WINEPREFIX")"
{
  # One set-up at a time when several tests start together. The lock's
  # descriptor is closed for everything started here: a server holding it
  # would keep the lock for its whole life.
  flock 9
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
    wineserver -w </dev/null >/dev/null 2>&1 9>&- || true
  fi
  # Succeeds only when no server ran yet for this prefix.
  if wineserver -p60 </dev/null >/dev/null 2>&1 9>&-; then
    # Any console program brings the services up; this one opens no window.
    wine reg query 'HKCU\Environment' </dev/null >/dev/null 2>&1 9>&- || true
  fi
} 9>"$WINEPREFIX.lock"

if [[ ${1-} == --start ]]; then
  exit 0
fi

# Now and then Wine fails to start a program at all: the new process cannot
# map its memory at the fixed address Wine needs ("failed to map the shared
# user data", hidden by WINEDEBUG=-all) and ends with status 1 before any of
# the program's code ran. Such a run, and only such a run, is tried again, up
# to three tries: every program of the project creates the file named by
# PELM_STARTED_MARKER before any other code of its own runs
# (cmake/windows/started_marker.cpp), so a program that ran is never run
# twice. A program built elsewhere (no marker in it) is run once.
marker_dir=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -rf "$marker_dir"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
marker=$marker_dir/started
export PELM_STARTED_MARKER="Z:${marker//\//\\}"
tries=1
if [[ -f ${1-} ]] && grep -qF PELM_STARTED_MARKER "$1"; then
  tries=3
fi
for ((try = 1; ; ++try)); do
  status=0
  wine "$@" || status=$?
  if [[ $status -ne 1 || -e $marker || $try -ge $tries ]]; then
    exit "$status"
  fi
  echo "wine-run: Wine did not start $1 (status 1 before the program ran); trying again" >&2
done
