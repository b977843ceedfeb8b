#!/usr/bin/env bash
# The real window under Xvfb on a damaged database: the start-up failure box
# appears with its text and the restore button (a screenshot of the screen is
# taken while it shows), the scripted test build answers it, the newest sound
# automatic backup is put in place (a photo cut short put back whole, while a
# box shows the check of the photos), the data open, and a close request ends
# the program with exit code 0.
# Usage: window_startup_restore.sh <hesto-scripted> <make_startup_fixture> <send_close_request> [screenshot.png]
set -euo pipefail
. "$(dirname "$(realpath "$0")")/window_lib.sh"
need xvfb-run import
scratch
export HESTO_BIN="$1" FIXTURE="$2" HESTO_SEND_CLOSE="$3" SHOT="${4:-$work/shot.png}" XDG_DATA_HOME="$work" WORK="$work"
export HESTO_TEST_STARTUP_ANSWERS="استعادة آخر نسخة احتياطية تلقائية|متابعة"
export HESTO_TEST_STARTUP_ANSWER_DELAY_MS=4000
"$FIXTURE" "$work/com.hesto.realestate" damaged >/dev/null 2>&1 || { echo "FAIL: fixture" >&2; exit 1; }
in_display '
  data="$XDG_DATA_HOME/com.hesto.realestate"
  log="$data/logs/hesto.log"
  start_window
  until_logged "WARN start-up diagnosis: Corrupt, restore offered: true" 200 "the window ended during start-up"
  grep -q "start-up diagnosis: Corrupt" "$log" || fail "no diagnosis line"
  # The box is answered 4 s after it shows: take the picture meanwhile.
  sleep 1.5
  screenshot "$SHOT" || fail "no screenshot"
  until_logged "INFO data opened: schema 4" 300 "the window ended before the data opened"
  grep -q "auto-1-day.hestobak put in place" "$log" || fail "the sound backup was not put in place"
  grep -q "INFO data opened: schema 4" "$log" || fail "the data did not open after the restore"
  ls "$data"/broken-*/hesto.sqlite >/dev/null 2>&1 || fail "the damaged file was not kept aside"
  grep -q "WARN start-up restore: 1 photo(s) checked, 1 damaged replaced from the backup" "$log" ||
    fail "the cut photo was not replaced"
  cmp -s "$data/media/aaaaaaaa-0000-4000-8000-000000000001" "$data.photo" || fail "the photo is not whole"
  request_close "$pid"
  ended "$pid" 10
  [ "$result" != running ] || fail "the window stayed open after a close request"
  [ "$result" -eq 0 ] || fail "the program ended with $result"
  echo "window start-up restore: ok"
'
