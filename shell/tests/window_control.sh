# Talking to the real window through its test control pipe
# (HESTO_TEST_CONTROL, shell/window/test_control.h). Sourced inside the
# script that runs under Xvfb, after it defines fail MESSAGE (which stops the
# whole script) and before it starts the window.
#
# start_window: starts $HESTO_BIN (standard error in $WORK/stderr), sets pid.
start_window() {
  "$HESTO_BIN" 2>"$WORK/stderr" &
  pid=$!
  exec 3<>"$HESTO_TEST_CONTROL/in"
  touch "$HESTO_TEST_CONTROL/out"
}

# ask LINE -> the answer line to LINE (a page script, the body of an async
# function on one line, or a native command such as native:dialogs)
ask() {
  local answers=$(($(wc -l <"$HESTO_TEST_CONTROL/out") + 1))
  printf "%s\n" "$1" >&3
  for _ in $(seq 1 300); do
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
