#!/usr/bin/env bash
# Black-box test through hesto-testhost, as an ordinary user: a folder of
# the office's data that cannot be listed makes every save to a place the
# user chose refuse, for a link in it may lead to office data kept
# elsewhere.
#
# The photos' folder at mode 0311 (enterable, not listable) holds a photo
# that is a link to a file on a second disk. A copy of the photo, the
# support file and a backup saved over that file are refused, the photo
# stays byte for byte, and the log names the folder. Listable again, the
# same saves are refused as saves over office data, and a save beside it
# goes through.
#
# As root the host runs as nobody (mode 0311 stops no listing for root).
set -euo pipefail
host_bin="$1"
source "$(dirname "$0")/testhost_lib.sh"
scratch

mkdir -p "$work/data" "$work/disk2" "$work/out"
ordinary_user
make_own "$work/data" "$work/disk2" "$work/out"

start_host "$work/out-1" "$work/err-1" "${runner[@]}"
sign_in office_code_create
python3 -c "import sys; sys.stdout.buffer.write(b'\x89PNG\r\n\x1a\n' + b'A' * 992)" >"$work/a.png"
chmod 644 "$work/a.png"
photo=$(jq -r .id <<<"$(upload "$work/a.png" image/png public)")
[ -n "$photo" ] && [ "$photo" != null ] || fail "the photo was not stored"
[ -f "$work/data/media/$photo" ] || fail "the photo is not in the data folder"
stop_host

# The photo on a second disk behind a link, its folder not listable.
as_user mv "$work/data/media/$photo" "$work/disk2/$photo"
as_user ln -s "$work/disk2/$photo" "$work/data/media/$photo"
chmod 0311 "$work/data/media"
if as_user ls "$work/data/media" >/dev/null 2>&1; then fail "the photos' folder can still be listed"; fi

start_host "$work/out-2" "$work/err-2" "${runner[@]}"
sign_in session_login
over="$work/disk2/$photo"
saves() {  # saves WANT: the three saves over the photo's file answer WANT
  expect "a copy over the photo ($2)" \
    "$(code_of "$(save c media_export "{\"id\":\"$photo\",\"path\":\"$over\"}" "$over")")" "$1"
  expect "the support file over the photo ($2)" "$(code_of "$(save s diagnostics_export '{}' "$over")")" "$1"
  expect "a backup over the photo ($2)" "$(code_of "$(save b backup_create '{}' "$over")")" "$1"
  cmp -s "$over" "$work/a.png" || fail "the photo was replaced ($2)"
}
saves STORAGE_ERROR "the folder not listable"
grep -q "office folders not gathered: the walk stopped at $work/data/media (PermissionDenied" \
  "$work/data/logs/hesto.log" ||
  fail "the log does not name the folder: $(grep 'office folders' "$work/data/logs/hesto.log" || true)"
expect "a save beside it" "$(code_of "$(save s diagnostics_export '{}' "$work/out/support.zip")")" STORAGE_ERROR

chmod 0700 "$work/data/media"
saves VALIDATION_ERROR "the folder listable"
expect "a save beside it" "$(code_of "$(save s diagnostics_export '{}' "$work/out/support.zip")")" saved
expect "a backup beside it" "$(code_of "$(save b backup_create '{}' "$work/out/office.hestobak")")" saved
echo "PASS"
