#!/usr/bin/env bash
# Black-box test of the media store through hesto-testhost with a real HTTP
# client: a chunked upload of 20 MiB, the media entry's range matrix and
# headers, access (403 locked or without the owner grant, 404 otherwise), a
# removal while the file is being read, and saving a copy.
set -euo pipefail
source "$(dirname "$0")/start_testhost.sh"

get() {  # get PATH [RANGE] -> "status size" on standard output; headers in $work/h, body in $work/b
  local range=()
  [ $# -ge 2 ] && range=(-H "Range: $2")
  curl -s -D "$work/h" -o "$work/b" -w '%{http_code} %{size_download}' "${range[@]}" "$base$1"
}
header() {  # header NAME -> its value from $work/h ("" when absent)
  grep -i "^$1:" "$work/h" | head -n 1 | sed 's/^[^:]*: //' | tr -d '\r' || true
}

sign_in office_code_create '{"code":"2468"}' "office code"

python3 -c "import os,sys; sys.stdout.buffer.write(b'\x00\x00\x00\x18ftypisom' + os.urandom(20971520 - 12))" >"$work/video.mp4"
python3 -c "import os,sys; sys.stdout.buffer.write(b'\x89PNG\r\n\x1a\n' + os.urandom(992))" >"$work/deed.png"
video=$(upload "$work/video.mp4" video/mp4 public)
vid=$(jq -r .id <<<"$video")
expect "finished upload" "$(jq -c 'del(.id)' <<<"$video")" \
  '{"availability":"ready","bytes":20971520,"kind":"video","mime":"video/mp4","name":"video.mp4"}'

# The whole file without a Range header: every byte, with its length.
expect "whole file" "$(get "/media/$vid")" "200 20971520"
expect "whole file's length" "$(header Content-Length)" "20971520"
cmp -s "$work/b" "$work/video.mp4" || fail "whole file differs"
expect "type" "$(header Content-Type)" "video/mp4"
expect "ranges" "$(header Accept-Ranges)" "bytes"
expect "cache" "$(header Cache-Control)" "private, max-age=31536000, immutable"
expect "nosniff" "$(header X-Content-Type-Options)" "nosniff"

# The range matrix: RANGE STATUS CONTENT-RANGE BYTES FIRST-OFFSET. A value in
# another unit or with a byte above 0x7E is no range at all (200, the whole
# file); after "bytes=" a start that is not a number counts as 0 and an end
# that is not one as open.
while IFS='|' read -r range status content_range bytes from; do
  expect "range $range" "$(get "/media/$vid" "$range")" "$status $bytes"
  expect "content range of $range" "$(header Content-Range)" "$content_range"
  if [ "$bytes" -gt 0 ]; then
    cmp -s "$work/b" <(tail -c +"$((from + 1))" "$work/video.mp4" | head -c "$bytes") || fail "bytes of $range"
  fi
done <<'MATRIX'
bytes=0-|206|bytes 0-8388607/20971520|8388608|0
bytes=0-99|206|bytes 0-99/20971520|100|0
bytes=20971000-|206|bytes 20971000-20971519/20971520|520|20971000
bytes=-500|206|bytes 20971020-20971519/20971520|500|20971020
bytes=100-50000000|206|bytes 100-8388707/20971520|8388608|100
bytes=-0|416|bytes */20971520|0|0
bytes=20971520-|416|bytes */20971520|0|0
items=0-10|200||20971520|0
Bytes=0-10|200||20971520|0
bytes=0-10é|200||20971520|0
bytes=abc-5|206|bytes 0-5/20971520|6|0
bytes= 0-10|206|bytes 0-10/20971520|11|0
bytes=--5|206|bytes 0-8388607/20971520|8388608|0
bytes=|206|bytes 0-8388607/20971520|8388608|0
bytes=99999999999999999999-|206|bytes 0-8388607/20971520|8388608|0
MATRIX

# Paths that name no item.
for path in /media/ /media/x /media/00000000-0000-4000-8000-000000000000 "/media/..%2Fhesto.sqlite"; do
  expect "unknown $path" "$(get "$path")" "404 0"
done

# A document: 403 until attached and granted, then 200 and never cached.
deed=$(jq -r .id <<<"$(upload "$work/deed.png" image/png document)")
expect "loose document" "$(get "/media/$deed")" "403 0"
input='{"specifications":{"propertyType":"house","district":"المنصور","areaSqm":"200"},"offer":{"transactionType":"sale","askingPrice":"150000"}}'
property=$(jq -r .id <<<"$(call property_save "{\"input\":$input}")")
grant() { call access_authorize "{\"password\":\"2468\",\"scope\":\"owner:$property\"}"; }
jq -e '.epoch' <<<"$(grant)" >/dev/null || fail "grant"
attached=$(call property_save "{\"id\":\"$property\",\"input\":${input%\}},\"expectedVersion\":1,\"documents\":[\"$deed\"]}}")
jq -e '.version == 2' <<<"$attached" >/dev/null || fail "attach: $attached"
call access_revoke "{\"scope\":\"owner:$property\"}" >/dev/null
expect "document without the grant" "$(get "/media/$deed")" "403 0"
jq -e '.epoch' <<<"$(grant)" >/dev/null || fail "grant again"
expect "granted document" "$(get "/media/$deed")" "200 1000"
expect "document cache" "$(header Cache-Control)" "no-store"
cmp -s "$work/b" "$work/deed.png" || fail "document bytes"

# A copy: saved through its part file, never over the office's own files.
# The save dialog's answer comes from the test host's dialog queue.
dialog "$work/copy.mp4"
copy=$(call media_export "{\"id\":\"$vid\",\"path\":\"$work/copy.mp4\"}")
expect "copy" "$(jq -c . <<<"$copy")" '{"bytes":20971520,"name":"video.mp4","saved":true}'
cmp -s "$work/copy.mp4" "$work/video.mp4" || fail "copy differs"
dialog "$work/data/hesto.sqlite"
refused=$(call media_export "{\"id\":\"$vid\",\"path\":\"$work/data/hesto.sqlite\"}")
expect "copy into the data folder" "$(jq -r .code <<<"$refused")" "VALIDATION_ERROR"

# Removal while a slow client is reading the file: the read goes on to the
# end, later requests find nothing, and no file is left.
curl -s --limit-rate 4M -o "$work/slow" "$base/media/$vid" &
reader=$!
for _ in $(seq 1 400); do
  [ -s "$work/slow" ] && break
  kill -0 "$reader" 2>/dev/null || fail "the slow reader ended before it read"
  sleep 0.05
done
[ -s "$work/slow" ] || fail "the slow reader read nothing within 20 s"
expect "cancel" "$(call media_cancel "{\"id\":\"$vid\"}")" "{}"
expect "after removal" "$(get "/media/$vid")" "404 0"
wait "$reader" || fail "the reader was cut off"
cmp -s "$work/slow" "$work/video.mp4" || fail "the read that began before the removal differs"
[ ! -e "$work/data/media/$vid" ] || fail "the stored file is still there"

# A locked session sees nothing.
call session_lock '{}' >/dev/null
expect "locked" "$(get "/media/$deed")" "403 0"
echo "media black-box test passed"
