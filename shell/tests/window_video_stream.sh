#!/usr/bin/env bash
# A large stored video in the real window (WebKitGTK under Xvfb): it plays
# from the window's loopback endpoint by ranges, not from a copy of its bytes.
# The video is the 4 s MP4 clip (shell/tests/media/clip.mp4, its index (moov)
# before its media data) made 200 MB long at test time by a `free` box after
# it, which a player that reads the file whole must read too. It is uploaded
# through the test host on the data folder the window then opens.
# - The preview's full-size viewer has the video playable (readyState >= 1)
#   from an address of the endpoint within 5 s more than the 4 s clip took
#   in the same viewer (the clip's time is this machine's pace at that
#   moment: on a busy machine a fixed bound says more of the machine than of
#   the endpoint).
# - Seeked near its end, it plays on.
# - 30 s after the viewer and the preview close, WebKit's network and web
#   processes of the window together hold at most 80 MB more than before the
#   preview opened (after the 4 s clip itself was played in the same viewer
#   and closed, so that the media player and its decoders, which the web
#   process loads once and keeps, are in both figures).
# - The endpoint refuses the address without its key, with a key one digit
#   off and under another Host name; the key is in neither the program's log
#   nor its standard error.
# The page is read through the window's test control pipe (HESTO_TEST_CONTROL,
# see shell/window/test_control.h).
# Usage: window_video_stream.sh <hesto> <hesto-testhost> <clip.mp4>
set -euo pipefail
. "$(dirname "$(realpath "$0")")/window_lib.sh"
need xvfb-run python3 curl jq mkfifo cmp
window_scratch
export XDG_DATA_HOME="$work/xdg"
data="$XDG_DATA_HOME/com.hesto.realestate"
mkdir -p "$data"
[ -s "$3" ] || fail "no clip at $3"

# --- The 200 MB video ---------------------------------------------------------
python3 - "$3" "$work/large.mp4" <<'PY'
import struct, sys
clip = open(sys.argv[1], "rb").read()
FREE = 200 * 1000 * 1000
kinds, at = [], 0
while at < len(clip):
    size, kind = struct.unpack(">I4s", clip[at:at + 8])
    kinds.append(kind)
    at += size
assert kinds == [b"ftyp", b"moov", b"mdat"], kinds
with open(sys.argv[2], "wb") as out:
    out.write(clip)
    out.write(struct.pack(">I4s", FREE, b"free"))
    out.truncate(len(clip) + FREE)
PY
size=$(stat -c %s "$work/large.mp4")

# --- The data folder, prepared by the test host -------------------------------
host_bin="$2"
host_data="$data"
start_host "$work/host.out" "$work/host.err"
video=$(PYTHONPATH="$host_tests" python3 - "$base" "$work/large.mp4" "$3" <<'PY'
import base64, functools, sys
import host_client
base, path, clip = sys.argv[1:]
conn = host_client.connect(base)
call = functools.partial(host_client.call, conn)
host_client.create_office(conn, "2468")
call("rules_accept", {"version": 2, "operationId": "6f1c2b7e-4d3a-4b8e-9c21-0a5e7d9f3b10"})
def upload(path, name):
    media_id = call("media_begin", {"name": name, "mime": "video/mp4", "role": "public"})["id"]
    offset = 0
    with open(path, "rb") as video:
        while piece := video.read(1 << 20):
            call("media_chunk", {"id": media_id, "offset": offset, "data": base64.b64encode(piece).decode()})
            offset += len(piece)
    finished = call("media_finish", {"id": media_id})
    assert finished["bytes"] == offset, finished
    return media_id
short, large = upload(clip, "قصير.mp4"), upload(path, "جولة.mp4")
call("property_save", {"input": {
    "specifications": {"propertyType": "house", "district": "المنصور", "areaSqm": "200"},
    "offer": {"transactionType": "sale", "askingPrice": "150000"}, "media": [short, large]}})
call("session_lock", {})
print(large)
PY
) || fail "seeding the data folder"
stop_host
pid=""

# The preview of the house, then the viewer of its video at __AT__ of 2:
# answers the milliseconds from the press of «عرض مكبّر» until the viewer's
# video is playable, and its address.
export TO_VIEWER="$UNTIL"$(one_line <<'EOF2'
 const card = await until(() => [...document.querySelectorAll(".property-card")].find((c) => c.textContent.includes("المنصور")));
 button("معاينة", card).click();
 const gallery = await until(() => document.querySelector("dialog[open] .media-gallery"));
 if (__AT__ === 2) button("التالي", gallery).click();
 await until(() => gallery.querySelector(".media-position")?.textContent.includes("فيديو · __AT__ / 2"));
 const from = performance.now();
 button("عرض مكبّر", gallery).click();
 const viewer = await until(() => [...document.querySelectorAll("dialog[open]")].find((d) => d.textContent.includes("عرض الفيديو بالحجم الكامل")));
 const shown = await until(() => viewer.querySelector(".media-failed") ?? [...viewer.querySelectorAll("video")].find((v) => v.readyState >= 1));
 if (!(shown instanceof HTMLVideoElement)) return { failed: shown.textContent.trim() };
 return { ms: Math.round(performance.now() - from), address: shown.currentSrc, duration: shown.duration };
EOF2
)

