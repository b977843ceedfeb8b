#!/usr/bin/env bash
# One window per data folder without a session bus, in the real window under
# Xvfb: of two launches at once one runs the window and the other ends with
# exit code 0; a further launch while the window runs ends with exit code 0
# too, and one window stays shown; once the window is closed a new launch
# opens it again, and so do two launches at once that find a pipe at the
# lock's name: one window, the other launch ends with exit code 0, and the
# pipe is set aside, not removed. A further launch that finds something other
# than the window's pipe at the pipe's name (a file, a link, a socket) ends at
# once with exit code 1, writes nothing into it or through it, and opens no
# window.
# Usage: window_single_instance.sh <hesto> <send_close_request>
set -euo pipefail
. "$(dirname "$(realpath "$0")")/window_lib.sh"
need xvfb-run xwininfo import
scratch
export HESTO_BIN="$1" HESTO_SEND_CLOSE="$2" XDG_DATA_HOME="$work"
in_display --no-bus '
  fail() { echo "FAIL: $*" >&2; kill $(jobs -p) 2>/dev/null; exit 1; }
  log="$XDG_DATA_HOME/com.hesto.realestate/logs/hesto.log"
  # shown -> the number of shown top-level windows of the program
  shown() {
    local count=0 id
    for id in $(xwininfo -root -children | grep -F "(\"hesto\" " | grep -o "^ *0x[0-9a-f]*"); do
      xwininfo -id "$id" | grep -q "Map State: IsViewable" && count=$((count + 1))
    done
    echo "$count"
  }
  # two_launches A B STUCK ENDED: starts two launches at once (their errors
  # in A.err and B.err) and sets $first to the one that runs the window; the
  # other must end with 0 (it found the window). STUCK and ENDED are the
  # failures when neither ends, or when the other ends otherwise.
  two_launches() {
    "$HESTO_BIN" 2>"$XDG_DATA_HOME/$1.err" & local one=$!
    "$HESTO_BIN" 2>"$XDG_DATA_HOME/$2.err" & local two=$!
    local later="" status=0
    first=""
    for _ in $(seq 1 200); do
      if ! kill -0 "$one" 2>/dev/null; then first=$two; later=$one; break; fi
      if ! kill -0 "$two" 2>/dev/null; then first=$one; later=$two; break; fi
      sleep 0.1
    done
    [ -n "$first" ] || fail "$3"
    wait "$later" || status=$?
    [ "$status" -eq 0 ] || fail "$4 $status: $(cat "$XDG_DATA_HOME/$1.err" "$XDG_DATA_HOME/$2.err")"
  }
  [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "a session bus is set"

  # Two launches at once.
  two_launches a b "both launches at once kept running" \
    "the launch that found the window ended with"
  for _ in $(seq 1 200); do
    grep -q "starting (linux " "$log" 2>/dev/null && break
    kill -0 "$first" 2>/dev/null || fail "the window ended: $(cat "$XDG_DATA_HOME"/*.err)"
    sleep 0.1
  done
  painted 150 "the window was not painted"
  kill -0 "$first" 2>/dev/null || fail "the window ended"
  [ "$(grep -c "starting (linux " "$log")" -eq 1 ] || fail "not one start line"
  [ "$(shown)" -eq 1 ] || fail "$(shown) windows are shown after two launches at once"

  # A further launch while the window runs.
  "$HESTO_BIN" some-file.txt 2>"$XDG_DATA_HOME/c.err" & c=$!
  ended "$c" 20
  [ "$result" == 0 ] || fail "a further launch ended with \"$result\": $(cat "$XDG_DATA_HOME/c.err")"
  sleep 1
  [ "$(shown)" -eq 1 ] || fail "$(shown) windows are shown after a further launch"
  kill -0 "$first" 2>/dev/null || fail "the window ended at a further launch"
  [ "$(grep -c "starting (linux " "$log")" -eq 1 ] || fail "a further launch started the program"

  # Anything but the pipe at its name: no answer, nothing written.
  folder="$XDG_DATA_HOME/com.hesto.realestate"
  mv "$folder/instance.pipe" "$folder/instance.pipe.kept"
  : >"$XDG_DATA_HOME/target"
  for planted in file link socket; do
    rm -f "$folder/instance.pipe"
    case "$planted" in
      file) : >"$folder/instance.pipe" ;;
      link) ln -s "$XDG_DATA_HOME/target" "$folder/instance.pipe" ;;
      socket) python3 -c "import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])" "$folder/instance.pipe" ;;
    esac
    "$HESTO_BIN" 2>"$XDG_DATA_HOME/e.err" & e=$!
    ended "$e" 5
    [ "$result" == 1 ] || fail "a further launch beside a $planted at the pipe name ended with \"$result\""
    [ ! -s "$folder/instance.pipe" ] && [ ! -s "$XDG_DATA_HOME/target" ] ||
      fail "a further launch wrote into the $planted at the pipe name"
    [ "$(shown)" -eq 1 ] || fail "$(shown) windows are shown beside a $planted at the pipe name"
    [ "$(grep -c "starting (linux " "$log")" -eq 1 ] || fail "a further launch beside a $planted started the program"
  done
  rm -f "$folder/instance.pipe"
  mv "$folder/instance.pipe.kept" "$folder/instance.pipe"

  # Closed, the window opens again at the next launch, once also when two
  # launches at once find a pipe at the lock name.
  request_close "$first"
  ended "$first" 10
  [ "$result" == 0 ] || fail "the window did not end with exit code 0 when closed: \"$result\""
  rm "$folder/instance.lock"
  mkfifo "$folder/instance.lock"
  two_launches d f "both launches beside a pipe at the lock name kept running" \
    "a launch beside a pipe at the lock name ended with"
  for _ in $(seq 1 200); do
    [ "$(grep -c "starting (linux " "$log")" -eq 2 ] && break
    kill -0 "$first" 2>/dev/null || fail "the launch after closing ended: $(cat "$XDG_DATA_HOME"/[df].err)"
    sleep 0.1
  done
  [ "$(grep -c "starting (linux " "$log")" -eq 2 ] || fail "the launch after closing did not start"
  painted 150 "the window was not painted"
  [ "$(shown)" -eq 1 ] || fail "$(shown) windows are shown beside a pipe at the lock name"
  [ "$(grep -c "starting (linux " "$log")" -eq 2 ] || fail "both launches beside a pipe at the lock name started"
  [ -p "$folder/instance.lock.set-aside" ] && [ -f "$folder/instance.lock" ] ||
    fail "the pipe at the lock name was not set aside for a lock file"
  grep -q "it was set aside as instance.lock.set-aside" "$log" || fail "the setting aside was not logged"
  kill "$first"
  wait "$first" 2>/dev/null
  echo "window single instance without a session bus: ok"
'
