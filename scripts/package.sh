#!/usr/bin/env bash
# Builds the Debian packages pelm and harness-dev (the `package` preset:
# Release, installed under /usr, in build-package/) and checks them: lintian
# reports no error, each package holds the files it should and nothing
# outside the places it may use, and the packaged manual page and completion
# are usable. The packages are left in build-package/.
#
#   scripts/package.sh
#   JOBS=2 scripts/package.sh     (compiles at once; default: every CPU)
#
# Exit status: 0 built and checked; 1 a check failed (each failure is
# named on standard error); other: the build or a tool failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-package
jobs=${JOBS:-$(nproc)}

echo "=== package: $build" >&2
(cd "$root" && cmake --preset package >/dev/null)
cmake --build "$build" -j"$jobs"
rm -f "$build"/*.deb
(cd "$build" && cpack >/dev/null)

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
release=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_RELEASE "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
pelm_deb=$build/pelm_${version}-${release}_${arch}.deb
harness_deb=$build/harness-dev_${version}-${release}_${arch}.deb

failures=0
fail() {
  echo "package check failed: $*" >&2
  failures=$((failures + 1))
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Checks one package: its control fields, the files it must hold, and that
# every entry lies in (or on the way to) one of the places it may use.
#   check_package DEB PACKAGE-NAME "ALLOWED-PREFIX..." EXPECTED-PATH...
check_package() {
  local deb=$1 name=$2 allowed=$3
  shift 3
  if [[ ! -f $deb ]]; then
    fail "$deb was not built"
    return
  fi
  local field
  field=$(dpkg-deb -f "$deb" Package)
  [[ $field == "$name" ]] || fail "$deb: Package is '$field', not '$name'"
  field=$(dpkg-deb -f "$deb" Version)
  [[ $field == "$version-$release" ]] || fail "$deb: Version is '$field', not '$version-$release'"

  # Entries as absolute paths, directories ending in /.
  dpkg-deb --contents "$deb" | awk '{ sub(/^\./, "", $6); print $6 }' >"$scratch/$name.list"
  echo "--- $name: $(grep -vc '/$' "$scratch/$name.list") files" >&2
  local path
  for path in "$@"; do
    grep -qxF "$path" "$scratch/$name.list" || fail "$name does not hold $path"
  done
  local entry prefix ok
  while IFS= read -r entry; do
    ok=0
    for prefix in $allowed; do
      # An allowed file, inside an allowed directory, or a directory on the
      # way to one.
      if [[ $entry == "$prefix" || ($prefix == */ && $entry == "$prefix"*) ||
        ($entry == */ && $prefix == "$entry"*) ]]; then
        ok=1
        break
      fi
    done
    ((ok)) || fail "$name installs $entry, outside the places it may use"
  done <"$scratch/$name.list"
}

check_package "$pelm_deb" pelm \
  "/usr/bin/pelm /usr/share/man/man1/ /usr/share/bash-completion/completions/ /usr/share/doc/pelm/ /usr/share/lintian/overrides/pelm" \
  /usr/bin/pelm \
  /usr/share/man/man1/pelm.1.gz \
  /usr/share/bash-completion/completions/pelm \
  /usr/share/doc/pelm/README.md \
  /usr/share/doc/pelm/copyright \
  /usr/share/doc/pelm/changelog.Debian.gz

check_package "$harness_deb" harness-dev \
  "/usr/lib/$multiarch/ /usr/include/harness/ /usr/share/doc/harness-dev/" \
  "/usr/lib/$multiarch/libharness.a" \
  "/usr/lib/$multiarch/libharness_platform.a" \
  "/usr/lib/$multiarch/libharness_platform_terminal.a" \
  "/usr/lib/$multiarch/libharness_text.a" \
  "/usr/lib/$multiarch/cmake/harness/harnessConfig.cmake" \
  "/usr/lib/$multiarch/cmake/harness/harnessConfigVersion.cmake" \
  "/usr/lib/$multiarch/cmake/harness/harnessTargets.cmake" \
  /usr/include/harness/harness/harness.hpp \
  /usr/include/harness/harness/check.hpp \
  /usr/include/harness/harness/registry.hpp \
  /usr/share/doc/harness-dev/README.md \
  /usr/share/doc/harness-dev/examples/harness_suite/CMakeLists.txt \
  /usr/share/doc/harness-dev/examples/bazel/BUILD.bazel \
  /usr/share/doc/harness-dev/copyright \
  /usr/share/doc/harness-dev/changelog.Debian.gz

# The platform layer's and the text library's headers are the harness's
# internals: not on a suite's include path.
if grep -qE '^/usr/include/harness/(platform|text)/' "$scratch/harness-dev.list" 2>/dev/null; then
  fail "harness-dev installs the headers of its internals"
fi

# harness-dev's package config looks for the terminfo library, so the
# package depends on the package that provides it.
if [[ -f $harness_deb ]] && ! dpkg-deb -f "$harness_deb" Depends | grep -q 'ncurses\|tinfo'; then
  fail "harness-dev does not depend on the terminfo library's package"
fi

# The packaged manual page renders without a warning and the packaged
# completion is valid bash.
if [[ -f $pelm_deb ]]; then
  dpkg-deb -x "$pelm_deb" "$scratch/pelm"
  warnings=$(gzip -dc "$scratch/pelm/usr/share/man/man1/pelm.1.gz" | groff -ww -z -man 2>&1) ||
    fail "the packaged manual page does not render"
  [[ -z $warnings ]] || fail "the packaged manual page renders with warnings: $warnings"
  bash -n "$scratch/pelm/usr/share/bash-completion/completions/pelm" ||
    fail "the packaged bash completion is not valid bash"
  "$scratch/pelm/usr/bin/pelm" --version >/dev/null || fail "the packaged pelm does not run"
fi

# lintian: no errors (warnings are shown, and allowed).
echo "--- lintian" >&2
lintian_status=0
# Its own temporary files (it leaves some in $TMPDIR) go with the scratch folder.
mkdir -p "$scratch/tmp"
TMPDIR=$scratch/tmp lintian --fail-on error "$pelm_deb" "$harness_deb" >"$scratch/lintian" 2>&1 ||
  lintian_status=$?
grep -v '^running with root privileges' "$scratch/lintian" >&2 || true
if ((lintian_status != 0)) || grep -q '^E:' "$scratch/lintian"; then
  fail "lintian reports errors (status $lintian_status)"
fi

if ((failures > 0)); then
  exit 1
fi
echo "packages: $pelm_deb $harness_deb" >&2
