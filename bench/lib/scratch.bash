# Sourced by the benchmark scripts (not a benchmark itself: bench/run runs
# bench/*.sh only). A scratch directory and the processes a script starts,
# both ended when the script ends, however it ends.
#
#   source "$root/bench/lib/scratch.bash"   # sets tmp, started=(), the EXIT trap
#   some_command & started+=("$!")
#   scratch_home                             # HOME and VESK_HOME in the scratch
#                                            # directory, no PELM_SESSION_ID

tmp=$(mktemp -d)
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

# A fresh home for pelm inside the scratch directory.
scratch_home() {
  export HOME=$tmp/home VESK_HOME=$tmp/home/.vesk
  unset PELM_SESSION_ID
  mkdir -p "$HOME"
}
