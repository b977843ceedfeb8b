#!/usr/bin/env bash
# Black-box test through hesto-testhost, run as an ordinary user (as root:
# nobody): restores of an office whose photos live on a disk of their own.
#
# From the settings, with `media` an ext4 disk image mounted there and with
# `media` a link to a folder on a second disk (a bind mount): the restore
# leaves the disk where it is, serves every photo of the backup byte for
# byte, keeps the photo stored since in its aside folder on the photos disk
# until the next start, and the photos folder's mark and the database's id
# agree; nothing lands under the mount point. Killed at several moments of
# such a restore, the next start finds the office all old or all new, and no
# photo of either is lost. After «بدء مجلد صور جديد» on a new disk, the
# backup's photos are restored onto it.
#
# At start-up, over damaged data: with the photos disk made read-only, the
# office opens on the backup's database and the box after the restore says
# which photos wait and why; once the disk takes writes again the next start
# puts them in. A damaged photo this user may not read and a link at a
# photo's name are moved aside and replaced. A photos disk that leaves part
# way (lazily unmounted) gets nothing more, and nothing lands under its
# mount point.
#
# The mounts need root, in a mount namespace of the test's own: elsewhere
# the test says why and ends with 77 (skipped). A missing tool fails.
# Usage: restore_photos_disk.sh <hesto-testhost>
set -Eeuo pipefail
# A step that fails without a word of its own still says where.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (exit $?)" >&2' ERR
host_bin="$1"
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
source "$(dirname "$0")/testhost_lib.sh"

export PATH="$PATH:/usr/sbin:/sbin"
need_tools mkfs.ext4 mount umount mountpoint unshare setpriv sqlite3 jq curl cmp timeout dd
own_mount_namespace "mounting ext4 disk images and a bind mount" "$self" "$@"

scratch
trap unmount_all EXIT
ordinary_user
mkdir -p "$work/out"
make_own "$work/out"

restore_auto="استعادة آخر نسخة احتياطية تلقائية"
new_folder="بدء مجلد صور جديد"
new_folder_confirm="بدء مجلد صور جديد ونسيان صور القرص الغائب"

# Two photos big enough that a copy between disks takes a moment.
big() { { printf '\x89PNG\r\n\x1a\n'; head -c "$2" /dev/urandom; } >"$work/$1.png"; chmod 644 "$work/$1.png"; }
big d 6000000
big e 6000000
filler_png "$work/c.png" 2991 C

