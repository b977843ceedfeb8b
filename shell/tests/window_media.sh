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
. "$(dirname "$(realpath "$0")")/window_lib.sh"
need xvfb-run python3 curl jq base64 cmp mkfifo
window_scratch
export XDG_DATA_HOME="$work/xdg"
data="$XDG_DATA_HOME/com.hesto.realestate"
mkdir -p "$data"

# --- The data folder, prepared by the test host ------------------------------
host_bin="$2"
host_data="$data"
start_host "$work/host.out" "$work/host.err"

# A real PNG of 320 x 240 noisy pixels (about 230 KB, read in several pieces).
noisy_png "$work/photo.png" 320 240
size=$(stat -c %s "$work/photo.png")

# Sign-up, the photo in chunks of 64 KiB, a property holding it, then lock.
seeded=$(lay_office "$work/photo.png") || fail "seeding the data folder"
stop_host
pid=""

# --- The window ----------------------------------------------------------------
export HESTO_BIN="$1" PHOTO="$work/photo.png" PHOTO_SIZE="$size" PHOTO_ID="$seeded"
in_display '
  expect() { [ "$2" == "$3" ] || fail "$1: got $2, want $3"; }
  open_window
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

  end_window
  echo "window media test: ok"
'
