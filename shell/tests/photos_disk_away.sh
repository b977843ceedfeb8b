#!/usr/bin/env bash
# Black-box test through hesto-testhost, run as an ordinary user (as root:
# nobody): an office whose photos live on a disk of their own, on a morning
# when that disk is not there. Three layouts: an ext4 disk image mounted at
# the data folder's `media`; `media` a link to a folder on a second disk (a
# bind mount); a FUSE disk (bindfs) at `media` whose daemon is killed, so
# that `media` answers ENOTCONN.
#
# In each, two photos are stored and a house holds them, a backup of the
# office lies among the automatic backups, and an upload is begun. Then the
# disk goes away while the office runs: a new upload and the finish of the
# one begun are refused with PHOTOS_FOLDER_AWAY, whose message names the
# photos folder, and nothing is written where the disk was (with the ext4
# disk not mounted, a restore is refused the same way). The disk comes back
# and the upload begun finishes, with no step from the user. The disk goes
# away again and the office is started: it waits, with the photos box
# (retry, a new photos folder, close) and no restore offered over its sound
# database. Once the disk is back, the office opens and serves every stored
# photo byte for byte. Last, the ext4 disk is taken as lost for good: after
# the question, the office opens on a new photos folder, the old photos are
# not found, a new one is stored, and a backup's photos are restored into
# the new folder.
#
# The mounts need root, in a mount namespace of the test's own: elsewhere
# the test says why and ends with 77 (skipped). A missing tool fails.
# Usage: photos_disk_away.sh <hesto-testhost>
set -euo pipefail
host_bin="$1"
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
source "$(dirname "$0")/testhost_lib.sh"

export PATH="$PATH:/usr/sbin:/sbin"
need_tools mkfs.ext4 mount umount mountpoint unshare setpriv bindfs jq curl cmp base64 timeout
[ -n "${HESTO_TEST_MOUNT_NAMESPACE:-}" ] || [ -c /dev/fuse ] || skip "there is no FUSE device (/dev/fuse) on this machine"
own_mount_namespace "mounting an ext4 disk image, a bind mount and a FUSE file system" "$self" "$@"

scratch
fuse_pid=""
end_all() {
  if [ -n "$fuse_pid" ]; then kill "$fuse_pid" 2>/dev/null || true; fi
  unmount_all
}
trap end_all EXIT
ordinary_user
mkdir -p "$work/out"
make_own "$work/out"
filler_png "$work/c.png" 2991 C

away_code=PHOTOS_FOLDER_AWAY
new_folder="بدء مجلد صور جديد"
new_folder_confirm="بدء مجلد صور جديد ونسيان صور القرص الغائب"

# The layouts: each sets `data` and puts its disk in place (`back_*`), or
# takes it away (`away_*`).
layout_ext4() {
  data="$work/ext4/data"
  mkdir -p "$data/media"
  make_own "$work/ext4" "$data" "$data/media"
  # the photos disk keeps room for an upload beside its 256 MiB reserve
  truncate -s 384M "$work/ext4.img"
  mkfs.ext4 -q -F "$work/ext4.img" >/dev/null 2>&1 || fail "mkfs.ext4 could not make the image"
  back_ext4
  make_own "$data/media"
}
back_ext4() {
  mount_or_skip "ext4" mount -o loop "$work/ext4.img" "$data/media"
  [ "$(stat -f -c %T "$data/media")" == ext2/ext3 ] || fail "ext4: no ext4 disk at media"
}
away_ext4() { unmount "$data/media"; }
layout_link() {
  data="$work/link/data"
  mkdir -p "$data" "$work/link-store" "$work/link-disk"
  make_own "$work/link" "$data" "$work/link-store"
  back_link
  mkdir "$work/link-disk/photos"
  make_own "$work/link-disk/photos"
  as_user ln -s "$work/link-disk/photos" "$data/media"
}
back_link() { mount_or_skip "bind mount" mount --bind "$work/link-store" "$work/link-disk"; }
away_link() { unmount "$work/link-disk"; }
layout_fuse() {
  data="$work/fuse/data"
  mkdir -p "$data/media" "$work/fuse-store"
  make_own "$work/fuse" "$data" "$data/media" "$work/fuse-store"
  back_fuse
}
# bindfs, its daemon fuse_pid, killed by its own id.
back_fuse() {
  bindfs_mount "$work/fuse-store" "$data/media"
  [[ "$(stat -f -c %T "$data/media")" == fuse* ]] || fail "fuse: no FUSE disk at media"
}
away_fuse() {
  kill -KILL "$fuse_pid"
  wait "$fuse_pid" 2>/dev/null || true
  fuse_pid=""
  local said
  said=$(stat "$data/media" 2>&1) && fail "fuse: media still answers after its daemon ended"
  grep -q "Transport endpoint is not connected" <<<"$said" || fail "fuse: media answers $said"
}
# The dead FUSE mount is taken away before a new daemon mounts the disk.
back_fuse_again() {
  umount -l "$data/media" || fail "fuse: the dead mount could not be taken away"
  local kept=() each
  for each in "${mounted[@]}"; do [ "$each" == "$data/media" ] || kept+=("$each"); done
  mounted=("${kept[@]}")
  back_fuse
}

