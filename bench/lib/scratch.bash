# Sourced by the benchmark scripts (not a benchmark itself: bench/run runs
# bench/*.sh only). A scratch directory and the processes a script starts,
# both ended when the script ends, however it ends.
#
#   scratch_parent=/dev/shm                  # optional: where tmp is made
#   source "$root/bench/lib/scratch.bash"   # sets tmp, started=(), the EXIT trap
#   some_command & started+=("$!")
#   scratch_home                             # HOME and VESK_HOME in the scratch
#                                            # directory, no PELM_SESSION_ID
#   trivial_program                          # $tmp/trivial, the floor of a start
#   wait_online "$pelm" N                    # until `pelm list` shows N (5 s)

tmp=$(mktemp -d -p "${scratch_parent:-${TMPDIR:-/tmp}}")
started=()

# Ends each started process by its id (continued first, in case it was
# stopped), collects it, and removes the scratch directory.
end_scratch() {
  local pid
  for pid in "${started[@]}"; do
    kill -CONT "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap end_scratch EXIT

# $tmp/trivial: a static program that does nothing, the floor that a
# program's start is measured against.
trivial_program() {
  printf 'int main(void) { return 0; }\n' >"$tmp/trivial.c"
  cc -O2 -static -o "$tmp/trivial" "$tmp/trivial.c"
}

# Waits up to 5 s until `PELM list` shows N listeners; status 1 if not.
wait_online() {
  local i
  for ((i = 0; i < 500; i++)); do
    [[ $("$1" list 2>/dev/null | wc -l) -eq $2 ]] && return 0
    sleep 0.01
  done
  return 1
}

# A fresh home for pelm inside the scratch directory.
scratch_home() {
  export HOME=$tmp/home VESK_HOME=$tmp/home/.vesk
  unset PELM_SESSION_ID
  mkdir -p "$HOME"
}
