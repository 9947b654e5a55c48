#!/usr/bin/env bash
# Runs one Windows program under Wine in the project's private prefix:
#   scripts/wine-run.sh program.exe [args...]
# The prefix is $WINEPREFIX, by default build-win/wineprefix in the source
# tree. It is created on first use with Wine's own output discarded, so that
# only the program's output reaches stdout and stderr. CMake uses this script
# as the emulator for the cross build's tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

export WINEPREFIX=${WINEPREFIX:-$root/build-win/wineprefix}
export WINEDEBUG=-all
# No Mono or Gecko installer prompts while the prefix is made.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=;mshtml=}

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$WINEPREFIX"
  # One creator at a time when several tests start together.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    wineboot -i >/dev/null 2>&1 </dev/null || true
    wineserver -w >/dev/null 2>&1 || true
  fi
  flock -u 9
  exec 9>&-
fi

exec wine "$@"
