#!/usr/bin/env bash
# Builds and runs examples/bazel with Debian's Bazel, offline, and checks
# the sharded run: three shards, each case of the suite run in exactly one
# of them, and each shard's test.xml the harness's JUnit document. The
# Bazel server, its output and the stand-in repositories Bazel needs offline
# all live in a temporary folder that is removed at the end (the server is
# shut down first).
#
#   scripts/bazel-example.sh
#
# Exit status: 0 checked; 1 a check failed; other: Bazel failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
# The server's JVM keeps no performance data (it would leave /tmp/hsperfdata_*).
bazel_cmd=(bazel "--bazelrc=$scratch/bazelrc" "--output_user_root=$scratch/root"
  --host_jvm_args=-XX:-UsePerfData)
cleanup() {
  (cd "$root" && "${bazel_cmd[@]}" shutdown) >/dev/null 2>&1 || true
  chmod -R u+w "$scratch" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# Stand-ins for the repositories Bazel 4 would download: rules_cc mapped
# onto the built-in C++ rules, empty coverage tools.
mkdir -p "$scratch/rules_cc/cc" "$scratch/coverage"
touch "$scratch/rules_cc/WORKSPACE" "$scratch/rules_cc/BUILD" "$scratch/coverage/WORKSPACE"
echo 'exports_files(["defs.bzl"])' >"$scratch/rules_cc/cc/BUILD"
for rule in cc_binary cc_library cc_test cc_import cc_proto_library cc_toolchain \
  cc_toolchain_suite objc_library; do
  printf 'def %s(**kw):\n    native.%s(**kw)\n\n' "$rule" "$rule"
done >"$scratch/rules_cc/cc/defs.bzl"
cat >"$scratch/coverage/BUILD" <<'BUILD'
package(default_visibility = ["//visibility:public"])
filegroup(name = "coverage_report_generator", srcs = [])
filegroup(name = "lcov_merger", srcs = [])
BUILD
cat >"$scratch/bazelrc" <<RC
build --override_repository=rules_cc=$scratch/rules_cc
build --override_repository=remote_coverage_tools=$scratch/coverage
build --override_repository=platforms=/usr/share/bazel/tools/platforms
build --override_repository=rules_java=/usr/share/bazel/rules/java
build --symlink_prefix=/ --jobs=4 --local_cpu_resources=4
RC

echo "=== bazel: //examples/bazel:example_suite" >&2
cd "$root"
# Bazel's own output (sandbox notes included) is shown when it fails.
if ! "${bazel_cmd[@]}" test //examples/bazel:example_suite --test_output=errors \
  >"$scratch/bazel.log" 2>&1; then
  cat "$scratch/bazel.log" >&2
  exit 2
fi
grep -E '^//examples|Elapsed time' "$scratch/bazel.log" >&2
testlogs=$("${bazel_cmd[@]}" info bazel-testlogs 2>/dev/null)/examples/bazel/example_suite
bin=$("${bazel_cmd[@]}" info bazel-bin 2>/dev/null)/examples/bazel/example_suite

failures=0
fail() {
  echo "bazel example check failed: $*" >&2
  failures=$((failures + 1))
}

# Every case of the suite, once, across the three shards' JUnit documents.
expected=$("$bin" --list -q | sed 's/: test$//' | sort)
ran=""
for i in 0 1 2; do
  xml=$testlogs/shard_$((i + 1))_of_3/test.xml
  if [[ ! -f $xml ]]; then
    fail "shard $i wrote no $xml"
    continue
  fi
  doc=$(cat "$xml")
  [[ $doc == '<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" package="test" id="0" errors="0" failures="0" '* ]] ||
    fail "shard $i: test.xml is not the harness's JUnit document: $doc"
  [[ $doc == *'<system-out/><system-err/></testsuite></testsuites>' ]] ||
    fail "shard $i: test.xml does not end as the JUnit document does: $doc"
  names=$(grep -o '<testcase classname="[^"]*" name="[^"]*"' "$xml" | sed 's/.* name="\([^"]*\)"/\1/')
  [[ -n $names ]] || fail "shard $i ran no case"
  ran+="$names"$'\n'
done
ran=$(printf '%s' "$ran" | sed '/^$/d' | sort)
[[ $ran == "$expected" ]] || fail "the shards ran"$'\n'"$ran"$'\n'"instead of each case once:"$'\n'"$expected"

if ((failures > 0)); then
  exit 1
fi
echo "bazel example: $(wc -l <<<"$expected") cases, each in one of 3 shards" >&2
