#!/bin/sh
# Runs a command with FULL_DISK_FOLDER naming an empty 64 KiB tmpfs that only it sees (a mount
# namespace of its own, gone with the command). Exits 77, "skipped", where no mount namespace
# can be made (not root).
# Usage: on_full_disk.sh <mount point> <command> [arguments...]
set -eu
unshare --mount true 2>/dev/null || { echo "no mount namespace: skipped"; exit 77; }
folder=$1
shift
mkdir -p "$folder"
exec unshare --mount --propagation private sh -c \
  'mount -t tmpfs -o size=64k full-disk "$0" && FULL_DISK_FOLDER="$0" exec "$@"' "$folder" "$@"
