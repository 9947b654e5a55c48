#!/usr/bin/env bash
# What a power cut leaves, simulated: the store lives on an ext4 image
# mounted through a loop device, and the image file is copied the instant
# pelm reports success (the copy holds what reached the "disk", not what the
# kernel still kept in memory); the copy's journal is replayed (e2fsck) and
# its files counted (debugfs). Figures, plain and under PELM_DURABLE=1:
#   pelm_power_cut_*_sends_lost: of 5 sends to a perch set up just before,
#     how many are missing from the copy (durable target 0)
#   pelm_power_cut_*_repeats: of 20 messages a `poll --once` printed, how
#     many the copy still holds in inbox/ or claimed/, to be printed again
#     (durable target 0: at most the one being printed when the cut comes)
# Needs root (mount) and e2fsprogs; otherwise says why and prints nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
pelm=$build/bin/pelm

if [[ $(id -u) -ne 0 ]]; then
  echo "power_cut: skipped (mounting a loop device needs root)" >&2
  exit 0
fi
for tool in mkfs.ext4 e2fsck debugfs; do
  if ! command -v "$tool" >/dev/null; then
    echo "power_cut: skipped ($tool is not installed)" >&2
    exit 0
  fi
done

tmp=$(mktemp -d)
mnt=$tmp/mnt
finish() {
  mountpoint -q "$mnt" && umount "$mnt"
  rm -rf "$tmp"
}
trap finish EXIT
mkdir -p "$mnt" "$tmp/home"
truncate -s 64M "$tmp/disk.img"
mkfs.ext4 -q -F "$tmp/disk.img"
if ! mount -o loop "$tmp/disk.img" "$mnt" 2>"$tmp/mount.err"; then
  echo "power_cut: skipped (cannot mount a loop device: $(cat "$tmp/mount.err"))" >&2
  exit 0
fi
export HOME=$tmp/home VESK_HOME=$mnt/vesk
unset PELM_SESSION_ID

# Copies the image now, replays its journal, and counts the .msg files in
# the folder PATH (relative to the file system's root) of the copy.
cut_and_count() {
  local copy=$tmp/cut.img
  cp "$tmp/disk.img" "$copy"
  e2fsck -fy "$copy" >/dev/null 2>&1 || true
  local n=0 dir
  for dir in "$@"; do
    n=$((n + $(debugfs -R "ls -l $dir" "$copy" 2>/dev/null | grep -c '\.msg' || true)))
  done
  rm -f "$copy"
  echo "$n"
}

for mode in plain durable; do
  durable=0
  [[ $mode == durable ]] && durable=1
  export PELM_DURABLE=$durable
  id=sent$mode
  "$pelm" setup "$id" 2>/dev/null
  for i in 1 2 3 4 5; do
    echo "message $i" | "$pelm" deliver "$id" bencher 2>/dev/null
  done
  stored=$(cut_and_count "/vesk/pelmery/$id/inbox")
  echo "pelm_power_cut_${mode}_sends_lost: $((5 - stored))"

  id=read$mode
  PELM_DURABLE=0 "$pelm" setup "$id" 2>/dev/null
  for i in $(seq 20); do
    echo "message $i" | PELM_DURABLE=0 "$pelm" deliver "$id" bencher 2>/dev/null
  done
  sync  # the messages are on disk before the hand-over starts
  "$pelm" poll "$id" --once >/dev/null 2>&1
  echo "pelm_power_cut_${mode}_repeats: $(cut_and_count "/vesk/pelmery/$id/inbox" "/vesk/pelmery/$id/claimed")"
done
