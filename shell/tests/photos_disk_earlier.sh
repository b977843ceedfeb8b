#!/usr/bin/env bash
# Black-box test through hesto-testhost, run as an ordinary user (as root:
# nobody): the office's earlier photos disk comes back after a new photos
# folder was started. An ext4 disk image mounted at the data folder's
# `media` holds two stored photos; the disk is not there one morning, and
# after the question a new photos folder starts at the empty mount point,
# where a third photo is stored. Then the earlier disk is mounted at `media`
# again, as a boot does. The start-up box says that this is the office's
# earlier photos disk (not that the disk is not connected) and offers to go
# on with it; once chosen, the office opens and serves the two photos of
# that disk byte for byte. Nothing is lost: with the disk taken away again,
# the new folder beneath the mount point still holds the third photo, is
# told the same way, and once chosen serves it.
#
# The mount needs root, in a mount namespace of the test's own: elsewhere
# the test says why and ends with 77 (skipped). A missing tool fails.
# Usage: photos_disk_earlier.sh <hesto-testhost>
set -euo pipefail
host_bin="$1"
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
source "$(dirname "$0")/testhost_lib.sh"

export PATH="$PATH:/usr/sbin:/sbin"
need_tools mkfs.ext4 mount umount mountpoint unshare setpriv jq curl cmp timeout
own_mount_namespace "mounting an ext4 disk image" "$self" "$@"

scratch
trap unmount_all EXIT
ordinary_user
filler_png "$work/c.png" 2991 C

new_folder="بدء مجلد صور جديد"
new_folder_confirm="بدء مجلد صور جديد ونسيان صور القرص الغائب"
keep="متابعة بمجلد الصور هذا"

data="$work/office/data"
host_data=$data
mkdir -p "$data/media"
make_own "$work/office" "$data" "$data/media"
truncate -s 384M "$work/ext4.img"
mkfs.ext4 -q -F "$work/ext4.img" >/dev/null 2>&1 || fail "mkfs.ext4 could not make the image"
mount_disk() { mount_or_skip "ext4" mount -o loop "$work/ext4.img" "$data/media"; }
mount_disk
make_own "$data/media"

# the_earlier_box WHAT ERR: the box of a folder the office knows.
the_earlier_box() {
  grep -qF "HESTO buttons: [$keep][إعادة المحاولة][إغلاق]" "$2" || fail "$1: not the box of a known folder: $(cat "$2")"
  grep -qF "قرص صور سابق لهذا المكتب" "$2" || fail "$1: the box does not say it is the earlier disk: $(cat "$2")"
  grep -qF "غير موصول" "$2" && fail "$1: the box says the disk is not connected: $(cat "$2")"
  grep -qF "$data/media" "$2" || fail "$1: the box does not name the photos folder"
}

start_host "$work/1.out" "$work/1.err" "${runner[@]}"
sign_in office_code_create "" "a new office"
save_house_with_two_photos
stop_host
pid=""

# The disk is not there: a new photos folder at the empty mount point.
unmount "$data/media"
start_answering lost "$new_folder|$new_folder_confirm"
sign_in session_login
item=$(upload "$work/c.png" image/png public)
photo_c=$(jq -r .id <<<"$item")
expect "a photo stored in the new folder" "$(jq -r .availability <<<"$item")" ready
stop_host
pid=""
cmp -s "$data/media/$photo_c" "$work/c.png" || fail "the new photo is not in the new folder"

# The earlier disk is mounted again, as a boot does.
mount_disk
status=0
timeout -k 10 60 "${runner[@]}" "$host_bin" --data-dir "$data" --startup-answers "" >"$work/back.out" 2>"$work/back.err" ||
  status=$?
expect "the start with the earlier disk back, closed from its box" "$status" 1
the_earlier_box "the earlier disk back" "$work/back.err"
grep -qF "WARN start-up diagnosis: PhotosKnown, restore offered: false" "$data/logs/hesto.log" ||
  fail "the diagnosis: $(grep diagnosis "$data/logs/hesto.log")"
[ ! -e "$data/media/.hesto-photos-folder.tmp" ] || fail "something was written onto the earlier disk"

start_answering kept "$keep"
the_earlier_box "the earlier disk taken" "$work/kept.err"
sign_in session_login
served "the earlier disk taken" "$photo_a" "$work/a.png"
served "the earlier disk taken" "$photo_b" "$work/b.png"
item=$(upload "$work/c.png" image/png public)
photo_d=$(jq -r .id <<<"$item")
expect "a photo stored on the earlier disk" "$(jq -r .availability <<<"$item")" ready
stop_host
pid=""

# Nothing stored since was lost: the new folder, beneath the mount point,
# still holds its photo and is told the same way.
unmount "$data/media"
cmp -s "$data/media/$photo_c" "$work/c.png" || fail "the photo stored in the new folder was lost"
start_answering newer "$keep"
the_earlier_box "the new folder again" "$work/newer.err"
sign_in session_login
served "the new folder again" "$photo_c" "$work/c.png"
stop_host
pid=""
mount_disk
for each in "$photo_a" "$photo_b" "$photo_d"; do
  [ -f "$data/media/$each" ] || fail "a photo of the earlier disk was lost: $each"
done
passed "the earlier photos disk back after a new photos folder: told as such, taken back, nothing lost: ok"
