#!/usr/bin/env bash
# Black-box test through hesto-testhost: every folder of the office's data is
# guarded wherever it lies, and a refused save changes nothing.
#
# - The photos folder moved to another path with a link left in its place:
#   the program starts and works with it, and a backup, a support file and
#   copies saved into the photos' new place (over another stored photo) are
#   refused. The support file chosen as the link itself is refused and the
#   link stays.
# - Backups through a link to the data folder into folders that do not exist
#   yet are refused without leaving a folder (none that backup_list would
#   show as a backup), and a stale part file beside a refused backup stays.
# - The database moved to another path with a link left in its place (its
#   write-ahead log and index then live beside it there): the program starts
#   and works with it, and a backup, a copy and a support file saved over it
#   in its new place are refused.
# - The database reached through two links, the second a shortcut outside
#   the data folder: a backup, a copy and a support file saved as the
#   shortcut, or as a link of the user's own that leads to it, are refused
#   with each one's plain message, the shortcut stays and the program starts
#   again on its data.
# - The photos, the logs and the backups each reached through a second mount
#   (bind mounts in a mount namespace of the test's own): refused alike, and
#   a new backup directly in the backups is still taken.
# - A link in the data folder to a corner the kernel lists only in part
#   (/proc/1/map_files, refused after its first entries): every save goes on.
#   A link to a file whose full path is longer than the system names: the
#   save cannot tell what it must guard and is refused, and the log names
#   that link and why.
# After each refusal the data folder, links followed, is the same: every
# entry, and every file byte for byte, but for the log, which only grows by
# the refusal's line, and the database's write-ahead log and index (a copy
# writes its audit row before its place is judged; the rows are compared
# through the program). After each part the program starts again and lists
# its data.
set -euo pipefail
source "$(dirname "$0")/start_testhost.sh"