# ext4_image NAME: a fresh ext4 disk image.
ext4_image() {
  truncate -s 384M "$work/$1.img"
  mkfs.ext4 -q -F "$work/$1.img" >/dev/null 2>&1 || fail "mkfs.ext4 could not make $1"
}
layout_ext4() {
  data="$work/ext4/data"
  mkdir -p "$data/media"
  make_own "$work/ext4" "$data" "$data/media"
  ext4_image ext4
  mount_or_skip "ext4" mount -o loop "$work/ext4.img" "$data/media"
  make_own "$data/media"
  [ "$(stat -f -c %T "$data/media")" == ext2/ext3 ] || fail "ext4: no ext4 disk at media"
}
layout_link() {
  data="$work/link/data"
  mkdir -p "$data" "$work/link-store" "$work/link-disk"
  make_own "$work/link" "$data" "$work/link-store"
  mount_or_skip "bind mount" mount --bind "$work/link-store" "$work/link-disk"
  mkdir "$work/link-disk/photos"
  make_own "$work/link-disk/photos"
  as_user ln -s "$work/link-disk/photos" "$data/media"
}
# still_there WHAT: "media" is still the disk of its own.
still_there() {
  case $layout in
    ext4) mountpoint -q "$data/media" || fail "$1: the disk is no longer at media" ;;
    link) [ -L "$data/media" ] || fail "$1: the link was replaced" ;;
  esac
}
# kept WHAT ID FILE: the photo lies whole on the photos disk (at its name or
# in an aside folder) or in the pre-restore backup's photo store.
kept() {
  local each
  for each in "$data/media/$2" "$data"/media/.restore-aside-*/"$2" "$data/backups/media/$2"; do
    if [ -f "$each" ] && cmp -s "$each" "$3"; then return 0; fi
  done
  fail "$1: photo $2 is lost (media: $(ls -A "$data/media" | tr '\n' ' '); store: $(ls -A "$data/backups/media" 2>&1 | tr '\n' ' '); backups: $(ls "$data/backups" | tr '\n' ' '); log: $(grep -E 'restore|interrupted' "$data/logs/hesto.log" | tail -n 12))"
}
# mark_agrees WHAT: the photos folder's mark holds the id the database names.
mark_agrees() {
  local named marked
  named=$(sqlite3 "file:$data/hesto.sqlite?mode=ro" "SELECT value FROM meta WHERE key = 'media.folder_id'")
  marked=$(tr -d '\n' <"$data/media/.hesto-photos-folder")
  [ -n "$named" ] || fail "$1: the database names no photos folder"
  expect "$1: the mark and the database's id" "$marked" "$named"
}
restore_now() {
  backup_grant
  dialog "$2"
  saved "$1" "$(call backup_restore '{}')"
  sign_in session_login "" "$1: sign in after the restore"
}
for layout in ext4 link; do
  "layout_$layout"
  host_data=$data
  start_host "$work/$layout-1.out" "$work/$layout-1.err" "${runner[@]}"
  sign_in office_code_create "" "$layout: a new office"
  save_house_with_two_photos
  photo_d=$(stored_photo "$work/d.png")
  photo_e=$(stored_photo "$work/e.png")
  backup_grant
  dialog "$work/out/$layout.hestobak"
  saved "$layout: the backup" "$(call backup_create '{}')"
  # Stored after the backup: the restore drops it from the office.
  photo_c=$(stored_photo "$work/c.png")
  served "$layout: before the restore" "$photo_c" "$work/c.png"

  restore_now "$layout: the restore" "$work/out/$layout.hestobak"
  still_there "$layout: after the restore"
  for pair in "$photo_a a" "$photo_b b" "$photo_d d" "$photo_e e"; do
    set -- $pair
    served "$layout: restored" "$1" "$work/$2.png"
  done
  not_served "$layout: the photo stored since" "$photo_c"
  set -- "$data"/media/.restore-aside-restore-old-*/"$photo_c"
  [ -f "$1" ] && cmp -s "$1" "$work/c.png" || fail "$layout: the photo stored since is not kept aside"
  mark_agrees "$layout: after the restore"
  grep -qF "restore refused" "$data/logs/hesto.log" && fail "$layout: the restore was refused"
  stop_host
  pid=""
  if [ "$layout" == ext4 ]; then
    umount "$data/media" || fail "ext4: the disk could not be unmounted"
    expect "ext4: what lies under the mount point" "$(ls -A "$data/media")" ""
    mount -o loop "$work/ext4.img" "$data/media" || fail "ext4: the disk could not be mounted again"
  fi
  # The next start takes the aside folder away; the photos stay served.
  start_host "$work/$layout-2.out" "$work/$layout-2.err" "${runner[@]}"
  sign_in session_login "" "$layout: the next start"
  ! ls -A "$data/media" | grep -q '^\.restore-aside-restore-old-' || fail "$layout: the aside folder stays"
  served "$layout: the next start" "$photo_a" "$work/a.png"
  served "$layout: the next start" "$photo_d" "$work/d.png"

  # Killed at several moments of a restore: all old or all new.
  for delay in 0.05 0.1 0.15 0.2 0.3 0.6; do
    add_client "after"
    photo_c=$(stored_photo "$work/c.png")
    backup_grant
    dialog "$work/out/$layout.hestobak"
    # The kill may cut the restore's call off.
    may_fail call backup_restore '{}' >/dev/null &
    caller=$!
    sleep "$delay"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    wait "$caller" 2>/dev/null || true
    pid=""
    still_there "$layout, killed after ${delay}s"
    start_host "$work/$layout-k.out" "$work/$layout-k.err" "${runner[@]}"
    sign_in session_login "" "$layout, killed after ${delay}s: the next start"
    ids=$(client_ids)
    case $ids in
      *'"after"'*)
        served "$layout, killed after ${delay}s, all old" "$photo_c" "$work/c.png"
        echo "$layout, killed after ${delay}s: all old"
        ;;
      *)
        not_served "$layout, killed after ${delay}s, all new" "$photo_c"
        kept "$layout, killed after ${delay}s, all new" "$photo_c" "$work/c.png"
        echo "$layout, killed after ${delay}s: all new"
        ;;
    esac
    for pair in "$photo_a a" "$photo_b b" "$photo_d d" "$photo_e e"; do
      set -- $pair
      served "$layout, killed after ${delay}s" "$1" "$work/$2.png"
    done
    mark_agrees "$layout, killed after ${delay}s"
    # The office as the backup left it, for the next moment.
    restore_now "$layout, killed after ${delay}s: again" "$work/out/$layout.hestobak"
  done
  stop_host
  pid=""
  if [ "$layout" == ext4 ]; then ext4_a=$photo_a ext4_b=$photo_b ext4_d=$photo_d ext4_e=$photo_e; fi
