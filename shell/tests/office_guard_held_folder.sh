#!/usr/bin/env bash
# Black-box test through hesto-testhost: a save judges the folder it writes
# in as it holds it open, and writes only there.
#
# - The data folder lies under ~/.local/share, a link to a second disk, and
#   the photos under ~/Pictures, another such link (the data folder's
#   "media" leads to ~/Pictures/hesto-media): a support file and a photo
#   copy saved as either link are refused, the links stay and the program
#   starts again on its data. A name beside them saves.
# - The database reached through a chain of links whose links lie at the
#   part names of a backup and of a support file ("b.hestobak.part",
#   "b.zip.part"): both save, at other part names, and the chain stays.
# - Names of 251 to 255 bytes save, as a support file and as a backup.
# - A folder chosen for saves swapped again and again with a link to the
#   data folder by another process (renameat2 RENAME_EXCHANGE in a loop)
#   while support files, backups and copies are saved into it: the database
#   stays a database, no part file is left in the data folder, and the
#   program starts again on its data.
# - A backup into folders it makes, the chosen folder swapped again and again
#   with a link to the data folder and to its backups folder: no folder is
#   made in either, and the list of backups names files only.
set -euo pipefail
source "$(dirname "$0")/start_testhost.sh"

home="$work/home"
disk2="$work/disk2"
data="$home/.local/share/hesto"

# lists_its_data WHAT: the property's photo is served as stored.
lists_its_data() {
  curl -s -o "$work/served" "$base/media/$photo" || fail "$1: the photo cannot be fetched"
  cmp -s "$work/served" "$work/a.png" || fail "$1: the photo is not served as stored"
}
# again WHAT: the program starts on the same data and lists it.
again() {
  stop_host
  start_host "$work/out-$1" "$work/err-$1"
  sign_in session_login
  lists_its_data "$1: after a new start"
  backup_grant
}

