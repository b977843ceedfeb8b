#!/usr/bin/env bash
# Black-box test through hesto-testhost, run as an ordinary user (as root:
# nobody): an office whose data or photos sit on a disk of their own, as an
# office gives them one. Each disk is a fresh ext4 image, holding its
# lost+found (root's, mode 0700: the office's user can neither list nor
# enter it).
#
# Three layouts: the disk mounted at the data folder; the disk mounted at
# the data folder's `media` before the first start; the data folder on a
# disk and `media` a link to a folder on a second disk (a tmpfs). In each a
# new office starts, and a manual backup, the support file and a copy of a
# photo save to a folder on another disk, each holding what it should; the
# lost+found and the link stay as they were, and no part file is left. On
# the data folder's disk, the photos' folder at mode 0311 (entered, not
# listed) still refuses every save and the log names it.
#
# The photo is uploaded through the host in every layout, onto whichever
# disk holds `media`.
#
# An ext4 image is mounted only by root, in a mount namespace of the
# test's own: elsewhere the test says why and ends with 77 (skipped). A
# missing tool fails.
# Usage: office_on_own_disk.sh <hesto-testhost>
set -euo pipefail
host_bin="$1"
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
source "$(dirname "$0")/testhost_lib.sh"

export PATH="$PATH:/usr/sbin:/sbin"
need_tools mkfs.ext4 mount umount unshare setpriv jq unzip curl
own_mount_namespace "mounting an ext4 disk image" "$self" "$@"

scratch
trap unmount_all EXIT
ordinary_user
mkdir -p "$work/out"
make_own "$work/out"
filler_png "$work/a.png" 992 A

# disk NAME WHERE: a fresh ext4 image NAME mounted at WHERE (made), its top
# folder the ordinary user's. 512 MiB (sparse): beyond the room an upload
# leaves free.
disk() {
  truncate -s 512M "$work/$1.img"
  mkfs.ext4 -q -F "$work/$1.img" >/dev/null 2>&1 || fail "mkfs.ext4 could not make the image $1"
  mkdir -p "$2"
  mount_or_skip "$1" mount -o loop "$work/$1.img" "$2"
  make_own "$2"
  [ "$(stat -f -c %T "$2")" == ext2/ext3 ] || fail "$1: $2 is no ext4 mount but $(stat -f -c %T "$2")"
}
# shut_lost_found FOLDER: FOLDER holds the disk's lost+found, which the
# ordinary user can neither list nor enter.
shut_lost_found() {
  [ "$(stat -c %U:%a "$1/lost+found")" == root:700 ] || fail "$1/lost+found is not root's at mode 0700"
  if [ ${#runner[@]} -gt 0 ] && as_user ls "$1/lost+found" >/dev/null 2>&1; then
    fail "the ordinary user can list $1/lost+found"
  fi
}

# Each layout: its data folder and the disks it lies on.
layout_data() {
  data="$work/data-disk/data"
  disk data "$data"
  lost_found="$data"
}
layout_media() {
  data="$work/media-disk/data"
  mkdir -p "$data/media"
  make_own "$data" "$data/media"
  disk media "$data/media"
  lost_found="$data/media"
}
layout_link() {
  data="$work/link-disk/data"
  disk link "$data"
  lost_found="$data"
  mkdir -p "$work/link-disk/second"
  mount_or_skip "tmpfs" mount -t tmpfs -o size=512m tmpfs "$work/link-disk/second"
  mkdir -p "$work/link-disk/second/photos"
  make_own "$work/link-disk/second" "$work/link-disk/second/photos"
  as_user ln -s "$work/link-disk/second/photos" "$data/media"
}
for layout in data media link; do
  "layout_$layout"
  host_data=$data
  shut_lost_found "$lost_found"
  start_host "$work/$layout-out-1" "$work/$layout-err-1" "${runner[@]}"
  sign_in office_code_create "" "$layout: a new office"
  photo=$(jq -r .id <<<"$(upload "$work/a.png" image/png public)")
  [ -n "$photo" ] && [ "$photo" != null ] || fail "$layout: the photo was not stored"
  cmp -s "$data/media/$photo" "$work/a.png" || fail "$layout: the stored photo differs from the one uploaded"

  three_saves "$layout" "$work/out" "$layout" "$photo" "$work/a.png"
  shut_lost_found "$lost_found"
  leftovers=$(find "$work/out" -name '*part*')
  [ -z "$leftovers" ] || fail "$layout: part files left behind: $leftovers"
  if [ "$layout" == link ]; then
    [ "$(readlink "$data/media")" == "$work/link-disk/second/photos" ] || fail "link: the link at media was replaced"
    cmp -s "$work/link-disk/second/photos/$photo" "$work/a.png" || fail "link: the photo on the second disk changed"
  fi
  if [ "$layout" == data ]; then
    # The user's own photos' folder that can be entered but not listed
    # still refuses, on this disk as anywhere.
    chmod 0311 "$data/media"
    expect "data: the support file beside a folder not listed" \
      "$(code_of "$(save s diagnostics_export '{}' "$work/out/unlisted.zip")")" STORAGE_ERROR
    grep -q "office folders not gathered: the walk stopped at $data/media (PermissionDenied" "$data/logs/hesto.log" ||
      fail "data: the log does not name the folder: $(grep 'office folders' "$data/logs/hesto.log" || true)"
    [ ! -e "$work/out/unlisted.zip" ] || fail "data: the support file was saved"
    chmod 0700 "$data/media"
  fi
  stop_host
  pid=""
done
passed "an office on a disk of its own, at the data folder, at media and behind a link: ok"
