#!/usr/bin/env bash
# The real window under Xvfb on a damaged database whose photos folder has
# no mark (an office from before it) and takes no writes (a read-only bind
# mount at `media`): the scripted test build answers the start-up failure
# box with the restore, the box after it and the box that says the photo
# waits; the backup's data open with the photo waiting and its copy kept,
# the folder left unmarked, the restore is not offered again, and a close
# request ends the program with exit code 0.
# The mount needs root, in a mount namespace of the test's own: elsewhere
# the test says why and ends with 77 (skipped).
# Usage: window_startup_restore_unmarked.sh <hesto-scripted> <make_startup_fixture> <send_close_request>
set -euo pipefail
self=$(realpath "$0")
. "$(dirname "$self")/window_lib.sh"
export PATH="$PATH:/usr/sbin:/sbin"
need xvfb-run mount umount unshare
own_mount_namespace "a read-only bind mount" "$self" "$@"
scratch
trap unmount_all EXIT
export HESTO_BIN="$1" FIXTURE="$2" HESTO_SEND_CLOSE="$3" XDG_DATA_HOME="$work" WORK="$work"
export HESTO_TEST_STARTUP_ANSWERS="استعادة آخر نسخة احتياطية تلقائية|متابعة|متابعة"
"$FIXTURE" "$work/com.hesto.realestate" damaged >/dev/null 2>&1 || fail "fixture"
data="$work/com.hesto.realestate"
[ ! -e "$data/media/.hesto-photos-folder" ] || fail "the fixture's photos folder is marked"
mount_or_skip "bind mount" mount --bind "$data/media" "$data/media"
mount -o remount,bind,ro "$data/media" || fail "the photos folder could not be made read-only"
in_display '
  data="$XDG_DATA_HOME/com.hesto.realestate"
  log="$data/logs/hesto.log"
  photo=aaaaaaaa-0000-4000-8000-000000000001
  start_window
  until_logged "INFO data opened: schema 4" 600 "the window ended before the data opened"
  grep -q "INFO data opened: schema 4" "$log" || fail "the data did not open after the restore: $(tail -n 20 "$log")"
  grep -q "auto-1-day.hestobak put in place" "$log" || fail "the sound backup was not put in place"
  grep -q "WARN start-up restore: photo $photo waits: " "$log" || fail "the cut photo does not wait"
  grep -q "could not be marked (ReadOnlyFilesystem); it holds the office" "$log" ||
    fail "the log does not say the photos folder stays unmarked"
  [ "$(grep -c "start-up diagnosis:" "$log")" -eq 1 ] || fail "the start-up failed again: $(grep diagnosis "$log")"
  cmp -s "$data"/broken-*/photos-waiting/$photo "$data.photo" || fail "the copy of the photo that waits is not kept"
  [ ! -e "$data/media/.hesto-photos-folder" ] || fail "the read-only photos folder was marked"
  request_close "$pid"
  ended "$pid" 10
  [ "$result" != running ] || fail "the window stayed open after a close request"
  [ "$result" -eq 0 ] || fail "the program ended with $result"
  echo "window start-up restore over an unmarked read-only photos folder: ok"
'