# refused WHAT ANSWER: PHOTOS_FOLDER_AWAY, naming the photos folder.
refused() {
  expect "$1: the code" "$(jq -r .code <<<"$2")" "$away_code"
  grep -qF "$data/media" <<<"$(jq -r .message <<<"$2")" || fail "$1: the refusal does not name the photos folder: $2"
  grep -qF "قرص الصور غير موصول" <<<"$(jq -r .message <<<"$2")" || fail "$1: the refusal does not say why: $2"
}
# nothing_written WHAT: nothing lies where the disk was.
nothing_written() {
  case $layout in
    ext4) expect "$1: what the empty mount point holds" "$(ls -A "$data/media")" "" ;;
    link) [ -L "$data/media" ] && [ ! -e "$data/media" ] || fail "$1: media is no longer a link that leads nowhere" ;;
    fuse) ! stat "$data/media" >/dev/null 2>&1 || fail "$1: media answers again" ;;
  esac
}
# log_from: the number of lines the log holds now; new_log N: what came after.
log_from() { if [ -f "$data/logs/hesto.log" ]; then wc -l <"$data/logs/hesto.log"; else echo 0; fi; }
new_log() { tail -n "+$(($1 + 1))" "$data/logs/hesto.log"; }
# start_away WHAT: a start while the disk is away: the office waits with the
# photos box and no restore offered; the host, closed from the box, ends 1.
start_away() {
  local status=0 from
  from=$(log_from)
  timeout -k 10 60 "${runner[@]}" "$host_bin" --data-dir "$data" --startup-answers "" \
    >"$work/$1.out" 2>"$work/$1.err" || status=$?
  expect "$1: how the start ended" "$status" 1
  grep -qF "HESTO buttons: [إعادة المحاولة][$new_folder][إغلاق]" "$work/$1.err" ||
    fail "$1: not the photos box: $(cat "$work/$1.err")"
  grep -qF "قرص الصور غير موصول" "$work/$1.err" || fail "$1: the box does not say the disk is away"
  grep -qF "$data/media" "$work/$1.err" || fail "$1: the box does not name the photos folder"
  grep -qF "استعادة" "$work/$1.err" && fail "$1: a restore is offered: $(cat "$work/$1.err")"
  new_log "$from" >"$work/$1.log"
  grep -qF "WARN start-up diagnosis: PhotosAway, restore offered: false" "$work/$1.log" ||
    fail "$1: the diagnosis: $(grep diagnosis "$work/$1.log" || cat "$work/$1.log")"
  grep -qF "ERROR photos folder: $data/media is not the office's photos folder (" "$work/$1.log" ||
    fail "$1: the log does not say where and why: $(cat "$work/$1.log")"
  nothing_written "$1"
}