done

# The ext4 disk lost for good: a new disk at media, a new photos folder on
# it after the question, and the backup's photos restored onto it.
layout=ext4
data="$work/ext4/data"
host_data=$data
unmount "$data/media"
ext4_image new
mount_or_skip "ext4" mount -o loop "$work/new.img" "$data/media"
make_own "$data/media"
start_answering new "$new_folder|$new_folder_confirm" "new disk"
sign_in session_login "" "new disk"
not_served "new disk: an old photo" "$ext4_a"
restore_now "new disk: the restore" "$work/out/ext4.hestobak"
still_there "new disk: after the restore"
served "new disk, restored" "$ext4_a" "$work/a.png"
served "new disk, restored" "$ext4_b" "$work/b.png"
served "new disk, restored" "$ext4_d" "$work/d.png"
served "new disk, restored" "$ext4_e" "$work/e.png"
mark_agrees "new disk: after the restore"
stop_host
pid=""

# A start-up restore over damaged data, the photos on the ext4 disk.
# start_restoring WHAT ANSWERS: a start that restores the newest automatic
# backup; it must open.
start_restoring() {
  start_answering "$1" "$2"
  sign_in session_login "" "$1"
}
mkdir -p "$data/backups"
cp "$work/out/ext4.hestobak" "$data/backups/auto-20260101-090000.hestobak"
make_own "$data/backups" "$data/backups/auto-20260101-090000.hestobak"

# The photos disk read-only (as ext4 remounts itself on disk errors), one
# photo cut short: the database goes in place, the photo waits, and the box
# says so; the next start with the disk writable again mends it.
head -c 100 "$work/d.png" >"$data/media/$ext4_d"
damage_database "$data"
mount -o remount,ro "$data/media" || fail "read-only: the disk could not be made read-only"
start_restoring "read-only" "$restore_auto|متابعة|متابعة"
grep -qF "HESTO (info): تمت استعادة النسخة الاحتياطية التلقائية من " "$work/read-only.err" ||
  fail "read-only: the restore did not happen: $(cat "$work/read-only.err")"
grep -qF "لم توضع صورة واحدة من صور النسخة الاحتياطية في مجلد الصور" "$work/read-only.err" ||
  fail "read-only: the box does not say a photo waits: $(cat "$work/read-only.err")"
grep -qF "لا يقبل الكتابة" "$work/read-only.err" || fail "read-only: the box does not say why"
grep -qF "$data/media" "$work/read-only.err" || fail "read-only: the box does not name the photos folder"
grep -qF "WARN start-up restore: photo $ext4_d waits: " "$data/logs/hesto.log" ||
  fail "read-only: the log does not name the photo that waits"
served "read-only: a whole photo" "$ext4_a" "$work/a.png"
stop_host
pid=""
mount -o remount,rw "$data/media" || fail "read-only: the disk could not be made writable again"
start_restoring "writable again" ""
grep -qF "INFO start-up: 1 waiting photo(s) put in place" "$data/logs/hesto.log" ||
  fail "writable again: the waiting photo was not put in place"
served "writable again" "$ext4_d" "$work/d.png"
stop_host
pid=""

