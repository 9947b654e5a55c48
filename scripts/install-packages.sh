#!/usr/bin/env bash
# Installs the Debian packages pelm and harness-dev on this machine, uses
# them as a user would, and removes them again:
#
#   pelm --version, man -w pelm, and examples/harness_suite built against
#   the installed harness-dev (find_package(harness)) with its tests run.
#
# Not part of the test command: it changes the machine (apt-get install and
# remove; man-db is installed if missing and left installed). The packages
# are built with scripts/package.sh first if build-package/ holds none.
# Refuses to run if either package is installed already, so that it never
# removes an installation it did not make. Needs root (or sudo).
#
# Exit status: 0 everything worked and both packages are removed again;
# otherwise the first failure's (the packages are removed in any case).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-package

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
apt_get() {
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@" </dev/null
}
installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

for p in pelm harness-dev; do
  if installed "$p"; then
    echo "install-packages: $p is installed already; remove it first (apt-get remove $p)" >&2
    exit 1
  fi
done

shopt -s nullglob
debs=("$build"/pelm_*.deb "$build"/harness-dev_*.deb)
if ((${#debs[@]} != 2)); then
  "$root/scripts/package.sh"
  debs=("$build"/pelm_*.deb "$build"/harness-dev_*.deb)
fi
shopt -u nullglob
if ((${#debs[@]} != 2)); then
  echo "install-packages: expected one pelm and one harness-dev package in $build" >&2
  exit 1
fi

if ! command -v man >/dev/null || ! installed man-db; then
  echo "=== installing man-db" >&2
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends man-db
fi

scratch=$(mktemp -d)
cleanup() {
  local status=$?
  echo "=== apt-get remove -y pelm harness-dev" >&2
  apt_get remove -y pelm harness-dev || status=1
  for p in pelm harness-dev; do
    if installed "$p"; then
      echo "install-packages: $p is still installed" >&2
      status=1
    fi
  done
  rm -rf "$scratch"
  if ((status == 0)); then
    echo "=== pelm and harness-dev are removed again" >&2
  fi
  exit "$status"
}
trap cleanup EXIT
# Interrupted or terminated: exit, so that the packages are removed.
trap 'exit 130' INT
trap 'exit 143' TERM

echo "=== apt-get install -y ${debs[*]}" >&2
apt_get install -y "${debs[@]}"

echo "=== pelm --version ($(command -v pelm))" >&2
pelm --version

echo "=== man -w pelm" >&2
man -w pelm

echo "=== examples/harness_suite against the installed harness-dev" >&2
cmake -S "$root/examples/harness_suite" -B "$scratch/example"
cmake --build "$scratch/example" -j"$(nproc)"
(cd "$scratch/example" && ctest --output-on-failure)
