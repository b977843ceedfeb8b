#!/usr/bin/env bash
# The real window under Xvfb on a damaged database: the start-up failure box
# appears with its text and the restore button (a screenshot of the screen is
# taken while it shows), the scripted test build answers it, the newest sound
# automatic backup is put in place, the data open, and a close request ends
# the program with exit code 0.
# Usage: window_startup_restore.sh <hesto-scripted> <make_startup_fixture> <send_close_request> [screenshot.png]
set -euo pipefail
command -v xvfb-run >/dev/null || { echo "FAIL: xvfb-run is not installed" >&2; exit 1; }
command -v import >/dev/null || { echo "FAIL: import (ImageMagick) is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HESTO_BIN="$1" FIXTURE="$2" HESTO_SEND_CLOSE="$3" SHOT="${4:-$work/shot.png}" XDG_DATA_HOME="$work"
export HESTO_TEST_STARTUP_ANSWERS="استعادة آخر نسخة احتياطية تلقائية|متابعة"
export HESTO_TEST_STARTUP_ANSWER_DELAY_MS=4000
"$FIXTURE" "$work/com.hesto.realestate" damaged >/dev/null 2>&1 || { echo "FAIL: fixture" >&2; exit 1; }
. "$(dirname "$(realpath "$0")")/virtual_display.sh"
in_display '
  set -u
  fail() { echo "FAIL: $*" >&2; kill "$pid" 2>/dev/null; exit 1; }
  data="$XDG_DATA_HOME/com.hesto.realestate"
  log="$data/logs/hesto.log"
  "$HESTO_BIN" 2>"$XDG_DATA_HOME/stderr" & pid=$!
  for _ in $(seq 1 200); do
    grep -q "WARN start-up diagnosis: Corrupt, restore offered: true" "$log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || fail "the window ended during start-up: $(cat "$XDG_DATA_HOME/stderr")"
    sleep 0.1
  done
  grep -q "start-up diagnosis: Corrupt" "$log" || fail "no diagnosis line"
  # The box is answered 4 s after it shows: take the picture meanwhile.
  sleep 1.5
  import -window root "$SHOT" || fail "no screenshot"
  for _ in $(seq 1 300); do
    grep -q "INFO data opened: schema 4" "$log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || fail "the window ended before the data opened: $(cat "$XDG_DATA_HOME/stderr")"
    sleep 0.1
  done
  grep -q "auto-1-day.hestobak put in place" "$log" || fail "the sound backup was not put in place"
  grep -q "INFO data opened: schema 4" "$log" || fail "the data did not open after the restore"
  ls "$data"/broken-*/hesto.sqlite >/dev/null 2>&1 || fail "the damaged file was not kept aside"
  sent=""
  for _ in $(seq 1 50); do
    if "$HESTO_SEND_CLOSE" "$pid" 2>/dev/null; then sent=yes; break; fi
    sleep 0.1
  done
  [ -n "$sent" ] || fail "the window took no close request"
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the window stayed open after a close request"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "the program ended with $status"
  echo "window start-up restore: ok"
'
