#!/usr/bin/env bash
# Black-box test through hesto-testhost: a place chosen in a save dialog never
# reaches the data folder, however its path is written, and a file chosen in
# an open dialog never holds the back end.
#
# - A destination written as a folder that does not exist yet, then "..",
#   then a link to the data folder: the backup, the support file and a photo
#   copy are refused (or find no folder) and hesto.sqlite stays byte for byte.
# - The same data folder reached through a second mount (a bind mount in a
#   mount namespace of the test's own, inside a user namespace of its own
#   for a user who is not root): refused alike. Where this user may make
#   neither, that step alone is skipped and says why.
# - A named pipe chosen for inspection is refused at once, and the back end
#   answers on.
set -euo pipefail
source "$(dirname "$0")/start_testhost.sh"

database_sum() { sha256sum "$work/data/hesto.sqlite" | cut -d' ' -f1; }
# refused WHAT OPERATION PAYLOAD PATH CODE: the dialog answers PATH, the
# answer's code is CODE, and the database has not changed.
refused() {
  local before answer
  before=$(database_sum)
  dialog "$4"
  answer=$(call "$2" "$3")
  expect "$1" "$(jq -r .code <<<"$answer")" "$5"
  expect "$1: the database" "$(database_sum)" "$before"
  head -c 16 "$work/data/hesto.sqlite" | grep -q 'SQLite format 3' || fail "$1: hesto.sqlite is no database any more"
}

sign_in office_code_create
python3 -c "import sys; sys.stdout.buffer.write(b'\x89PNG\r\n\x1a\n' + bytes(992))" >"$work/photo.png"
photo=$(jq -r .id <<<"$(upload "$work/photo.png" image/png public)")

mkdir -p "$work/places"
ln -s "$work/data" "$work/places/to-data"
sneaky="$work/places/not-yet/../to-data/hesto.sqlite"

backup_grant
refused "backup through a missing folder and a link" backup_create '{}' "$sneaky" VALIDATION_ERROR
[ ! -e "$work/places/not-yet" ] || fail "the refused backup left the folder it made"
backup_grant
refused "backup through a link" backup_create '{}' "$work/places/to-data/hesto.sqlite" VALIDATION_ERROR
refused "support file through a missing folder and a link" diagnostics_export '{}' \
  "$work/places/again-not-yet/../to-data/hesto.sqlite" FILE_MISSING
[ ! -e "$work/places/again-not-yet" ] || fail "a folder was made for the support file"
refused "support file through a link" diagnostics_export '{}' "$work/places/to-data/hesto.sqlite" VALIDATION_ERROR
refused "copy through a missing folder and a link" media_export "{\"id\":\"$photo\",\"path\":\"$sneaky\"}" \
  "$sneaky" VALIDATION_ERROR
refused "copy through a link" media_export "{\"id\":\"$photo\",\"path\":\"$work/places/to-data/hesto.sqlite\"}" \
  "$work/places/to-data/hesto.sqlite" VALIDATION_ERROR

# A named pipe chosen for inspection: refused at once, nothing waits on it.
mkfifo "$work/places/pipe.hestobak"
backup_grant
refused "inspecting a named pipe" backup_inspect '{}' "$work/places/pipe.hestobak" BACKUP_UNREADABLE
expect "the back end answers on" "$(call backup_list '{}' | jq -r 'type')" "array"

# The same data folder through a second mount: a fresh host on the same data
# in a mount namespace where the folder is also bound at $work/mnt.
stop_host
mkdir -p "$work/mnt"
if namespace=$(mount_namespace); then
  start_host "$work/out2" "$work/err2" \
    $namespace bash -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' bind "$work/data" "$work/mnt"
  sign_in session_login
  backup_grant
  refused "backup into the second mount" backup_create '{}' "$work/mnt/hesto.sqlite" VALIDATION_ERROR
  refused "support file into the second mount" diagnostics_export '{}' "$work/mnt/hesto.sqlite" VALIDATION_ERROR
  refused "copy into the second mount" media_export "{\"id\":\"$photo\",\"path\":\"$work/mnt/hesto.sqlite\"}" \
    "$work/mnt/hesto.sqlite" VALIDATION_ERROR
else
  no_mount_namespace "the second mount" $?
  start_host "$work/out2" "$work/err2"
  sign_in session_login
fi
# The office goes on, and a backup elsewhere is written.
backup_grant
dialog "$work/places/office.hestobak"
expect "a backup elsewhere" "$(call backup_create '{}' | jq -r .fileName)" "office.hestobak"
passed "data folder guard test passed"
