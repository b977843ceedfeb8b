#!/usr/bin/env bash
# Black-box test through hesto-testhost: every backup the program writes is
# one it restores. The office's media folder lives on another path behind a
# link, and its database holds media rows whose id names no file (NULL, and
# text that could name a path), as older or damaged data may. A manual backup
# answers BACKUP_INCOMPLETE. Its restore puts its photo behind the link,
# which stays; with the photos back in the data folder, restoring that very
# file succeeds again, and so does restoring the copy taken before the first
# restore (the restore can be undone); the program then starts again and
# lists its data.
set -euo pipefail
source "$(dirname "$0")/start_testhost.sh"

client='{"id":"in-backup","name":"زبون","phone":"07705558891","type":"rent","propertyType":"apartment","period":"monthly","min":"","max":"900000","maxArea":"","criteria":{},"active":true,"notes":""}'
media_rows() { sqlite3 "$work/data/hesto.sqlite" 'SELECT COUNT(*) FROM media'; }

sign_in office_code_create
jq -e '.client.id' <<<"$(call client_save "{\"client\":$client}")" >/dev/null || fail "client"
stop_host

# media/ on another path behind a link, one stored photo, and three rows
# whose id names no file.
mkdir -p "$work/data/media" "$work/disk2"
mv "$work/data/media" "$work/disk2/media"
ln -s "$work/disk2/media" "$work/data/media"
photo=$(cat /proc/sys/kernel/random/uuid)
printf 'a stored photo' >"$work/disk2/media/$photo"
sum=$(sha256sum "$work/disk2/media/$photo" | cut -d' ' -f1)
row() {
  echo "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at)" \
    "VALUES ($1, NULL, 'public', 'image', 'p.png', 'image/png', 14, '$sum', 0, '$2', '2026-01-01T00:00:00.000Z');"
}
sqlite3 "$work/data/hesto.sqlite" "$(row "'$photo'" attached) $(row NULL attached) $(row "'../hesto.sqlite'" attached) $(row NULL staged)"
expect "media rows planted" "$(media_rows)" 4

start_host "$work/out2" "$work/err2"
sign_in session_login
backup_grant
dialog "$work/office.hestobak"
expect "backup of the odd rows" "$(call backup_create '{}' | jq -r .code)" "BACKUP_INCOMPLETE"
[ -s "$work/office.hestobak" ] || fail "no backup written"

backup_grant
dialog "$work/office.hestobak"
restored=$(call backup_restore '{}')
expect "restore through the link" "$(jq -c '[.code,.fileName,.mediaFiles]' <<<"$restored")" '[null,"office.hestobak",1]'
[ -L "$work/data/media" ] || fail "the link was replaced"
expect "media rows restored through the link" "$(media_rows)" 1
expect "the photo behind the link" "$(cat "$work/disk2/media/$photo")" "a stored photo"
stop_host
rm "$work/data/media"
mv "$work/disk2/media" "$work/data/media"
start_host "$work/out-back" "$work/err-back"
sign_in session_login

backup_grant
dialog "$work/office.hestobak"
restored=$(call backup_restore '{}')
expect "restore of that backup" "$(jq -c '[.code,.fileName,.clients,.mediaFiles]' <<<"$restored")" \
  '[null,"office.hestobak",1,1]'
expect "media rows restored" "$(media_rows)" 1
expect "the photo restored" "$(cat "$work/data/media/$photo")" "a stored photo"

# Undone: the copy of the odd data taken before that restore restores too.
before=$(ls "$work/data/backups" | grep '^pre-restore-.*\.hestobak$' | head -n 1) || fail "no pre-restore backup"
sign_in session_login
backup_grant
dialog "$work/data/backups/$before"
expect "restore of the copy taken before" "$(call backup_restore '{}' | jq -r .fileName)" "$before"

# The program starts again and lists its data.
stop_host
start_host "$work/out3" "$work/err3"
sign_in session_login
expect "clients after the restarts" "$(call clients_list '{}' | jq -c '[.[].id]')" '["in-backup"]'
expect "backups listed" "$(call backup_list '{}' | jq -r 'type')" "array"
expect "the photo after the restarts" "$(cat "$work/data/media/$photo")" "a stored photo"
echo "backup of odd media rows test passed"