for layout in ext4 link fuse; do
  "layout_$layout"
  host_data=$data
  start_host "$work/$layout-1.out" "$work/$layout-1.err" "${runner[@]}"
  sign_in office_code_create "" "$layout: a new office"
  save_house_with_two_photos
  if [ "$layout" == ext4 ]; then ext4_photo_a=$photo_a ext4_photo_b=$photo_b; fi
  # A backup of these sound data among the automatic ones: a restore would
  # be offered if the start-up took the away disk for damaged data.
  backup_grant
  dialog "$work/out/$layout.hestobak"
  saved "$layout: a backup" "$(call backup_create '{}')"
  mkdir -p "$data/backups"
  cp "$work/out/$layout.hestobak" "$data/backups/auto-20260101-090000.hestobak"
  make_own "$data/backups" "$data/backups/auto-20260101-090000.hestobak"
  # An upload begun while the disk is there.
  open=$(jq -r .id <<<"$(call media_begin '{"name":"c.png","mime":"image/png","role":"public"}')")
  [ -n "$open" ] && [ "$open" != null ] || fail "$layout: no upload begun"
  expect "$layout: the chunk" "$(jq -r .written <<<"$(call media_chunk \
    "{\"id\":\"$open\",\"offset\":0,\"data\":\"$(base64 -w0 "$work/c.png")\"}")")" "$(stat -c %s "$work/c.png")"

  "away_$layout"
  refused "$layout: a new upload" "$(call media_begin '{"name":"c.png","mime":"image/png","role":"public"}')"
  refused "$layout: the upload begun before" "$(call media_finish "{\"id\":\"$open\"}")"
  if [ "$layout" == ext4 ]; then
    backup_grant
    dialog "$work/out/$layout.hestobak"
    refused "ext4: a restore" "$(call backup_restore '{}')"
    set -- "$data"/backups/pre-restore-* "$data"/restore-*
    for each in "$@"; do [ ! -e "$each" ] || fail "ext4: the refused restore changed something ($each)"; done
  fi
  nothing_written "$layout, while it runs"

  if [ "$layout" == fuse ]; then back_fuse_again; else "back_$layout"; fi
  finished=$(call media_finish "{\"id\":\"$open\"}")
  expect "$layout: the upload finished once the disk is back" "$(jq -r .availability <<<"$finished")" ready
  served "$layout, back while it runs" "$open" "$work/c.png"

  "away_$layout"
  stop_host
  pid=""
  start_away "$layout: a start while the disk is away"
  if [ "$layout" == fuse ]; then back_fuse_again; else "back_$layout"; fi
  start_host "$work/$layout-2.out" "$work/$layout-2.err" "${runner[@]}"
  sign_in session_login
  served "$layout, opened once the disk is back" "$photo_a" "$work/a.png"
  served "$layout, opened once the disk is back" "$photo_b" "$work/b.png"
  served "$layout, opened once the disk is back" "$open" "$work/c.png"
  stop_host
  pid=""
done

# The ext4 disk lost for good: after the question, a new photos folder.
layout=ext4
data="$work/ext4/data"
host_data=$data
away_ext4
start_away "ext4: the disk lost"
from=$(log_from)
start_answering lost "$new_folder|$new_folder_confirm" "ext4, lost"
grep -qF "لن يجد البرنامج الصور المحفوظة على قرص الصور الغائب" "$work/lost.err" ||
  fail "ext4, lost: the question does not say the photos will not be found: $(cat "$work/lost.err")"
sign_in session_login
new_log "$from" | grep -qF "WARN photos folder: a new photos folder was started at $data/media" ||
  fail "ext4, lost: the log does not say so"
expect "ext4, lost: an old photo" "$(curl -s -o /dev/null -w '%{http_code}' "$base/media/$ext4_photo_a")" 404
item=$(upload "$work/c.png" image/png public)
expect "ext4, lost: a photo stored in the new folder" "$(jq -r .availability <<<"$item")" ready
served "ext4, lost" "$(jq -r .id <<<"$item")" "$work/c.png"
# The backup's photos restored into the new folder.
backup_grant
dialog "$work/out/ext4.hestobak"
saved "ext4, lost: the backup restored" "$(call backup_restore '{}')"
sign_in session_login
served "ext4, lost, restored" "$ext4_photo_a" "$work/a.png"
served "ext4, lost, restored" "$ext4_photo_b" "$work/b.png"
stop_host
pid=""
passed "photos on a disk that is away, behind a link, on a dead FUSE mount, and lost for good: ok"
