#!/usr/bin/env bash
# Black-box test through hesto-testhost: saves to a place on a file system
# that knows no rename flags, as a USB stick of Windows (NTFS, mounted by
# ntfs-3g), a network share or a FUSE mount without rename2 (bindfs) is.
# Such a file system answers EINVAL to renameat2's RENAME_NOREPLACE and
# RENAME_EXCHANGE.
#
# On a bindfs mount and on an NTFS image mounted by ntfs-3g, each in a
# mount namespace of the test's own: a manual backup, the support file, a
# copy of one photo and all the property's photos are saved under a new
# name and over an older file of the same name (all photos: into an empty
# folder, then again beside the copies made first), each answered saved and
# holding what it should; a link at a chosen name is still refused and
# stays, and no part file is left behind.
#
# Mounting needs root with a FUSE device: where the machine denies that
# (not root, no /dev/fuse, no mount namespace, the mount refused), the test
# says why and ends with 77 (skipped). A missing tool fails.
# Usage: saves_on_fuse_mounts.sh <hesto-testhost>
set -euo pipefail
host_bin="$1"
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
source "$(dirname "$0")/testhost_lib.sh"

skip() {
  echo "SKIPPED: $*"
  exit 77
}
for tool in bindfs mkntfs ntfs-3g unshare jq unzip curl; do
  command -v "$tool" >/dev/null || PATH="$PATH:/usr/sbin:/sbin" command -v "$tool" >/dev/null ||
    fail "$tool is not installed (scripts/deps.sh installs it)"
done
export PATH="$PATH:/usr/sbin:/sbin"

# The test runs again inside a mount namespace of its own, so that its
# mounts are seen by no other process and go with it.
if [ -z "${HESTO_FUSE_TEST_NAMESPACE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "mounting a FUSE file system needs root, and this user is $(id -un)"
  [ -c /dev/fuse ] || skip "there is no FUSE device (/dev/fuse) on this machine"
  if ! said=$(unshare --mount --propagation private true 2>&1); then
    case ${said,,} in
      *"operation not permitted"* | *"permission denied"*) skip "no mount namespace may be made here ($said)" ;;
      *) fail "no mount namespace could be made, and not for want of a privilege: $said" ;;
    esac
  fi
  HESTO_FUSE_TEST_NAMESPACE=1 exec unshare --mount --propagation private "$self" "$@"
fi

scratch
mounted=()
unmount_all() {
  local each
  stop_host_quietly
  for each in "${mounted[@]}"; do umount "$each" 2>/dev/null || umount -l "$each" 2>/dev/null || true; done
  cleanup
}
stop_host_quietly() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
}
trap unmount_all EXIT

# mount_or_skip WHAT COMMAND...: runs the mount COMMAND; a refusal for want
# of a privilege or a device skips the test, any other failure fails it.
mount_or_skip() {
  local what=$1 said
  shift
  if ! said=$("$@" 2>&1); then
    case ${said,,} in
      *"operation not permitted"* | *"permission denied"* | *"fuse device not found"* | *"device not found"* | \
        *"no such device"*) skip "$what: the machine denies the mount ($said)" ;;
      *) fail "$what: the mount failed: $said" ;;
    esac
  fi
}

mkdir -p "$work/bindfs-disk" "$work/bindfs" "$work/ntfs"
mount_or_skip "bindfs" bindfs "$work/bindfs-disk" "$work/bindfs"
mounted+=("$work/bindfs")
truncate -s 32M "$work/ntfs.img"
mkntfs -q -F -f "$work/ntfs.img" >/dev/null 2>&1 || fail "mkntfs could not make the NTFS image"
mount_or_skip "ntfs-3g" ntfs-3g "$work/ntfs.img" "$work/ntfs"
mounted+=("$work/ntfs")
# What the mounts really are: FUSE file systems.
for place in bindfs ntfs; do
  type=$(stat -f -c %T "$work/$place")
  [[ "$type" == fuse* ]] || fail "$place: the place is no FUSE mount but $type"
done

start_host "$work/out" "$work/err"
sign_in office_code_create
save_house_with_two_photos

# saved WHAT ANSWER: the answer is no refusal.
saved() {
  [ "$(jq -r '.code // "saved"' <<<"$2")" == saved ] || fail "$1: $2"
}
# an_archive WHAT FILE ENTRY: FILE is a sound ZIP archive holding ENTRY.
an_archive() {
  unzip -tq "$2" >/dev/null 2>&1 || fail "$1: $2 is no sound archive"
  unzip -Z1 "$2" >"$work/listing" || fail "$1: $2 cannot be listed"
  grep -qx "$3" "$work/listing" || fail "$1: $2 does not hold $3"
}

for place in bindfs ntfs; do
  dir="$work/$place/saves"
  mkdir -p "$dir"
  for name in new old; do
    what="$place, $name name"
    if [ "$name" == old ]; then
      for file in old.hestobak old.zip old.png; do echo "an older file" >"$dir/$file"; done
    fi
    backup_grant
    dialog "$dir/$name.hestobak"
    answer=$(call backup_create '{}')
    saved "$what: the backup" "$answer"
    expect "$what: the backup's name" "$(jq -r .fileName <<<"$answer")" "$name.hestobak"
    an_archive "$what: the backup" "$dir/$name.hestobak" manifest.json

    dialog "$dir/$name.zip"
    saved "$what: the support file" "$(call diagnostics_export '{}')"
    an_archive "$what: the support file" "$dir/$name.zip" diagnostics.json

    dialog "$dir/$name.png"
    saved "$what: the copy of a photo" "$(call media_export "{\"id\":\"$photo_a\",\"path\":\"$dir/$name.png\"}")"
    cmp -s "$dir/$name.png" "$work/a.png" || fail "$what: the copy of a photo is not the photo"
  done

  # All photos: into an empty folder, then again beside the copies.
  mkdir -p "$dir/photos"
  for round in first again; do
    dialog "$dir/photos"
    answer=$(call media_export_photos "{\"id\":\"$property\",\"path\":\"$dir/photos\"}")
    saved "$place, all photos ($round)" "$answer"
    expect "$place, all photos ($round): how many" "$(jq -r .saved <<<"$answer")" 2
  done
  expect "$place, all photos: the files" "$(find "$dir/photos" -type f | wc -l)" 4
  for file in "$dir/photos"/*; do
    cmp -s "$file" "$work/a.png" || cmp -s "$file" "$work/b.png" || fail "$place: $file is neither photo"
  done

  # A link at a chosen name is still refused, and stays.
  echo "kept" >"$work/$place/kept"
  ln -s "$work/$place/kept" "$dir/link.zip"
  dialog "$dir/link.zip"
  answer=$(call diagnostics_export '{}')
  expect "$place: the support file over a link" "$(jq -r .code <<<"$answer")" VALIDATION_ERROR
  [ -L "$dir/link.zip" ] || fail "$place: the link at the chosen name was replaced"
  expect "$place: the linked file" "$(cat "$work/$place/kept")" kept

  leftovers=$(find "$dir" -name '*part*')
  [ -z "$leftovers" ] || fail "$place: part files left behind: $leftovers"
done
echo "PASS"