# The layout: the data folder and the photos each on the second disk, each
# reached through a folder link in the middle of the way.
stop_host
mkdir -p "$home/.local" "$disk2/share" "$disk2/pics"
mv "$work/data" "$disk2/share/hesto"
ln -s "$disk2/share" "$home/.local/share"
ln -s "$disk2/pics" "$home/Pictures"
mkdir -p "$disk2/pics/hesto-media"
rmdir "$disk2/share/hesto/media" 2>/dev/null || mv "$disk2/share/hesto/media"/* "$disk2/pics/hesto-media"/ 2>/dev/null || true
rm -rf "$disk2/share/hesto/media"
ln -s "$home/Pictures/hesto-media" "$data/media"
# From here the host starts on $data (a path through two links).
host_data="$data"
start_host "$work/out-1" "$work/err-1"
sign_in office_code_create
python3 -c "import sys; sys.stdout.buffer.write(b'\x89PNG\r\n\x1a\n' + b'A' * 992)" >"$work/a.png"
photo=$(jq -r .id <<<"$(upload "$work/a.png" image/png public)")
[ -n "$photo" ] && [ "$photo" != null ] || fail "the photo was not stored"
[ -f "$disk2/pics/hesto-media/$photo" ] || fail "the photo is not on the second disk"
lists_its_data "with the data behind middle links"
backup_grant

for place in "$home/Pictures" "$home/.local/share" "$home/.local/../Pictures"; do
  expect "support file as $place" "$(code_of "$(save s diagnostics_export '{}' "$place")")" VALIDATION_ERROR
  expect "copy as $place" "$(code_of "$(save c media_export "{\"id\":\"$photo\",\"path\":\"$place\"}" "$place")")" \
    VALIDATION_ERROR
done
expect "the photos' link" "$(readlink "$home/Pictures")" "$disk2/pics"
expect "the data folder's link" "$(readlink "$home/.local/share")" "$disk2/share"
expect "support file beside the links" "$(code_of "$(save s diagnostics_export '{}' "$home/support.zip")")" saved
again "middle links"

# The database behind a chain whose links lie at part names.
stop_host
mkdir -p "$disk2/db"
mv "$data/hesto.sqlite" "$disk2/db/hesto.sqlite"
for companion in -wal -shm; do
  if [ -e "$data/hesto.sqlite$companion" ]; then mv "$data/hesto.sqlite$companion" "$disk2/db/"; fi
done
ln -s "$disk2/db/hesto.sqlite" "$home/b.hestobak.part"
ln -s "$home/b.hestobak.part" "$home/b.zip.part"
ln -s "$home/b.zip.part" "$data/hesto.sqlite"
start_host "$work/out-2" "$work/err-2"
sign_in session_login
backup_grant
expect "backup beside a link at its part name" "$(code_of "$(save b backup_create '{}' "$home/b.hestobak")")" saved
expect "support file beside a link at its part name" \
  "$(code_of "$(save s diagnostics_export '{}' "$home/b.zip")")" saved
expect "the chain's first link" "$(readlink "$data/hesto.sqlite")" "$home/b.zip.part"
expect "the chain's link at the support file's part name" "$(readlink "$home/b.zip.part")" "$home/b.hestobak.part"
expect "the chain's link at the backup's part name" "$(readlink "$home/b.hestobak.part")" "$disk2/db/hesto.sqlite"
again "part names"

# Long names.
mkdir -p "$work/long"
for length in 251 255; do
  name=$(printf 'n%.0s' $(seq 1 $((length - 4)))).zip
  expect "support file of $length bytes" "$(code_of "$(save s diagnostics_export '{}' "$work/long/$name")")" saved
  [ -f "$work/long/$name" ] || fail "support file of $length bytes: not there"
  name=$(printf 'n%.0s' $(seq 1 $((length - 9)))).hestobak
  expect "backup of $length bytes" "$(code_of "$(save b backup_create '{}' "$work/long/$name")")" saved
  [ -f "$work/long/$name" ] || fail "backup of $length bytes: not there"
done

# swapping A B: swaps A and B in a loop until `swapped` is called.
swapping() {
  python3 - "$1" "$2" "$work/swapping" <<'PY' &
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
a, b, flag = (p.encode() for p in sys.argv[1:])
open(flag, "w").close()
while os.path.exists(flag):
    libc.renameat2(-100, a, -100, b, 2)  # RENAME_EXCHANGE
PY
  swapper=$!
}
swapped() {
  rm -f "$work/swapping"
  wait "$swapper"
}

# The chosen folder swapped with a link to the data folder, again and again.
mkdir -p "$work/places/chosen"
ln -s "$data" "$work/places/swap"
swapping "$work/places/chosen" "$work/places/swap"
for round in $(seq 1 6); do
  save s diagnostics_export '{}' "$work/places/chosen/hesto.sqlite" >/dev/null
  save b backup_create '{}' "$work/places/chosen/hesto.sqlite" >/dev/null
  save c media_export "{\"id\":\"$photo\",\"path\":\"$work/places/chosen/hesto.sqlite\"}" \
    "$work/places/chosen/hesto.sqlite" >/dev/null
  head -c 16 "$disk2/db/hesto.sqlite" | grep -q 'SQLite format 3' || fail "round $round: the database was replaced"
  ! ls -a "$data" | grep -q 'part' || fail "round $round: a part file in the data folder: $(ls -a "$data")"
done
swapped
[ -L "$data/hesto.sqlite" ] || fail "the database's link was replaced"

# A backup into a folder it makes ("chosen/new-N/x.hestobak"), the chosen
# folder swapped again and again with a link to the data folder, then with
# one to its backups folder: no folder is made in either (a folder named
# as a backup there would be listed as one), and the list of backups names
# files only.
mkdir -p "$data/backups"
ls -a "$data" >"$work/data-before"
ls -a "$data/backups" >"$work/backups-before"
for target in to-data to-backups; do
  mkdir -p "$work/places/$target-chosen"
  case $target in
    to-data) ln -s "$data" "$work/places/$target" ;;
    to-backups) ln -s "$data/backups" "$work/places/$target" ;;
  esac
  swapping "$work/places/$target-chosen" "$work/places/$target"
  for round in $(seq 1 30); do
    save b backup_create '{}' "$work/places/$target-chosen/new-$round.hestobak/x.hestobak" >/dev/null
  done
  swapped
done
diff "$work/data-before" <(ls -a "$data") >/dev/null || fail "the data folder gained: $(ls -a "$data")"
diff "$work/backups-before" <(ls -a "$data/backups") >/dev/null ||
  fail "the backups folder gained: $(ls -a "$data/backups")"
mkdir "$data/backups/folder.hestobak"
listed=$(call backup_list '{}')
jq -e 'type == "array"' <<<"$listed" >/dev/null || fail "backup_list: $listed"
while read -r listed_path; do
  [ -f "$listed_path" ] || fail "the list of backups names no file: $listed_path"
done < <(jq -r '.[].path' <<<"$listed")
rmdir "$data/backups/folder.hestobak"
again "swaps"
echo "PASS"
