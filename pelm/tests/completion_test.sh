#!/usr/bin/env bash
# The generated bash completion, run as bash runs it: COMP_WORDS and
# COMP_CWORD set, the completion function called, COMPREPLY compared, in a
# scratch data directory holding two perches, a file, a link to a perch and
# folders whose names pelm refuses as perch ids.
#
# Usage: completion_test.sh COMPLETION_SCRIPT
set -euo pipefail
script=${1:?usage: completion_test.sh COMPLETION_SCRIPT}
bash -n "$script"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export VESK_HOME=$scratch/vesk
mkdir -p "$VESK_HOME/pelmery/alice" "$VESK_HOME/pelmery/bob" "$VESK_HOME/pelmery/.removed-x" \
  "$scratch/elsewhere"
touch "$VESK_HOME/pelmery/notaperch"
ln -s "$scratch/elsewhere" "$VESK_HOME/pelmery/linked"
mkdir -p "$VESK_HOME/pelmery/bad name"
# Names that pelm refuses: device names (in any case, with an extension), a
# trailing dot, a leading dash, a letter outside ASCII, 65 characters.
for name in con NUL.txt Com1 lpt9.x x. -x caf$'\xc3\xa9' "$(printf 'a%.0s' {1..65})"; do
  mkdir -p -- "$VESK_HOME/pelmery/$name"
done
mkdir -p "$VESK_HOME/pelmery/$(printf 'z%.0s' {1..64})" "$VESK_HOME/pelmery/com10" \
  "$VESK_HOME/pelmery/z.b"

# shellcheck disable=SC1090
source "$script"

failures=0
# expect "WORDS..." "EXPECTED REPLY": the last word is the one completed.
expect() {
  local line=$1 want=$2
  read -r -a COMP_WORDS <<<"$line"
  if [[ $line == *" " ]]; then
    COMP_WORDS+=("")
  fi
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  # Bash runs completion functions without errexit; so does this call.
  _pelm 2>"$scratch/stderr" || true
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  got=${got% }
  if [[ $got != "$want" ]]; then
    echo "completing '$line': expected '$want', got '$got'" >&2
    failures=$((failures + 1))
  fi
  if [[ -s $scratch/stderr ]]; then
    echo "completing '$line' printed on stderr: $(cat "$scratch/stderr")" >&2
    failures=$((failures + 1))
  fi
}

expect "pelm st" "stop"
expect "pelm s" "send session-resume setup stop"
expect "pelm --v" "--version"
expect "pelm li" "list live"
expect "pelm live s" "signoff"
expect "pelm live psyche-" "psyche-download psyche-upload"
expect "pelm poll --" "--help --once --setup --worker"
expect "pelm send --d" "--deferred"
expect "pelm list --" "--all --help --json"
long_z=$(printf 'z%.0s' {1..64})
expect "pelm deliver " "alice bob com10 z.b $long_z"
expect "pelm deliver alice " "alice bob com10 z.b $long_z"
expect "pelm stop c" "com10"
expect "pelm stop N" ""
expect "pelm stop x" ""
expect "pelm stop bo" "bob"
expect "pelm remove a" "alice"
expect "pelm remove alice --" "--discard --help"
# No option twice, nothing after the program's --version, and no id after
# stop --all nor --all after an id.
expect "pelm poll alice --once --" "--help --setup --worker"
expect "pelm --version " ""
expect "pelm --help s" ""
expect "pelm stop --all " ""
expect "pelm stop alice --" "--help"
expect "pelm stop --" "--all --help"
# An option's value: a perch id for --from, nothing for -n, and neither
# taken for a positional word.
expect "pelm history alice --from b" "bob"
expect "pelm history alice -n " ""
expect "pelm history -n 5 a" "alice"
expect "pelm history alice -n 5 --" "--from --help"
expect "pelm help st" "stop"
expect "pelm help l" "list live"
expect "pelm deliver alice bob " ""
expect "pelm poll --once a" "alice"
expect "pelm live signoff " "false true"
expect "pelm live signoff true b" "bob"
expect "pelm deliver -- " "alice bob com10 z.b $long_z"
expect "pelm nosuch " ""
expect "pelm session-resume " ""

# No data directory at all, or one that is a link: nothing, and no error.
VESK_HOME=$scratch/none expect "pelm stop " ""
ln -s "$VESK_HOME" "$scratch/vesk-link"
VESK_HOME=$scratch/vesk-link expect "pelm stop " "alice bob com10 z.b $long_z"
mv "$VESK_HOME/pelmery" "$scratch/pelmery-real"
ln -s "$scratch/pelmery-real" "$VESK_HOME/pelmery"
expect "pelm stop " ""

if ((failures > 0)); then
  echo "$failures completion checks failed" >&2
  exit 1
fi
echo "all completion checks passed"
