#!/usr/bin/env bash
# Smoke test of the real window under Xvfb: it starts on a fresh data folder,
# writes its start line, paints the page, a second launch hands over to it
# and exits 0 while one window stays, and a
# close request on the start screen (nothing unsaved there) ends the program
# with exit code 0.
# Usage: window_smoke.sh <hesto> <send_close_request>
set -euo pipefail
hesto="$1"
send_close="$2"
for tool in xvfb-run import; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HESTO_BIN="$hesto" HESTO_SEND_CLOSE="$send_close" XDG_DATA_HOME="$work"
. "$(dirname "$(realpath "$0")")/virtual_display.sh"
in_display '
  set -u
  fail() { echo "FAIL: $*" >&2; kill "$pid" 2>/dev/null; exit 1; }
  "$HESTO_BIN" 2>"$XDG_DATA_HOME/stderr" & pid=$!
  log="$XDG_DATA_HOME/com.hesto.realestate/logs/hesto.log"
  for _ in $(seq 1 100); do
    grep -q "INFO HESTO 1.0.19 starting (linux " "$log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || fail "the window ended during start-up: $(cat "$XDG_DATA_HOME/stderr")"
    sleep 0.1
  done
  grep -q "starting (linux " "$log" || fail "no start line"
  painted=""
  for _ in $(seq 1 100); do
    pixel=$(import -window root -crop 1x1+800+450 txt:- 2>/dev/null | tail -1 | awk "{print \$3}")
    if [ -n "$pixel" ] && [ "$pixel" != "#000000" ]; then painted=yes; break; fi
    sleep 0.1
  done
  [ -n "$painted" ] || fail "the page was not painted"
  timeout 10 "$HESTO_BIN" some-file.txt || fail "second launch did not exit 0"
  kill -0 "$pid" 2>/dev/null || fail "the first window ended at the second launch"
  # The window may not be mapped yet when nothing above waited for its paint.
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
  kill -0 "$pid" 2>/dev/null && fail "the window stayed open after a close request on the start screen"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "the program ended with $status after a close request"
  echo "window smoke test: ok"
'
