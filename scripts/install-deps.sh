#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks
# need. Idempotent: installs only what is missing. Needs root (or sudo).
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libgtest-dev googletest
  libbenchmark-dev
  nlohmann-json3-dev
  libncurses-dev
  clang-format
  hyperfine
  strace
  valgrind
  groff-base
  lld
  g++-mingw-w64-x86-64 wine wine64
  clang-16 clang-tidy-16 libclang-rt-16-dev libxml2-dev
  dpkg-dev lintian
  bazel-bootstrap bazel-rules-java bazel-platforms
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
echo "installing: ${missing[*]}" >&2
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq </dev/null
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" </dev/null
