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

for tool in bindfs mkntfs ntfs-3g unshare jq unzip curl; do
  command -v "$tool" >/dev/null || PATH="$PATH:/usr/sbin:/sbin" command -v "$tool" >/dev/null ||
    fail "$tool is not installed (scripts/deps.sh installs it)"
done
export PATH="$PATH:/usr/sbin:/sbin"

[ -n "${HESTO_TEST_MOUNT_NAMESPACE:-}" ] || [ -c /dev/fuse ] || skip "there is no FUSE device (/dev/fuse) on this machine"
own_mount_namespace "mounting a FUSE file system" "$self" "$@"

scratch
trap unmount_all EXIT

mkdir -p "$work/bindfs-disk" "$work/bindfs" "$work/ntfs"
mount_or_skip "bindfs" bindfs "$work/bindfs-disk" "$work/bindfs"
truncate -s 32M "$work/ntfs.img"
mkntfs -q -F -f "$work/ntfs.img" >/dev/null 2>&1 || fail "mkntfs could not make the NTFS image"
mount_or_skip "ntfs-3g" ntfs-3g "$work/ntfs.img" "$work/ntfs"
# What the mounts really are: FUSE file systems.
for place in bindfs ntfs; do
  type=$(stat -f -c %T "$work/$place")
  [[ "$type" == fuse* ]] || fail "$place: the place is no FUSE mount but $type"
done

start_host "$work/out" "$work/err"
sign_in office_code_create
save_house_with_two_photos

for place in bindfs ntfs; do
  dir="$work/$place/saves"
  mkdir -p "$dir"
  for name in new old; do
    what="$place, $name name"
    if [ "$name" == old ]; then
      for file in old.hestobak old.zip old.png; do echo "an older file" >"$dir/$file"; done
    fi
    three_saves "$what" "$dir" "$name" "$photo_a" "$work/a.png"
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
