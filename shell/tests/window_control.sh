# The helpers of the script that runs on the virtual screen (in_display of
# window_lib.sh sources this file first): starting the window, talking to it
# through its test control pipe (HESTO_TEST_CONTROL,
# shell/window/test_control.h), signing in, sizing, screenshots, closing.
# The window's process is `pid`; its standard error goes to $WORK/stderr.
# `ended` (a wait for a process to end) comes before this file, from
# testhost_lib.sh.

# fail MESSAGE: ends the window and the whole script, also from inside
# $(...). A script may define its own after this file.
fail() { echo "FAIL: $*" >&2; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; kill -s TERM $$; exit 1; }

# start_window: starts $HESTO_BIN, sets pid, and opens the control pipe where
# HESTO_TEST_CONTROL names one.
start_window() {
  "$HESTO_BIN" 2>"$WORK/stderr" &
  pid=$!
  if [ -n "${HESTO_TEST_CONTROL:-}" ]; then
    exec 3<>"$HESTO_TEST_CONTROL/in"
    touch "$HESTO_TEST_CONTROL/out"
  fi
}

# open_window: starts the window (start_window) and waits until its page has
# loaded in full.
open_window() {
  start_window
  wait_loaded
}

# end_window: ends the window and waits for it.
end_window() {
  kill "$pid"
  wait "$pid" 2>/dev/null
}

# ask LINE -> the answer line to LINE (a page script, the body of an async
# function on one line, or a native command such as native:dialogs). A page
# script may itself wait some 20 s for what it looks for, and longer on a
# busy machine: its answer is awaited for 90 s.
ask() {
  local answers=$(($(wc -l <"$HESTO_TEST_CONTROL/out") + 1)) deadline=$((SECONDS + 90))
  printf "%s\n" "$1" >&3
  while [ "$SECONDS" -le "$deadline" ]; do
    if [ "$(wc -l <"$HESTO_TEST_CONTROL/out")" -ge "$answers" ]; then
      sed -n "${answers}p" "$HESTO_TEST_CONTROL/out"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || fail "the window ended: $(cat "$WORK/stderr")"
    sleep 0.1
  done
  fail "no answer to: $1"
}

# wait_loaded: the embedded page has loaded in full.
wait_loaded() {
  local answer=""
  for _ in $(seq 1 600); do
    answer=$(ask "return location.href + \" \" + document.readyState;")
    [ "$(jq -r .value <<<"$answer")" == "hesto://localhost/index.html complete" ] && return 0
    sleep 0.1
  done
  fail "the page did not load: $answer"
}

# call_from_page COMMAND PAYLOAD -> {status, failed, body} of one app command
# sent from inside the page, as the front end sends it
call_from_page() {
  ask "const r = await fetch(\"hesto://localhost/ipc/hesto_call\", {method: \"POST\", headers: {\"Content-Type\": \"application/json\"}, body: JSON.stringify({command: \"$1\", payload: $2})}); return {status: r.status, failed: r.headers.get(\"X-Hesto-Failed\"), body: await r.text()};"
}

# wait_opened COMMAND PAYLOAD -> the answer to the first call of COMMAND once
# start-up has opened the office data (until then the window answers 503)
wait_opened() {
  local answer=""
  for _ in $(seq 1 300); do
    answer=$(call_from_page "$1" "$2")
    [ "$(jq -r .value.status <<<"$answer")" == 503 ] || { printf "%s\n" "$answer"; return 0; }
    sleep 0.1
  done
  fail "the office data did not open: $answer"
}

# open_office: a new office opened with the office code 2468 and the rules
# accepted; the caller seeds it, then calls lock_and_reload and sign_in.
open_office() {
  local answer
  answer=$(wait_opened office_code_create "{code: \"2468\"}")
  jq -e ".value.status == 200 and .value.failed == null" <<<"$answer" >/dev/null || fail "office code: $answer"
  answer=$(call_from_page rules_accept "{version: 2, operationId: \"6f1c2b7e-4d3a-4b8e-9c21-0a5e7d9f3b10\"}")
  jq -e ".value.failed == null" <<<"$answer" >/dev/null || fail "rules: $answer"
}

# reload_page: the page starts afresh and has loaded in full. The page that
# is left carries a mark, so that it is never taken for the new one however
# late the reload begins.
reload_page() {
  local answer=""
  ask "window.hestoLeftPage = true; setTimeout(() => location.reload(), 50); return 1;" >/dev/null
  for _ in $(seq 1 600); do
    answer=$(ask "return window.hestoLeftPage ? \"the page left\" : location.href + \" \" + document.readyState;")
    [ "$(jq -r .value <<<"$answer")" == "hesto://localhost/index.html complete" ] && return 0
    sleep 0.1
  done
  fail "the page did not load afresh: $answer"
}

# lock_and_reload: the session locked and the page started afresh on its login.
lock_and_reload() {
  call_from_page session_lock "{}" >/dev/null
  reload_page
}

# ask_true SCRIPT WHAT: runs the page script SCRIPT, which must answer true;
# fails with WHAT and its answer where it does not.
ask_true() {
  local answer
  answer=$(ask "$1")
  [ "$(jq -r .value <<<"$answer")" == true ] || fail "$2: $answer"
}