# Seeks the viewer's video near its end and plays it muted: answers the time
# it reached.
export NEAR_END="$UNTIL"$(one_line <<'EOF2'
 const video = [...document.querySelectorAll("dialog[open] video")].pop();
 video.muted = true;
 video.currentTime = video.duration - 0.8;
 await until(() => !video.seeking);
 const from = video.currentTime;
 await video.play();
 await until(() => video.currentTime - from > 0.3 || video.ended);
 return { from, to: video.currentTime };
EOF2
)

export HESTO_BIN="$1" VIDEO="$work/large.mp4" VIDEO_ID="$video" VIDEO_SIZE="$size" LOGS="$data/logs"
in_display '
  # The resident megabytes of the window'"'"'s WebKit network and web processes together.
  webkit_both_mb() { webkit_mb "WebKitNetworkProcess|WebKitWebProcess"; }
  open_window
  wait_opened session_lock "{}" >/dev/null
  sign_in
  [ "$(window_children "WebKitNetworkProcess|WebKitWebProcess" | wc -l)" -ge 2 ] || fail "no WebKit network and web processes under the window"
  # The short clip first, through the same viewer: the web process loads
  # the media player and its decoders once, and keeps them.
  answer=$(ask "${TO_VIEWER//__AT__/1}")
  short_ms=$(jq -r ".value.ms // empty" <<<"$answer")
  [ -n "$short_ms" ] || fail "the viewer does not play the short clip: $answer"
  echo "the 4 s clip was playable in the viewer after $short_ms ms"
  ask_true "$CLOSE_ALL" "closing the short clip'"'"'s viewer and the preview"
  sleep 5
  before=$(webkit_both_mb)

  answer=$(ask "${TO_VIEWER//__AT__/2}")
  ms=$(jq -r ".value.ms // empty" <<<"$answer")
  [ -n "$ms" ] || fail "the viewer does not play the 200 MB video: $answer"
  echo "the 200 MB video was playable in the viewer after $ms ms"
  [ "$ms" -le $((short_ms + 5000)) ] ||
    fail "the 200 MB video took $ms ms to be playable in the viewer, more than 5000 past the clip'"'"'s $short_ms"
  jq -e ".value.duration > 3.9 and .value.duration < 4.1" <<<"$answer" >/dev/null || fail "the video is not 4 s long: $answer"
  address=$(jq -r .value.address <<<"$answer")
  [[ "$address" =~ ^http://127\.0\.0\.1:([0-9]+)/media/$VIDEO_ID\?key=([0-9a-f]{64})$ ]] || fail "the video does not play from the endpoint: $address"
  port=${BASH_REMATCH[1]} key=${BASH_REMATCH[2]}

  answer=$(ask "$NEAR_END")
  jq -e ".value.to > .value.from and .value.from > 3" <<<"$answer" >/dev/null || fail "the video does not play near its end: $answer"
  echo "seeked near the end, it played on: $(jq -c .value <<<"$answer")"

  # The endpoint from outside the page.
  status() { curl -s -o "$WORK/got" -w "%{http_code}" --max-time 10 "$@"; }
  plain="http://127.0.0.1:$port/media/$VIDEO_ID"
  wrong=${key:0:63}$([ "${key:63}" == 0 ] && echo 1 || echo 0)
  [ "$(status "$plain")" == 403 ] || fail "the video was served without its key"
  [ "$(status "$plain?key=$wrong")" == 403 ] || fail "the video was served with a wrong key"
  [ "$(status -H "Host: localhost:$port" "$address")" == 403 ] || fail "the video was served under another Host name"
  [ "$(status -H "Range: bytes=0-99" "$address")" == 206 ] || fail "the minted address does not serve its video"
  cmp -s "$WORK/got" <(head -c 100 "$VIDEO") || fail "the endpoint served other bytes than the video'"'"'s"

  ask_true "$CLOSE_ALL" "closing the viewer and the preview"
  sleep 30
  after=$(webkit_both_mb)
  echo "WebKit network and web processes: $before MB before the preview, $after MB 30 s after the viewer closed"
  [ $((after - before)) -le 80 ] || fail "WebKit kept $((after - before)) MB after the viewer closed, more than 80"

  grep -rqF "$key" "$LOGS" "$WORK/stderr" && fail "the key is written in the log or on standard error"
  [ -n "$(ls -A "$LOGS")" ] || fail "no log to look in"
  end_window
  echo "window video stream test: ok"
'
