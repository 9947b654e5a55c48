#!/usr/bin/env bash
# The main job: install what is missing, build everything, and run the
# acceptance suite native_pelm against the freshly built pelm.
# Extra arguments go to native_pelm (for example: --test-threads 1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target pelm native_pelm
"$build/bin/native_pelm" "$@"