# new_office_signed_in [SCRIPT WHAT]: a new office (open_office), seeded by the
# page script SCRIPT where one is given (ask_true), locked and started afresh
# on its login, and signed in (sign_in).
new_office_signed_in() {
  open_office
  [ $# -eq 0 ] || ask_true "$1" "$2"
  lock_and_reload
  sign_in
}

# open_seeded_office: the window opened (open_window) on a new office seeded
# by the page script SEED, signed in (new_office_signed_in), and found
# (find_window).
open_seeded_office() {
  open_window
  new_office_signed_in "$SEED" "seeding the office"
  find_window
}

# sign_in: the office code typed on the login and the directory shown.
sign_in() {
  ask_true 'const until = async (f) => { for (let i = 0; i < 400; i++) { const v = f(); if (v) return v; await new Promise((r) => setTimeout(r, 50)); } throw new Error("timed out waiting for " + f); }; const field = await until(() => document.querySelector(".login-form input")); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, "2468"); field.dispatchEvent(new Event("input", { bubbles: true })); [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "الدخول إلى البرنامج").click(); await until(() => document.querySelector(".workspace-main .property-directory")); return true;' sign-in
}

# page_size W H: the page (the web view) at W x H CSS pixels (needs xdotool).
page_size() {
  local window inner
  window=$(xdotool search --onlyvisible --pid "$pid" | head -n 1)
  [ -n "$window" ] || fail "no window to size"
  xdotool windowsize "$window" "$1" "$2"
  sleep 0.5
  inner=$(jq -r .value <<<"$(ask "return window.innerHeight;")")
  xdotool windowsize "$window" "$1" $(($2 + $2 - inner))
  sleep 0.5
  [ "$(jq -c .value <<<"$(ask "return [window.innerWidth, window.innerHeight];")")" == "[$1,$2]" ] || fail "the page is not $1 x $2"
}

# find_window: sets window to the program's shown window with a title (up to 5 s).
find_window() {
  local id
  window=""
  for _ in $(seq 1 50); do
    for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
      [ "$(xdotool getwindowname "$id" 2>/dev/null)" != "" ] && window=$id
    done
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || fail "the window is not on the screen"
}

# fit_page W H: the page shows W × H CSS pixels, the window (find_window)
# sized to it and given the keyboard focus (needs xdotool).
fit_page() {
  local inner=""
  xdotool windowsize --sync "$window" "$1" "$2" 2>/dev/null || xdotool windowsize "$window" "$1" "$2"
  sleep 0.5
  inner=$(ask "return [innerWidth, innerHeight];")
  local w=$(jq -r ".value[0]" <<<"$inner") h=$(jq -r ".value[1]" <<<"$inner")
  xdotool windowsize "$window" $(($1 * 2 - w)) $(($2 * 2 - h))
  for _ in $(seq 1 50); do
    sleep 0.1
    inner=$(ask "return [innerWidth, innerHeight];")
    [ "$(jq -c .value <<<"$inner")" == "[$1,$2]" ] && break
  done
  [ "$(jq -c .value <<<"$inner")" == "[$1,$2]" ] || fail "the page is not $1×$2: $inner"
  xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
}

# screenshot FILE [WINDOW]: a picture of WINDOW (the whole screen where none
# is named) in FILE (needs ImageMagick's import).
screenshot() {
  import -window "${2:-root}" "$1"
}

# painted TRIES WHAT: waits up to TRIES tenths of a second for the middle of
# the screen to be no longer black; fails with WHAT where it stays black.
painted() {
  local pixel
  for _ in $(seq 1 "$1"); do
    pixel=$(import -window root -crop 1x1+800+450 txt:- 2>/dev/null | tail -1 | awk "{print \$3}")
    [ -n "$pixel" ] && [ "$pixel" != "#000000" ] && return 0
    sleep 0.1
  done
  fail "$2"
}

# until_logged PATTERN TRIES WHAT: waits up to TRIES tenths of a second for a
# line matching PATTERN in the program's log ($log); where the window ends
# first, fails with WHAT and the window's errors.
until_logged() {
  for _ in $(seq 1 "$2"); do
    grep -q "$1" "$log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || fail "$3: $(cat "$WORK/stderr")"
    sleep 0.1
  done
}

# request_close PID: the window manager's close request to the windows of
# PID ($HESTO_SEND_CLOSE), sent again while they are not mapped yet (up to 5 s).
request_close() {
  local sent=""
  for _ in $(seq 1 50); do
    if "$HESTO_SEND_CLOSE" "$1" 2>/dev/null; then sent=yes; break; fi
    sleep 0.1
  done
  [ -n "$sent" ] || fail "the window took no close request"
}

# window_children PATTERN: the ids of the window's own child processes (of
# $pid, the window this test started; never another program's) whose
# command line matches the extended regular expression PATTERN.
window_children() {
  local child
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    tr '\0' ' ' <"/proc/$child/cmdline" 2>/dev/null | grep -qE -- "$1" && echo "$child"
  done
  return 0
}

# webkit_mb PATTERN: the resident megabytes of the window's WebKit processes
# whose command line matches PATTERN (window_children), together.
webkit_mb() {
  local each total=0
  for each in $(window_children "$1"); do
    total=$((total + $(awk "/^VmRSS:/ {print \$2}" "/proc/$each/status")))
  done
  echo $((total / 1024))
}
