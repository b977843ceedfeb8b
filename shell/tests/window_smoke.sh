#!/usr/bin/env bash
# Smoke test of the real window under Xvfb: it starts on a fresh data folder,
# writes its start line, paints the page, a second launch hands over to it
# and exits 0 while one window stays, and a
# close request on the start screen (nothing unsaved there) ends the program
# with exit code 0.
# Usage: window_smoke.sh <hesto> <send_close_request>
# The build's version, which the start line names, comes in HESTO_BUILD_VERSION
# (ctest sets it).
set -euo pipefail
: "${HESTO_BUILD_VERSION:?the version of the build is not given (HESTO_BUILD_VERSION)}"
export HESTO_BUILD_VERSION
. "$(dirname "$(realpath "$0")")/window_lib.sh"
need xvfb-run import
scratch
export HESTO_BIN="$1" HESTO_SEND_CLOSE="$2" XDG_DATA_HOME="$work" WORK="$work"
in_display '
  start_window
  log="$XDG_DATA_HOME/com.hesto.realestate/logs/hesto.log"
  until_logged "INFO HESTO $HESTO_BUILD_VERSION starting (linux " 100 "the window ended during start-up"
  grep -qF "INFO HESTO $HESTO_BUILD_VERSION starting (linux " "$log" || fail "no start line of $HESTO_BUILD_VERSION: $(grep -m1 "starting (linux " "$log")"
  painted 100 "the page was not painted"
  timeout 10 "$HESTO_BIN" some-file.txt || fail "second launch did not exit 0"
  kill -0 "$pid" 2>/dev/null || fail "the first window ended at the second launch"
  # The window may not be mapped yet when nothing above waited for its paint.
  request_close "$pid"
  ended "$pid" 10
  [ "$result" != running ] || fail "the window stayed open after a close request on the start screen"
  [ "$result" -eq 0 ] || fail "the program ended with $result after a close request"
  echo "window smoke test: ok"
'
