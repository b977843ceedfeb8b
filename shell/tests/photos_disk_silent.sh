#!/usr/bin/env bash
# Black-box test through hesto-testhost, run as an ordinary user (as root:
# nobody): a FUSE photos disk (bindfs at the data folder's `media`) whose
# daemon stops answering, as a network share gone quiet does (the daemon is
# stopped with SIGSTOP, and each step waits until the kernel's attribute
# cache no longer answers for it, at least 3 s after the stop).
#
# While the office runs: a new upload and a chunk of one begun are refused
# with PHOTOS_FOLDER_AWAY within a few seconds, and the commands that do not
# need the photos disk are answered meanwhile; a manual backup answers that
# the photos disk does not answer, naming it; a photo request ends without
# its photo, and 300 of them at once leave the other commands answered; the
# automatic backup's first cycle fails the same way and holds up neither a
# manual backup nor a settings restore asked for as it runs; a listing and a
# search asked together answer within seconds, the photos shown
# unavailable. Once the daemon goes on, the upload begun finishes, every
# photo is served whole and listed ready, and a backup holds them all.
#
# A start while the daemon is stopped shows the photos box within 15 s, with
# a sound database and with a damaged one (the damaged-data box then), and
# every way the box offers answers: a retry, a new photos folder (refused:
# the disk does not answer), closing.
# The daemon is always let go on and ended at the end, so nothing hangs.
#
# The mount needs root, in a mount namespace of the test's own: elsewhere
# the test says why and ends with 77 (skipped). A missing tool fails.
# Usage: photos_disk_silent.sh <hesto-testhost>
set -euo pipefail
host_bin="$1"
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
source "$(dirname "$0")/testhost_lib.sh"

export PATH="$PATH:/usr/sbin:/sbin"
need_tools mountpoint unshare setpriv bindfs jq curl cmp base64 timeout unzip sqlite3 python3
[ -n "${HESTO_TEST_MOUNT_NAMESPACE:-}" ] || [ -c /dev/fuse ] || skip "there is no FUSE device (/dev/fuse) on this machine"
own_mount_namespace "mounting a FUSE file system" "$self" "$@"

scratch
fuse_pid=""
end_all() {
  if [ -n "$fuse_pid" ]; then
    kill -CONT "$fuse_pid" 2>/dev/null || true
    kill "$fuse_pid" 2>/dev/null || true
  fi
  unmount_all
}
trap end_all EXIT
ordinary_user
filler_png "$work/c.png" 2991 C

data="$work/fuse/data"
host_data=$data
mkdir -p "$data/media" "$work/fuse-store"
make_own "$work/fuse" "$data" "$data/media" "$work/fuse-store"
bindfs_mount "$work/fuse-store" "$data/media"

# timed_call OUT COMMAND PAYLOAD: the call's answer into OUT and how many
# whole seconds it took into OUT.secs; gives up after 60 s.
timed_call() {
  local from=$SECONDS
  curl -s --max-time 60 -X POST -H 'Content-Type: application/json' \
    --data-binary "{\"command\":\"$2\",\"payload\":$3}" "$base/ipc/hesto_call" >"$1" || true
  echo $((SECONDS - from)) >"$1.secs"
}
# asked_call OUT COMMAND PAYLOAD: the call made in the background as
# timed_call makes it (the answer into OUT, the whole seconds it took into
# OUT.secs; its process in `asking`), returning once the request is sent
# (10 s at most).
asked_call() {
  fresh_files "$1" "$1.secs" "$1.said"
  PYTHONPATH="$host_tests" python3 - "$base" "$@" >"$1.said" <<'PY' &
import json, sys, time
from host_client import connect
base, out, command, payload = sys.argv[1:]
conn = connect(base)
conn.timeout = 60
start = time.monotonic()
conn.request("POST", "/ipc/hesto_call", json.dumps({"command": command, "payload": json.loads(payload)}),
             {"Content-Type": "application/json"})
print("asked", flush=True)
try:
    answer = conn.getresponse().read()
except Exception:
    answer = b""
with open(out, "wb") as f:
    f.write(answer)
with open(out + ".secs", "w") as f:
    print(int(time.monotonic() - start), file=f)
PY
  asking=$!
  first_line "$1.said" "$asking" 200 || true
  [ "$line" == asked ] || fail "$2 was not asked within 10 s: $(cat "$1.said")"
}
# refused_soon WHAT FILE: refused with PHOTOS_FOLDER_AWAY within 15 s.
refused_soon() {
  expect "$1: the code" "$(jq -r .code <"$2")" PHOTOS_FOLDER_AWAY
  [ "$(cat "$2.secs")" -le 15 ] || fail "$1: answered after $(cat "$2.secs") s"
}
# silent_soon WHAT FILE: refused within 15 s, saying that the photos disk
# does not answer and naming its folder.
silent_soon() {
  refused_soon "$1" "$2"
  echo "$1: refused in $(cat "$2.secs") s"
  local message
  message=$(jq -r .message <"$2")
  [[ "$message" == *"لا يستجيب"* && "$message" == *"$data/media"* ]] || fail "$1: the message: $message"
}
# stop_photos_disk: the daemon stopped (testhost_lib.sh's stop_disk), photo
# a the file the kernel is asked about.
stop_photos_disk() { stop_disk "$fuse_pid" "$data/media/$photo_a"; }
# first_box FILE SECONDS: the first start-up box shows in FILE (the host's
# errors) within SECONDS of now; prints how long it took.
first_box() {
  local from=$SECONDS
  for _ in $(seq 1 $(($2 * 10))); do
    grep -q '^HESTO buttons:' "$1" 2>/dev/null && { echo $((SECONDS - from)); return 0; }
    sleep 0.1
  done
  fail "no start-up box within $2 s: $(cat "$1")"
}