# snapshot: every entry of the data folder with its kind (and a link's
# target), then the sum of every file reached through links, but for the
# three that a refusal may change as said above.
snapshot() {
  (
    cd "$work/data"
    find . -printf '%y %p %l\n' | LC_ALL=C sort
    find -L . -type f ! -path ./logs/hesto.log ! -name 'hesto.sqlite-wal' ! -name 'hesto.sqlite-shm' -print0 |
      LC_ALL=C sort -z | xargs -0 sha256sum
  )
}
# lists_its_data: the running program answers with the office's data: the
# property with its two photos, each photo's bytes, the backup made first.
lists_its_data() {
  local listed
  listed=$(call properties_list '{}')
  expect "$1: the property's photos" "$(jq -c --arg p "$property" '[.media[$p][]? | select(.availability == "ready") | .id] | sort' \
    <<<"$listed")" "$(jq -cn --arg a "$photo_a" --arg b "$photo_b" '[$a, $b] | sort')"
  curl -s -o "$work/served" "$base/media/$photo_a"
  cmp -s "$work/served" "$work/a.png" || fail "$1: photo A is not served as stored"
  curl -s -o "$work/served" "$base/media/$photo_b"
  cmp -s "$work/served" "$work/b.png" || fail "$1: photo B is not served as stored"
  jq -e 'map(.fileName) | index("first.hestobak") != null' <<<"$(call backup_list '{}')" >/dev/null ||
    fail "$1: the first backup is not listed"
}
# refused WHAT OPERATION PAYLOAD PATH: the dialog answers PATH, the answer is
# VALIDATION_ERROR, the data folder is as it was and the program lists it.
# With a fifth argument, the answer's message is that text.
refused() {
  local before answer
  before=$(snapshot)
  cp "$work/data/logs/hesto.log" "$work/log-before"
  dialog "$4"
  answer=$(call "$2" "$3")
  expect "$1" "$(jq -r .code <<<"$answer")" "VALIDATION_ERROR"
  if [ $# -ge 5 ]; then expect "$1: the message" "$(jq -r .message <<<"$answer")" "$5"; fi
  [ "$(snapshot)" == "$before" ] || { diff <(echo "$before") <(snapshot) >&2 || true; fail "$1: the data folder changed"; }
  cmp -s -n "$(stat -c %s "$work/log-before")" "$work/log-before" "$work/data/logs/hesto.log" ||
    fail "$1: the log was not only added to"
  lists_its_data "$1"
}
# starts_again WHAT [PREFIX...]: the program starts on the same data and
# lists it.
starts_again() {
  local what=$1
  shift
  stop_host
  start_host "$work/out-$what" "$work/err-$what" "$@"
  sign_in session_login
  lists_its_data "$what: after a new start"
}

sign_in office_code_create
save_house_with_two_photos
backup_grant
dialog "$work/data/backups/first.hestobak"
expect "a first backup among the backups" "$(call backup_create '{}' | jq -r .fileName)" "first.hestobak"

# The photos move to another disk, and a link takes their place.
stop_host
mkdir -p "$work/disk2" "$work/places"
mv "$work/data/media" "$work/disk2/media"
ln -s "$work/disk2/media" "$work/data/media"
ln -s "$work/data" "$work/places/to-data"
printf 'left by a backup cut off long ago' >"$work/data/old.hestobak.part"
touch -d '3 hours ago' "$work/data/old.hestobak.part"
start_host "$work/out-moved" "$work/err-moved"
sign_in session_login
lists_its_data "with the photos behind a link"

backup_grant
refused "backup over another photo in the photos' place" backup_create '{}' "$work/disk2/media/$photo_b"
refused "copy over another photo in the photos' place" media_export \
  "{\"id\":\"$photo_a\",\"path\":\"$work/disk2/media/$photo_b\"}" "$work/disk2/media/$photo_b"
refused "support file over another photo in the photos' place" diagnostics_export '{}' "$work/disk2/media/$photo_b"
refused "support file over the link to the photos" diagnostics_export '{}' "$work/data/media"
[ -L "$work/data/media" ] || fail "the link to the photos was replaced"
refused "the property's photos into the photos' place" media_export_photos \
  "{\"id\":\"$property\",\"path\":\"$work/disk2/media\"}" "$work/disk2/media"
backup_grant
refused "backup into new folders in the data folder" backup_create '{}' \
  "$work/places/to-data/newsub/deeper/x.hestobak"
backup_grant
refused "backup into a new folder named as a backup" backup_create '{}' \
  "$work/places/to-data/backups/y.hestobak/x.hestobak"
backup_grant
refused "backup through a folder it makes, then \"..\" and a link" backup_create '{}' \
  "$work/places/not-yet/../to-data/x.hestobak"
[ ! -e "$work/places/not-yet" ] || fail "the refused backup left the folder it made"
backup_grant
refused "backup beside a stale part file in the data folder" backup_create '{}' "$work/data/x.hestobak"
starts_again "behind-a-link"

# The database moves to another disk, and a link takes its place.
stop_host
mkdir -p "$work/disk2/db"
for name in hesto.sqlite hesto.sqlite-wal hesto.sqlite-shm; do
  if [ -e "$work/data/$name" ]; then mv "$work/data/$name" "$work/disk2/db/$name"; fi
done
ln -s "$work/disk2/db/hesto.sqlite" "$work/data/hesto.sqlite"
start_host "$work/out-database" "$work/err-database"
sign_in session_login
lists_its_data "with the database behind a link"
[ -f "$work/disk2/db/hesto.sqlite-wal" ] && [ ! -e "$work/data/hesto.sqlite-wal" ] ||
  fail "the database's write-ahead log is not kept beside it in its new place"
backup_grant
refused "backup over the database in its new place" backup_create '{}' "$work/disk2/db/hesto.sqlite"
refused "copy over the database in its new place" media_export \
  "{\"id\":\"$photo_a\",\"path\":\"$work/disk2/db/hesto.sqlite\"}" "$work/disk2/db/hesto.sqlite"
refused "support file over the database in its new place" diagnostics_export '{}' "$work/disk2/db/hesto.sqlite"
backup_grant
refused "backup beside the database in its new place" backup_create '{}' "$work/disk2/db/x.hestobak"
starts_again "after-database-behind-a-link"

# The database reached through two links: the second is a shortcut outside
# the data folder, and replacing it cuts the office off from its database.
stop_host
mkdir -p "$work/home"
ln -s "$work/disk2/db/hesto.sqlite" "$work/home/db-shortcut"
ln -sfn "$work/home/db-shortcut" "$work/data/hesto.sqlite"
ln -s "$work/home/db-shortcut" "$work/home/mine"
start_host "$work/out-two-links" "$work/err-two-links"
sign_in session_login
lists_its_data "with the database behind two links"
backup_message="لا يمكن حفظ النسخة الاحتياطية فوق ملف من ملفات البرنامج. اختر مكاناً آخر خارج مجلد بيانات HESTO أو اسماً جديداً."
copy_message="تعذر الحفظ في المكان المختار؛ اختر مكاناً آخر."
support_message="لا يمكن حفظ ملف الدعم داخل مجلد بيانات HESTO. اختر مكاناً آخر خارج مجلد البيانات."
backup_grant
refused "backup as the shortcut" backup_create '{}' "$work/home/db-shortcut" "$backup_message"
refused "copy as the shortcut" media_export "{\"id\":\"$photo_a\",\"path\":\"$work/home/db-shortcut\"}" \
  "$work/home/db-shortcut" "$copy_message"
refused "support file as the shortcut" diagnostics_export '{}' "$work/home/db-shortcut" "$support_message"
refused "support file as a link that leads to the shortcut" diagnostics_export '{}' "$work/home/mine" "$support_message"
[ "$(readlink "$work/home/db-shortcut")" == "$work/disk2/db/hesto.sqlite" ] || fail "the shortcut was replaced"
[ "$(readlink "$work/home/mine")" == "$work/home/db-shortcut" ] || fail "the user's own link was replaced"
dialog "$work/home/support.zip"
expect "a support file beside the shortcut" "$(call diagnostics_export '{}' | jq -r .saved)" "true"
starts_again "after-database-behind-two-links"

# The photos, the logs and the backups each through a second mount. The mount
# namespace needs root, or a user namespace where this user is root.
mkdir -p "$work/mnt-media" "$work/mnt-logs" "$work/mnt-backups"
binds=(bash -c 'mount --bind "$1" "$2" && mount --bind "$3" "$4" && mount --bind "$5" "$6" && shift 6 && exec "$@"'
  bind "$work/disk2/media" "$work/mnt-media" "$work/data/logs" "$work/mnt-logs"
  "$work/data/backups" "$work/mnt-backups")
if namespace=$(mount_namespace); then
  # shellcheck disable=SC2086 # the command's words
  starts_again "second-mounts" $namespace "${binds[@]}"
  backup_grant
  refused "backup over a photo through a second mount" backup_create '{}' "$work/mnt-media/$photo_b"
  refused "copy over the log through a second mount" media_export \
    "{\"id\":\"$photo_a\",\"path\":\"$work/mnt-logs/hesto.log\"}" "$work/mnt-logs/hesto.log"
  refused "support file over a backup through a second mount" diagnostics_export '{}' \
    "$work/mnt-backups/first.hestobak"
  refused "the property's photos through a second mount" media_export_photos \
    "{\"id\":\"$property\",\"path\":\"$work/mnt-media\"}" "$work/mnt-media"
  backup_grant
  dialog "$work/mnt-backups/second.hestobak"
  expect "a new backup directly in the backups, through their second mount" \
    "$(call backup_create '{}' | jq -r .fileName)" "second.hestobak"
  [ -f "$work/data/backups/second.hestobak" ] || fail "the backup through the second mount is not among the backups"
  starts_again "after-second-mounts"
else
  no_mount_namespace "the second mounts" $?
fi

# A link to a corner the kernel lists only in part: /proc/1/map_files gives
# its first entries, then refuses the rest to all but its process's owner
# with the right to trace it. The walk passes over what it cannot read.
mkdir -p "$work/saved"
ln -s /proc/1/map_files "$work/data/kernel-corner"
backup_grant
dialog "$work/saved/with-corner.hestobak"
expect "a backup with the kernel's corner linked" "$(call backup_create '{}' | jq -r .fileName)" "with-corner.hestobak"
dialog "$work/saved/support.zip"
expect "a support file with the kernel's corner linked" "$(call diagnostics_export '{}' | jq -r .saved)" "true"
dialog "$work/saved/photo.png"
expect "a copy with the kernel's corner linked" \
  "$(call media_export "{\"id\":\"$photo_a\",\"path\":\"$work/saved/photo.png\"}" | jq -r .saved)" "true"
dialog "$work/saved"
expect "the property's photos with the kernel's corner linked" \
  "$(call media_export_photos "{\"id\":\"$property\",\"path\":\"$work/saved\"}" | jq -r .saved)" "2"
rm "$work/data/kernel-corner"

# A link to a file whose full path is longer than a path may be (4096 bytes):
# reached through two relative links of ten long names each, the system
# opens it but cannot name where it is. What the save must guard cannot be
# told: it is refused, and the log names the link and why.
python3 - "$work/far" <<'PY'
import os, sys
os.makedirs(sys.argv[1])
os.chdir(sys.argv[1])
ten = "/".join(["d" * 200] * 10)
os.symlink(ten, "hop")
os.makedirs(ten)
os.chdir(ten)  # each step a path of its own, short enough
os.symlink(ten, "hop")
os.makedirs(ten + "/" + "d" * 200)
open(ten + "/" + "d" * 200 + "/deep", "w").write("far")
PY
ln -s "$work/far/hop/hop/$(printf 'd%.0s' $(seq 200))/deep" "$work/data/far-away"
cat "$work/data/far-away" >/dev/null || fail "the far file cannot be reached through its link"
dialog "$work/saved/support-2.zip"
answer=$(call diagnostics_export '{}')
expect "a support file with a link to a place that cannot be named" "$(jq -r .code <<<"$answer")" "STORAGE_ERROR"
grep -F "office folders not gathered: the walk stopped at $work/data/far-away (InvalidInput: File name too long)," \
  "$work/data/logs/hesto.log" | grep -qF ", reached through the link $work/data/far-away in $work/data" ||
  fail "the log does not name the link the walk stopped at: $(grep -F 'office folders' "$work/data/logs/hesto.log")"
[ ! -e "$work/saved/support-2.zip" ] || fail "the refused support file was written"
rm "$work/data/far-away"
dialog "$work/saved/support-3.zip"
expect "a support file once the link is moved out" "$(call diagnostics_export '{}' | jq -r .saved)" "true"
passed "office folders guard test passed"
