#!/usr/bin/env bash
# The real window serving media under Xvfb. A photo is uploaded and attached
# to a property through the back end's own operations (the test host, on the
# data folder the window then opens); the window starts on that folder, the
# page signs in and fetches hesto://localhost/media/<id> whole and as byte
# ranges, and the status, headers and bytes are checked against the file.
# The page is driven through the window's test control pipe
# (HESTO_TEST_CONTROL, see shell/window/test_control.h).
# Usage: window_media.sh <hesto> <hesto-testhost>
set -euo pipefail
hesto="$1"
testhost="$2"
for tool in xvfb-run python3 curl jq base64 cmp mkfifo; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done
work=$(mktemp -d)
host_pid=""
cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then kill "$host_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export XDG_DATA_HOME="$work/xdg"
data="$XDG_DATA_HOME/com.hesto.realestate"
mkdir -p "$data"

# --- The data folder, prepared by the test host ------------------------------
"$testhost" --data-dir "$data" >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/host.out" ] && break
  kill -0 "$host_pid" 2>/dev/null || fail "the test host ended during start-up: $(cat "$work/host.err")"
  sleep 0.05
done
[[ "$(head -n 1 "$work/host.out")" =~ ^listening\ on\ (http://127\.0\.0\.1:[0-9]+)$ ]] || fail "test host did not start"
base="${BASH_REMATCH[1]}"

# A real PNG of 320 x 240 noisy pixels (about 230 KB, read in several pieces).
python3 - "$work/photo.png" <<'PY'
import os, struct, sys, zlib
w, h = 320, 240
rows = b"".join(b"\x00" + os.urandom(w * 3) for _ in range(h))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) \
    + chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
size=$(stat -c %s "$work/photo.png")

# Sign-up, the photo in chunks of 64 KiB, a property holding it, then lock.
seeded=$(python3 - "$base" "$work/photo.png" <<'PY'
import base64, http.client, json, sys, time, urllib.parse
base, path = sys.argv[1:]
url = urllib.parse.urlparse(base)
conn = http.client.HTTPConnection(url.hostname, url.port)
def call(command, payload):
    conn.request("POST", "/ipc/hesto_call", json.dumps({"command": command, "payload": payload}),
                 {"Content-Type": "application/json"})
    response = conn.getresponse()
    value = json.loads(response.read())
    if response.getheader("X-Hesto-Failed") == "1":
        raise SystemExit(f"{command} failed: {value}")
    return value
for _ in range(100):
    try:
        call("office_code_create", {"code": "2468"})
        break
    except SystemExit as refused:
        if "not open yet" not in str(refused):
            raise
        time.sleep(0.05)
data = open(path, "rb").read()
media_id = call("media_begin", {"name": "photo.png", "mime": "image/png", "role": "public"})["id"]
for offset in range(0, len(data), 1 << 16):
    piece = data[offset:offset + (1 << 16)]
    call("media_chunk", {"id": media_id, "offset": offset, "data": base64.b64encode(piece).decode()})
finished = call("media_finish", {"id": media_id})
assert finished["availability"] == "ready" and finished["bytes"] == len(data), finished
call("property_save", {"input": {
    "specifications": {"propertyType": "house", "district": "المنصور", "areaSqm": "200"},
    "offer": {"transactionType": "sale", "askingPrice": "150000"}, "media": [media_id]}})
call("session_lock", {})
print(media_id)
PY
) || fail "seeding the data folder"
kill "$host_pid"
wait "$host_pid" 2>/dev/null || true
host_pid=""

# --- The window ----------------------------------------------------------------
control="$work/control"
mkdir -p "$control"
mkfifo "$control/in"
export CONTROL="$(dirname "$(realpath "$0")")/window_control.sh" HESTO_BIN="$hesto" HESTO_TEST_CONTROL="$control" PHOTO="$work/photo.png" PHOTO_SIZE="$size" \
  PHOTO_ID="$seeded" WORK="$work"
. "$(dirname "$(realpath "$0")")/virtual_display.sh"
in_display '
  set -u
  # Also from inside $(...): the whole script stops.
  fail() { echo "FAIL: $*" >&2; kill "$pid" 2>/dev/null; kill -s TERM $$; exit 1; }
  expect() { [ "$2" == "$3" ] || fail "$1: got $2, want $3"; }
  . "$CONTROL"
  start_window
  wait_loaded
  answer=$(wait_opened session_login "{password: \"2468\"}")
  jq -e ".value.status == 200 and .value.failed == null" <<<"$answer" >/dev/null || fail "sign-in: $answer"

  # fetch_media [RANGE] -> {status, headers, body (Base64)} of the photo from inside the page
  fetch_media() {
    local options="{}"
    [ $# -ge 1 ] && options="{headers: {Range: \"$1\"}}"
    ask "const r = await fetch(\"hesto://localhost/media/$PHOTO_ID\", $options); const b = new Uint8Array(await r.arrayBuffer()); let s = \"\"; for (let i = 0; i < b.length; i += 8192) s += String.fromCharCode.apply(null, b.subarray(i, i + 8192)); return {status: r.status, headers: Object.fromEntries(r.headers.entries()), body: btoa(s)};"
  }
  field() { jq -r "$1 // \"\"" <<<"$answer"; }

  # The whole photo.
  answer=$(fetch_media)
  expect "whole photo: status" "$(field .value.status)" 200
  expect "whole photo: length" "$(field ".value.headers[\"content-length\"]")" "$PHOTO_SIZE"
  expect "whole photo: type" "$(field ".value.headers[\"content-type\"]")" image/png
  expect "whole photo: ranges" "$(field ".value.headers[\"accept-ranges\"]")" bytes
  expect "whole photo: cache" "$(field ".value.headers[\"cache-control\"]")" "private, max-age=31536000, immutable"
  expect "whole photo: nosniff" "$(field ".value.headers[\"x-content-type-options\"]")" nosniff
  field .value.body | base64 -d >"$WORK/whole"
  cmp -s "$WORK/whole" "$PHOTO" || fail "the whole photo differs from the file"

  # Byte ranges: RANGE STATUS CONTENT-RANGE BYTES FIRST-OFFSET
  last=$((PHOTO_SIZE - 1))
  while IFS="|" read -r range status content_range bytes from; do
    answer=$(fetch_media "$range")
    expect "range $range: status" "$(field .value.status)" "$status"
    expect "range $range: content range" "$(field ".value.headers[\"content-range\"]")" "$content_range"
    field .value.body | base64 -d >"$WORK/part"
    expect "range $range: bytes" "$(stat -c %s "$WORK/part")" "$bytes"
    if [ "$bytes" -gt 0 ]; then
      expect "range $range: length" "$(field ".value.headers[\"content-length\"]")" "$bytes"
      cmp -s "$WORK/part" <(tail -c +"$((from + 1))" "$PHOTO" | head -c "$bytes") || fail "range $range: bytes differ"
    fi
  done <<MATRIX
bytes=1000-70999|206|bytes 1000-70999/$PHOTO_SIZE|70000|1000
bytes=-500|206|bytes $((PHOTO_SIZE - 500))-$last/$PHOTO_SIZE|500|$((PHOTO_SIZE - 500))
bytes=$PHOTO_SIZE-|416|bytes */$PHOTO_SIZE|0|0
items=0-10|200||$PHOTO_SIZE|0
Bytes=0-10|200||$PHOTO_SIZE|0
bytes=abc-5|206|bytes 0-5/$PHOTO_SIZE|6|0
bytes= 0-10|206|bytes 0-10/$PHOTO_SIZE|11|0
bytes=--5|206|bytes 0-$last/$PHOTO_SIZE|$PHOTO_SIZE|0
MATRIX

  kill "$pid"
  wait "$pid" 2>/dev/null
  echo "window media test: ok"
'