start_host "$work/1.out" "$work/1.err" "${runner[@]}"
sign_in office_code_create "" "a new office"
save_house_with_two_photos
open=$(jq -r .id <<<"$(call media_begin '{"name":"c.png","mime":"image/png","role":"public"}')")
[ -n "$open" ] && [ "$open" != null ] || fail "no upload begun"
waiting=$(jq -r .id <<<"$(call media_begin '{"name":"c.png","mime":"image/png","role":"public"}')")
expect "the chunk" "$(jq -r .written <<<"$(call media_chunk \
  "{\"id\":\"$open\",\"offset\":0,\"data\":\"$(base64 -w0 "$work/c.png")\"}")")" "$(stat -c %s "$work/c.png")"

# The daemon stops answering.
kill -STOP "$fuse_pid"
timed_call "$work/begin" media_begin '{"name":"c.png","mime":"image/png","role":"public"}' &
asked=$!
sleep 0.5
timed_call "$work/search" properties_search '{"search":""}'
wait "$asked"
refused_soon "a new upload" "$work/begin"
jq -e 'type == "array"' "$work/search" >/dev/null || fail "the search meanwhile: $(cat "$work/search")"
[ "$(cat "$work/search.secs")" -le 15 ] || fail "the search meanwhile waited $(cat "$work/search.secs") s"
timed_call "$work/chunk" media_chunk "{\"id\":\"$waiting\",\"offset\":0,\"data\":\"$(base64 -w0 "$work/c.png")\"}"
refused_soon "a chunk" "$work/chunk"
grep -qF "the photos disk does not answer" "$data/logs/hesto.log" || fail "the log does not say the disk does not answer"

# The daemon goes on: the upload begun finishes.
kill -CONT "$fuse_pid"
finished=""
for _ in $(seq 1 100); do
  finished=$(call media_finish "{\"id\":\"$open\"}")
  [ "$(jq -r .code <<<"$finished")" == PHOTOS_FOLDER_AWAY ] || break
  sleep 0.1
done
expect "the upload finished once the disk answers" "$(jq -r .availability <<<"$finished")" ready
curl -s --max-time 60 -o "$work/read" "$base/media/$open"
cmp -s "$work/read" "$work/c.png" || fail "the upload finished is not served whole"
stop_host
pid=""

# While it runs: backups, photo requests and a settings restore.
kill -CONT "$fuse_pid"
mkdir -p "$work/out"
make_own "$work/out"
# exec: the host takes the started job's own id, so that stop_host ends it.
with_auto_backups() { exec "$@" --auto-backups; }
start_host "$work/2.out" "$work/2.err" with_auto_backups "${runner[@]}"
sign_in session_login
started=$SECONDS
backup_grant
dialog "$work/out/before.hestobak"
saved "the backup while the disk answers" "$(call backup_create '{}')"
stop_photos_disk

