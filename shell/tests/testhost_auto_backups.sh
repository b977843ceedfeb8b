#!/usr/bin/env bash
# The test host with --auto-backups runs the window's automatic-backup worker:
# on a data folder with eight automatic backups older than a day, nothing
# happens in the first seconds; the first cycle (20 s after the start) writes
# a new automatic backup, rotates the older ones (the new one and the six
# newest others stay, the two oldest go, the manual backup stays) and records
# backup.auto_ok. The same folder served without the flag is left as it was.
# Usage: testhost_auto_backups.sh <hesto-testhost> <make_startup_fixture>
set -euo pipefail
host="$1"
fixture="$2"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() {  # expect WHAT GOT WANT
  [ "$2" == "$3" ] || fail "$1: got $2, want $3"
}
autos() { find "$work/$1/backups" -maxdepth 1 -name 'auto-*' -printf '%f\n' | sort; }
others() { find "$work/$1/backups" -maxdepth 1 -name '*.hestobak' ! -name 'auto-*' -printf '%f\n' | sort; }
meta() { sqlite3 -cmd ".timeout 5000" "$work/$1/hesto.sqlite" "SELECT value FROM meta WHERE key = '$2'"; }
start() {  # start NAME [FLAGS...]: the host on "$work/NAME", until it listens
  local name="$1"
  shift
  "$host" --data-dir "$work/$name" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  for _ in $(seq 1 300); do
    grep -q '^listening on' "$work/$name.out" && return
    kill -0 "${pids[-1]}" 2>/dev/null || { cat "$work/$name.err" >&2; fail "$name: the host ended during start-up"; }
    sleep 0.1
  done
  fail "$name: the host did not listen"
}

"$fixture" "$work/on" aged-autos >/dev/null 2>&1 || fail "fixture"
cp -a "$work/on" "$work/off"  # the same files with the same dates
before=$(autos on)
manual=$(others on)
expect "prepared automatic backups" "$(wc -l <<<"$before")" 8
expect "prepared manual backup" "$(wc -l <<<"$manual")" 1

started=$(date -u +%Y-%m-%dT%H:%M:%S)
start on --auto-backups
start off

# The first cycle waits 20 s: at 10 s nothing has changed yet.
sleep 10
expect "automatic backups after 10 s" "$(autos on)" "$before"
expect "backup.auto_ok after 10 s" "$(meta on backup.auto_ok)" ""

ok=""
for _ in $(seq 1 120); do
  ok=$(meta on backup.auto_ok)
  [ -n "$ok" ] && break
  sleep 0.5
done
[ -n "$ok" ] || fail "no backup.auto_ok a minute after the start"
[[ "$ok" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z$ ]] || fail "backup.auto_ok: $ok"
[[ "$ok" > "$started" ]] || fail "backup.auto_ok $ok is not after the start $started"
expect "backup.auto_error" "$(meta on backup.auto_error)" ""

# The outcome is recorded after the rotation: the new backup and the six
# newest older ones stay, the two oldest are gone, the manual one stays.
after=$(autos on)
new=$(comm -13 <(echo "$before") <(echo "$after"))
[[ "$new" =~ ^auto-[0-9]{8}-[0-9]{6}\.hestobak$ ]] || fail "new automatic backup: '$new' among: $after"
expect "newest name" "$(tail -n 1 <<<"$after")" "$new"
expect "kept older backups" "$(comm -23 <(echo "$after") <(echo "$new"))" "$(tail -n 6 <<<"$before")"
expect "manual backup" "$(others on)" "$manual"
expect "new backup's format" "$(unzip -p "$work/on/backups/$new" manifest.json | jq -r .format)" "hesto-backup"

# Without the flag no cycle ran, though the same time has passed.
expect "automatic backups without the flag" "$(autos off)" "$before"
expect "backup.auto_ok without the flag" "$(meta off backup.auto_ok)" ""
echo "test host automatic backups test passed"
