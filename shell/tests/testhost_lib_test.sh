#!/usr/bin/env bash
# first_line of testhost_lib.sh, which every starter of a host waits with,
# on writers of their own: a first line written in two pieces counts only
# once it is whole; a writer that ends having written part of a line ended
# first; one that writes its line and ends at once wrote its line first; one
# that writes nothing within the tries runs out of them.
#
# The host starters of testhost_lib.sh (start_host, start_answering) on a
# stand-in host whose output files still hold an earlier run's lines, and
# whose new process opens them late, as it may on a busy machine (a read
# lease on each old file holds a write open of it back for a second): the
# starter takes the new process's own first line, and a new process that
# ends during start-up is said to have ended, with its own last words, never
# taken for the earlier run that listened.
#
# The Python client of the host (host_client.py, which upload and the
# window tests' office layers use): a call on its kept connection after the
# connection idled past the host's keep-alive time, as on a busy machine, is
# answered.
# Usage: testhost_lib_test.sh <hesto-testhost>
set -euo pipefail
source "$(dirname "$0")/testhost_lib.sh"
need_tools python3
scratch
real_host=$1
runner=()
host_data=$work/data

# Each case: the writer (a shell script, its output the file), the tries,
# then the status and the line wanted.
cases=(
  "printf 'listening on http://127.0.0.1:'; sleep 0.5; printf '4242\\nmore\\n'; exec sleep 60|600|0|listening on http://127.0.0.1:4242"
  "printf 'listening on'; sleep 0.3|600|1|"
  "printf 'the only line\\n'|600|0|the only line"
  "exec sleep 60|10|2|"
)
for case in "${cases[@]}"; do
  IFS='|' read -r writer tries want_status want_line <<<"$case"
  fresh_files "$work/written"
  sh -c "$writer" >"$work/written" &
  writer_pid=$!
  stop_at_exit="$stop_at_exit $writer_pid"
  status=0
  first_line "$work/written" "$writer_pid" "$tries" || status=$?
  expect "first_line, $writer: the status" "$status" "$want_status"
  expect "first_line, $writer: the line" "$line" "$want_line"
  kill "$writer_pid" 2>/dev/null || true
  wait "$writer_pid" 2>/dev/null || true
done

# The stand-in host: after a moment it listens on $STAND_IN_PORT (it says so
# and stays), or, with STAND_IN_PORT empty, says why it cannot start and
# ends.
host_bin=$work/stand-in-host
cat >"$host_bin" <<'HOST'
#!/bin/sh
sleep 0.3
[ -n "$STAND_IN_PORT" ] || { echo "the new run cannot open its data" >&2; exit 3; }
echo "listening on http://127.0.0.1:$STAND_IN_PORT"
exec sleep 120
HOST
chmod +x "$host_bin"

# earlier_run OUT ERR: the files as a run that listened on port 1 left them,
# held by read leases until a second after another process opens one of
# them for writing (the lease holder's id in stop_at_exit).
earlier_run() {
  printf 'listening on http://127.0.0.1:1\nthe earlier run went on\n' >"$1"
  printf 'the earlier run said this\n' >"$2"
  python3 - "$1" "$2" >"$work/lease" 2>&1 <<'PY' &
import fcntl, os, signal, sys, time
broken = []
signal.signal(signal.SIGIO, lambda *_: broken.append(True))
for path in sys.argv[1:]:
    fcntl.fcntl(os.open(path, os.O_RDONLY), fcntl.F_SETLEASE, fcntl.F_RDLCK)
print("held", flush=True)
end = time.monotonic() + 60
while not broken and time.monotonic() < end:
    time.sleep(0.01)
time.sleep(1)
PY
  stop_at_exit="$stop_at_exit $!"
  for _ in $(seq 1 200); do
    grep -q '^held$' "$work/lease" && return 0
    kill -0 "$!" 2>/dev/null || fail "no lease could be held on $1 and $2: $(cat "$work/lease")"
    sleep 0.05
  done
  fail "no lease on $1 and $2 within 10 s"
}

# The starters, each over an earlier run's files: a new run that listens on
# 4242, and one that ends during start-up.
for starter in start_host start_answering; do
  case $starter in
    start_host) out=$work/host.out err=$work/host.err start=(start_host "$out" "$err") ;;
    start_answering) out=$work/boxes.out err=$work/boxes.err start=(start_answering boxes "") ;;
  esac

  earlier_run "$out" "$err"
  STAND_IN_PORT=4242 "${start[@]}"
  expect "$starter: the address taken" "$base" "http://127.0.0.1:4242"
  expect "$starter: the new run's first line" "$(head -n 1 "$out")" "listening on http://127.0.0.1:4242"
  stop_host

  earlier_run "$out" "$err"
  status=0
  (STAND_IN_PORT="" "${start[@]}") 2>"$work/said" || status=$?
  [ "$status" -ne 0 ] || fail "$starter: a new run that ended was taken for one that listens at $base"
  grep -qF "ended during start-up" "$work/said" || fail "$starter: the end is not said: $(cat "$work/said")"
  grep -qF "the new run cannot open its data" "$work/said" ||
    fail "$starter: the new run's last words are not shown: $(cat "$work/said")"
  ! grep -qF "earlier run" "$work/said" || fail "$starter: the earlier run's words are shown: $(cat "$work/said")"
done

# The real host: a kept connection left idle for 3 s, past the host's
# keep-alive time (2 s), then used again.
host_bin=$real_host
start_host "$work/real.out" "$work/real.err"
PYTHONPATH="$host_tests" python3 - "$base" >"$work/idle" 2>&1 <<'PY' || fail "a call after the kept connection idled: $(tail -n 3 "$work/idle")"
import sys, time
from host_client import call, connect
conn = connect(sys.argv[1])
call(conn, "bootstrap", {})
time.sleep(3)
assert "hasPassword" in call(conn, "bootstrap", {})
PY
stop_host
echo "first_line waits for a whole line or the writer's end, the host starters wait for the new run's own output, and the client's kept connection outlives the host's keep-alive: ok"