# A listing and a search asked while it waits: both answered within
# seconds, the photos shown unavailable.
asked_call "$work/listing" properties_list_compact '{}'
timed_call "$work/search" properties_search '{"search":""}'
wait "$asking"
[ "$(cat "$work/listing.secs")" -le 15 ] || fail "a listing took $(cat "$work/listing.secs") s"
[ "$(cat "$work/search.secs")" -le 15 ] || fail "a search beside a listing took $(cat "$work/search.secs") s"
jq -e 'type == "array"' "$work/search" >/dev/null || fail "the search beside a listing: $(cat "$work/search")"
availability() {  # availability LISTING: each photo's availability in the compact LISTING, in one line
  jq -r '[.media[][] | .[5]] | sort | join(" ")' <<<"$1"
}
expect "the photos listed while the disk does not answer" "$(availability "$(cat "$work/listing")")" "missing missing"
echo "a listing in $(cat "$work/listing.secs") s, a search beside it in $(cat "$work/search.secs") s"

backup_grant
dialog "$work/out/silent.hestobak"
timed_call "$work/backup" backup_create '{}'
silent_soon "a backup" "$work/backup"
[ ! -e "$work/out/silent.hestobak" ] || fail "a backup was written while the photos disk did not answer"

from=$SECONDS
code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 60 "$base/media/$photo_a" || true)
[ $((SECONDS - from)) -le 15 ] || fail "a photo request took $((SECONDS - from)) s"
[ "$code" != 200 ] || fail "a photo was served from a disk that does not answer"

# 300 photo requests at once; the other commands are answered meanwhile.
# The client says "started" once its threads are, then how many requests
# ended and in how many seconds.
fresh_files "$work/many"
python3 - "$base" "$photo_a" "$photo_b" >"$work/many" <<'PY' &
import sys, threading, time, urllib.request
base, ids = sys.argv[1], sys.argv[2:]
ended = []
def ask(n):
    try:
        urllib.request.urlopen(f"{base}/media/{ids[n % 2]}?n={n}", timeout=60).read()
    except Exception:
        pass
    ended.append(time.monotonic())
start = time.monotonic()
threads = [threading.Thread(target=ask, args=(n,)) for n in range(300)]
for t in threads: t.start()
print("started", flush=True)
for t in threads: t.join()
print(len(ended), round(max(ended) - start))
PY
many=$!
first_line "$work/many" "$many" 400 || true
[ "$line" == started ] || fail "the 300 photo requests did not start within 20 s: $(cat "$work/many")"
timed_call "$work/search" properties_search '{"search":""}'
jq -e 'type == "array"' "$work/search" >/dev/null || fail "the search beside 300 photo requests: $(cat "$work/search")"
[ "$(cat "$work/search.secs")" -le 15 ] || fail "the search beside 300 photo requests waited $(cat "$work/search.secs") s"
wait "$many"
read -r ended took < <(sed -n 2p "$work/many")
expect "the photo requests ended" "$ended" 300
[ "$took" -le 20 ] || fail "300 photo requests took $took s"
echo "300 photo requests: ended in $took s, a search meanwhile in $(cat "$work/search.secs") s"

# The automatic backup's first cycle (20 s after the data opened) meets the
# silent disk: a manual backup and a settings restore asked for as it runs
# are answered within seconds.
while [ $((SECONDS - started)) -lt 21 ]; do sleep 0.2; done
backup_grant
dialog "$work/out/during.hestobak"
timed_call "$work/during" backup_create '{}'
silent_soon "a backup as the automatic one runs" "$work/during"
backup_grant
dialog "$work/out/before.hestobak"
timed_call "$work/restore" backup_restore '{}'
silent_soon "a settings restore" "$work/restore"
for _ in $(seq 1 300); do
  grep -q "automatic backup failed: PHOTOS_FOLDER_AWAY" "$data/logs/hesto.log" && break
  sleep 0.1
done
grep -q "automatic backup failed: PHOTOS_FOLDER_AWAY" "$data/logs/hesto.log" ||
  fail "the automatic backup did not say the photos disk does not answer"

# The disk answers again: every photo whole, and a backup holds them all.
# Each photo's id with the file it was uploaded from:
photos=("$photo_a $work/a.png" "$photo_b $work/b.png")
kill -CONT "$fuse_pid"
for pair in "${photos[@]}"; do
  read -r id file <<<"$pair"
  for _ in $(seq 1 100); do
    curl -s --max-time 60 -o "$work/read" "$base/media/$id" && cmp -s "$work/read" "$file" && break
    sleep 0.1
  done
  cmp -s "$work/read" "$file" || fail "photo $id is not served whole once the disk answers"
