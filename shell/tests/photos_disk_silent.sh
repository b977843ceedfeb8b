#!/usr/bin/env bash
# Black-box test through hesto-testhost, run as an ordinary user (as root:
# nobody): a FUSE photos disk (bindfs at the data folder's `media`) whose
# daemon stops answering, as a network share gone quiet does (the daemon is
# stopped with SIGSTOP). While the office runs, a new upload and a chunk of
# one begun are refused with PHOTOS_FOLDER_AWAY within a few seconds, and
# the commands that do not need the photos disk are answered meanwhile.
# Once the daemon goes on, the upload begun finishes. A start while the
# daemon is stopped shows the photos box within a few seconds.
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
need_tools mountpoint unshare setpriv bindfs jq curl cmp base64 timeout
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
# refused_soon WHAT FILE: refused with PHOTOS_FOLDER_AWAY within 15 s.
refused_soon() {
  expect "$1: the code" "$(jq -r .code <"$2")" PHOTOS_FOLDER_AWAY
  [ "$(cat "$2.secs")" -le 15 ] || fail "$1: answered after $(cat "$2.secs") s"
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

# A start while the daemon is stopped: the photos box within a few seconds.
kill -STOP "$fuse_pid"
from=$SECONDS
status=0
# A start that hangs on the silent disk takes no SIGTERM there: it is
# killed 10 s after, and the test fails instead of waiting with it.
timeout -k 10 60 "${runner[@]}" "$host_bin" --data-dir "$data" --startup-answers "" >"$work/start.out" 2>"$work/start.err" ||
  status=$?
took=$((SECONDS - from))
kill -CONT "$fuse_pid"
expect "the start while the disk does not answer, closed from its box" "$status" 1
grep -qF "HESTO buttons: [إعادة المحاولة][بدء مجلد صور جديد][إغلاق]" "$work/start.err" ||
  fail "not the photos box: $(cat "$work/start.err")"
[ "$took" -le 20 ] || fail "the photos box came after $took s"
passed "a photos disk that does not answer holds up only what needs it: ok"