# A damaged photo this user may not read, and a link at another's name:
# both are moved aside as they are and replaced from the backup.
printf 'XXXX' | dd of="$data/media/$ext4_d" bs=1 seek=5000 conv=notrunc status=none
chmod 000 "$data/media/$ext4_d"
rm "$data/media/$ext4_e"
as_user ln -s "$work/c.png" "$data/media/$ext4_e"
damage_database "$data"
start_restoring "unreadable and link" "$restore_auto|متابعة"
served "unreadable and link" "$ext4_d" "$work/d.png"
served "unreadable and link" "$ext4_e" "$work/e.png"
grep -qF "photo $ext4_d is damaged (it could not be read)" "$data/logs/hesto.log" ||
  fail "unreadable: the log does not say so: $(grep 'start-up restore' "$data/logs/hesto.log" | tail -n 5)"
grep -qF "photo $ext4_e is damaged (a link lies at its name)" "$data/logs/hesto.log" ||
  fail "link: the log does not say so"
set -- "$data"/media/.restore-aside-broken-*/"$ext4_e"
[ -L "$1" ] || fail "link: the link is not kept aside as a link"
grep -qF "لم توضع" "$work/unreadable and link.err" && fail "unreadable and link: a photo is said to wait"
stop_host
pid=""

# The photos disk leaving part way through a start-up restore (a lazy
# unmount while the backup's photos are copied onto it): the database goes
# in place, nothing more is written, and nothing lands under the mount
# point; the office then waits for its photos disk. Once it is back, the
# next start puts the photos that wait in.
start_host "$work/many.out" "$work/many.err" "${runner[@]}"
sign_in session_login "" "many photos"
many=()
for n in $(seq 1 16); do
  big "m$n" 3000000
  many+=("$(stored_photo "$work/m$n.png")")
done
backup_grant
dialog "$work/out/many.hestobak"
saved "many photos: the backup" "$(call backup_create '{}')"
stop_host
pid=""
rm -f "$data"/backups/auto-*.hestobak
cp "$work/out/many.hestobak" "$data/backups/auto-20260102-090000.hestobak"
make_own "$data/backups/auto-20260102-090000.hestobak"
for id in "${many[@]}"; do rm "$data/media/$id"; done
damage_database "$data"
"${runner[@]}" "$host_bin" --data-dir "$data" --startup-answers "$restore_auto|متابعة|متابعة" \
  >"$work/leaves.out" 2>"$work/leaves.err" &
pid=$!
for _ in $(seq 1 600); do
  grep -qF "جارٍ التحقق من صور النسخة الاحتياطية: 2 من " "$work/leaves.err" && break
  kill -0 "$pid" 2>/dev/null || fail "leaves: the host ended before the photos: $(cat "$work/leaves.err")"
  sleep 0.01
done
umount -l "$data/media" || fail "leaves: the disk could not be taken away"
status=0
timeout 120 tail --pid="$pid" -f /dev/null || fail "leaves: the host did not end"
wait "$pid" || status=$?
pid=""
expect "leaves: how the start ended (the photos disk is away)" "$status" 1
expect "leaves: what lies under the mount point" "$(ls -A "$data/media")" ""
grep -qF "WARN start-up restore: the photos disk left" "$data/logs/hesto.log" ||
  fail "leaves: the log does not say the disk left: $(grep 'start-up restore' "$data/logs/hesto.log" | tail -n 5)"
grep -qF "انقطع قرص الصور أثناء الاسترجاع" "$work/leaves.err" ||
  fail "leaves: the box does not say the disk left: $(cat "$work/leaves.err")"
ls "$data"/broken-*/photos-waiting/ >/dev/null 2>&1 || fail "leaves: the copies of the photos that wait are not kept"
mount -o loop "$work/new.img" "$data/media" || fail "leaves: the disk could not be mounted again"
start_host "$work/back.out" "$work/back.err" "${runner[@]}"
sign_in session_login "" "leaves: the disk back"
for n in $(seq 1 16); do served "leaves: the disk back" "${many[$((n - 1))]}" "$work/m$n.png"; done
grep -qF "waiting photo(s) put in place" "$data/logs/hesto.log" || fail "leaves: the photos that waited were not put in"
stop_host
pid=""
passed "restores with the photos on a disk of their own: ok"