done
expect "the photos listed once the disk answers" "$(availability "$(call properties_list_compact '{}')")" "ready ready"
backup_grant
dialog "$work/out/after.hestobak"
saved "the backup once the disk answers" "$(call backup_create '{}')"
for pair in "${photos[@]}"; do
  read -r id file <<<"$pair"
  unzip -p "$work/out/after.hestobak" "media/$id" >"$work/kept" || fail "the backup lacks photo $id"
  cmp -s "$work/kept" "$file" || fail "the backup holds photo $id changed"
done
stop_host
pid=""

# start_silent NAME ANSWERS: the host started on the data folder with its
# boxes answered by ANSWERS; waits up to 60 s for it to end; sets status and
# took (seconds until it ended), its errors in $work/NAME.err.
start_silent() {
  local from=$SECONDS
  status=0
  "${runner[@]}" "$host_bin" --data-dir "$data" --startup-answers "$2" >"$work/$1.out" 2>"$work/$1.err" &
  local host=$!
  box_after=$(first_box "$work/$1.err" 15) || true
  # A start that hangs on the silent disk takes no SIGTERM there.
  [ -n "$box_after" ] || { kill -KILL "$host"; fail "$1: no start-up box within 15 s: $(cat "$work/$1.err")"; }
  ended "$host" 60
  if [ "$result" == running ]; then
    kill -KILL "$host"
    fail "$1: the host did not end after its answers: $(cat "$work/$1.err")"
  fi
  status=$result
  took=$((SECONDS - from))
  echo "$1: the first box after $box_after s, the host closed from its boxes after $took s"
}

# A start with a sound database: the photos box, and each of its ways.
stop_photos_disk
new_folder="بدء مجلد صور جديد"
start_silent sound "إعادة المحاولة|$new_folder|$new_folder ونسيان صور القرص الغائب|رجوع|إغلاق"
expect "the start on a silent disk, closed from its box" "$status" 1
grep -qF "HESTO buttons: [إعادة المحاولة][$new_folder][إغلاق]" "$work/sound.err" ||
  fail "not the photos box: $(cat "$work/sound.err")"
[ "$(grep -c '^HESTO buttons: \[إعادة المحاولة\]' "$work/sound.err")" -ge 3 ] ||
  fail "the photos box did not come back after a retry and a refused new folder: $(cat "$work/sound.err")"
grep -q "تعذر بدء مجلد صور جديد.*لا يستجيب" "$work/sound.err" ||
  fail "the new photos folder was not refused for a disk that does not answer: $(cat "$work/sound.err")"
grep -q "لا يستجيب" <(grep -A1 '^HESTO (error)' "$work/sound.err" | head -n 2) ||
  fail "the photos box does not say the disk does not answer: $(head -n 3 "$work/sound.err")"
[ "$took" -le 30 ] || fail "the photos box and its ways took $took s"

# A start with a damaged database: the damaged-data box, retried and closed.
sqlite3 "$data/hesto.sqlite" "PRAGMA wal_checkpoint(TRUNCATE);" >/dev/null
cp "$data/hesto.sqlite" "$work/sound.sqlite"
python3 - "$data/hesto.sqlite" <<'PY'
import os, sys
path = sys.argv[1]
size = os.path.getsize(path)
with open(path, "r+b") as f:
    for page in range(1, size // 4096):
        f.seek(page * 4096)
        f.write(b"\xa5" * 4096)
PY
start_silent damaged "إعادة المحاولة|إغلاق"
expect "the start with damaged data on a silent disk, closed from its box" "$status" 1
[ "$(grep -c '^HESTO buttons: \[إعادة المحاولة\]\[فتح مجلد البيانات\]\[إغلاق\]' "$work/damaged.err")" -eq 2 ] ||
  fail "not the damaged-data box twice: $(cat "$work/damaged.err")"
grep -q "start-up diagnosis: Corrupt" "$data/logs/hesto.log" || fail "the damaged data were not told as such"
[ "$took" -le 30 ] || fail "the damaged-data box and its retry took $took s"
kill -CONT "$fuse_pid"
cp "$work/sound.sqlite" "$data/hesto.sqlite"
rm -f "$data/hesto.sqlite-wal" "$data/hesto.sqlite-shm" "$data/check-database"
passed "a photos disk that does not answer holds up only what needs it: ok"
