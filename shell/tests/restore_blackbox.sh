#!/usr/bin/env bash
# Black-box test of a restore through hesto-testhost: a backup written, the
# office changed, then the backup restored through the open dialog (the test
# host's dialog queue answers it). Afterwards the session is locked, the office
# code is the current one, and the data are those of the backup.
set -euo pipefail
source "$(dirname "$0")/start_testhost.sh"

client() {  # client ID -> a client request with that id
  echo "{\"id\":\"$1\",\"name\":\"زبون $1\",\"phone\":\"0770555889$2\",\"type\":\"rent\",\"propertyType\":\"apartment\",\"period\":\"monthly\",\"min\":\"\",\"max\":\"900000\",\"maxArea\":\"\",\"criteria\":{},\"active\":true,\"notes\":\"\"}"
}
ids() { call clients_list '{}' | jq -c '[.[].id] | sort'; }

sign_in office_code_create '{"code":"2468"}' "office code"

# The backup holds one client.
jq -e '.client.id' <<<"$(call client_save "{\"client\":$(client in-backup 1)}")" >/dev/null || fail "first client"
backup_grant
dialog "$work/office.hestobak"
made=$(call backup_create '{}')
expect "backup" "$(jq -c '[.fileName,.clients]' <<<"$made")" '["office.hestobak",1]'

# Since then: another client.
jq -e '.client.id' <<<"$(call client_save "{\"client\":$(client later 2)}")" >/dev/null || fail "second client"
expect "before the restore" "$(ids)" '["in-backup","later"]'

# Without the grant the restore is refused, after its dialog, and nothing changes.
dialog "$work/office.hestobak"
expect "no grant" "$(call backup_restore '{}' | jq -r .code)" "FORBIDDEN"
expect "refused restore changed nothing" "$(ids)" '["in-backup","later"]'

# Through the open dialog.
backup_grant
dialog "$work/office.hestobak"
restored=$(call backup_restore '{}')
expect "restore answer" "$(jq -c '[.fileName,.clients,.mediaFiles,.missingMedia]' <<<"$restored")" \
  '["office.hestobak",1,0,[]]'
expect "answer keys" "$(jq -c 'keys_unsorted' <<<"$restored")" \
  '["bytes","clients","createdAt","deals","fileName","mediaFiles","missingMedia","path","properties"]'

# Locked afterwards; the office code carried over still opens it.
expect "locked" "$(call clients_list '{}' | jq -r .code)" "SESSION_LOCKED"
jq -e '.epoch' <<<"$(call session_login '{"password":"2468"}')" >/dev/null || fail "sign in after the restore"
expect "after the restore" "$(ids)" '["in-backup"]'

# The grant served one restore only.
dialog "$work/office.hestobak"
expect "grant used up" "$(call backup_restore '{}' | jq -r .code)" "FORBIDDEN"

# The previous data are kept as a pre-restore backup; no restore folder or
# journal is left but the finished restore-old folder.
ls "$work/data/backups" | grep -q '^pre-restore-.*\.hestobak$' || fail "no pre-restore backup"
[ ! -e "$work/data/restore.journal" ] || fail "journal left"
! ls "$work/data" | grep -q '^restore-work-' || fail "work folder left"
[ "$(cat "$work/data"/restore-old-*/restore-finished)" == "finished" ] || fail "restore-old folder not marked finished"

# The next start finds the finished restore and removes its folder; the data
# stay those of the backup.
stop_host
start_host "$work/out2" "$work/err2"
sign_in session_login '{"password":"2468"}' "sign in after the restart"
expect "after the restart" "$(ids)" '["in-backup"]'
! ls "$work/data" | grep -q '^restore-old-' || fail "finished restore-old folder not removed at start-up"

# The photos on a second disk reached by a link: the restore leaves the
# link in place and puts the backup's photos behind it.
mkdir -p "$work/second-disk"
stop_host
mv "$work/data/media" "$work/second-disk/media"
ln -s "$work/second-disk/media" "$work/data/media"
start_host "$work/out-media" "$work/err-media"
sign_in session_login '{"password":"2468"}' "sign in with media on the second disk"
jq -e '.client.id' <<<"$(call client_save "{\"client\":$(client "after-media" 3)}")" >/dev/null \
  || fail "client with media on the second disk"
backup_grant
dialog "$work/office.hestobak"
saved "restore with media on the second disk" "$(call backup_restore '{}')"
[ -L "$work/data/media" ] || fail "media: the link was replaced"
sign_in session_login '{"password":"2468"}' "sign in after the restore with media on the second disk"
expect "after the restore with media on the second disk" "$(ids)" '["in-backup"]'
stop_host
rm "$work/data/media"
mv "$work/second-disk/media" "$work/data/media"
start_host "$work/out-back" "$work/err-back"
sign_in session_login '{"password":"2468"}' "sign in with media back in the data folder"

# The database on a second disk reached by a link: a restore would put the
# restored database in the link's place and leave the office's data on the
# other disk, so it is refused before anything changes.
name=hesto.sqlite
before_pre_restore=$(ls "$work/data/backups" | grep -c '^pre-restore-' || true)
stop_host
mv "$work/data/$name" "$work/second-disk/$name"
ln -s "$work/second-disk/$name" "$work/data/$name"
start_host "$work/out-$name" "$work/err-$name"
sign_in session_login '{"password":"2468"}' "sign in with $name on the second disk"
jq -e '.client.id' <<<"$(call client_save "{\"client\":$(client "after-$name" 3)}")" >/dev/null \
  || fail "client with $name on the second disk"
backup_grant
dialog "$work/office.hestobak"
refused=$(call backup_restore '{}')
expect "restore with $name on the second disk" "$(jq -r .code <<<"$refused")" "RESTORE_LINKED_DATA"
[ -L "$work/data/$name" ] || fail "$name: the link was replaced"
grep -qF "WARN restore refused: $name in the data folder is a link to $work/second-disk/$name" \
  "$work/data/logs/hesto.log" || fail "$name: the refusal is not logged"
jq -e 'map(.id) | index("after-'"$name"'")' <<<"$(call clients_list '{}')" >/dev/null \
  || fail "$name: the data changed"
! ls "$work/data" | grep -q '^restore-' || fail "$name: a restore folder was made"
[ "$(ls "$work/data/backups" | grep -c '^pre-restore-')" -eq "$before_pre_restore" ] ||
  fail "$name: a pre-restore backup was taken"
echo "restore black-box test passed"
