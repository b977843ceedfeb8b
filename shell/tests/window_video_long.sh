#!/usr/bin/env bash
# A real long video in the real window (WebKitGTK under Xvfb), played from
# the window's loopback endpoint, and the endpoint against another client.
# The video is a 3-minute VP8 WebM of about 45 MB (its cues, the seek index,
# at its end) encoded at test time with GStreamer, uploaded through the test
# host on the data folder the window then opens. The window runs with the
# open-file limit of a desktop session (1,024).
# - In the preview's full-size viewer it is about 180 s long; played from
#   60 s (well past the first 8 MiB) it plays on; seeked to 6 s before its
#   end it lands within a second of the asked time and plays to its end.
# - Ten views (viewer and preview opened, a second played, both closed):
#   the web process's resident memory after the tenth is at most 200 MB above
#   what it was after the second. A player that is never let go keeps what
#   it buffered, the whole 45 MB video here, each view; what the engine's
#   own caches and collections move, with other tests running beside this
#   one, stays under the bound.
# - Another client opens 2,000 idle connections to the endpoint and 8 that
#   send one byte of a request every 2 s: meanwhile an app command answers,
#   and the viewer plays the video again from a fresh address.
# - A lock retires the address's key: refused once signed in again.
# The page is read through the window's test control pipe (HESTO_TEST_CONTROL,
# see shell/window/test_control.h).
# Usage: window_video_long.sh <hesto> <hesto-testhost>
set -euo pipefail
. "$(dirname "$(realpath "$0")")/window_lib.sh"
need xvfb-run python3 curl jq mkfifo gst-launch-1.0
window_scratch
export XDG_DATA_HOME="$work/xdg"
data="$XDG_DATA_HOME/com.hesto.realestate"
mkdir -p "$data"

# --- The video: 180 s of noise at 10 frames a second, 2 Mbit/s ---------------
noise_webm 180 2000000 "$work/long.webm"
size=$(stat -c %s "$work/long.webm")
[ "$size" -ge $((30 << 20)) ] || fail "the encoded video holds only $size bytes"
echo "encoded a 180 s WebM of $size bytes"

# --- The data folder, prepared by the test host -------------------------------
lay_video_office "$2" "$work/long.webm" جولة.webm video/webm

# Seeks the viewer's video to __AT__ s and plays it muted for __FOR__ s of
# its own time (or to its end): answers where the seek landed, where it got
# and whether it ended (after at most 10 s for the seek and 15 s of play).
export SEEK_PLAY=$(one_line <<'EOF2'
 const video = [...document.querySelectorAll("dialog[open] video")].pop();
 const wait = async (f, ms) => { for (let t = 0; t < ms && !f(); t += 50) await new Promise((r) => setTimeout(r, 50)); return f(); };
 video.muted = true;
 video.pause();
 const asked = __AT__;
 let seeks = 0;
 video.addEventListener("seeked", () => seeks++, { once: true });
 video.currentTime = asked;
 await wait(() => seeks > 0, 10000);
 const landed = video.currentTime;
 video.play().catch(() => {});
 await wait(() => video.currentTime - landed >= __FOR__ || video.ended, 15000);
 const reached = video.currentTime;
 video.pause();
 const buffered = [...Array(video.buffered.length).keys()].map((i) => [video.buffered.start(i), video.buffered.end(i)]);
 return { asked, seeked: seeks > 0, landed, reached, ended: video.ended, duration: video.duration, readyState: video.readyState, networkState: video.networkState, error: video.error?.code ?? null, buffered };
EOF2
)

# Another local client: 2,000 idle connections to the endpoint, each one the
# endpoint closes opened again every 2 s, and 8 that send one byte of a
# request every 2 s, for HOLD seconds; it writes "ready" to its output once
# they are open, then how many slow ones the endpoint had closed.
cat >"$work/crowd.py" <<'PY'
import resource, socket, sys, time
port, hold, out = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
def connect():
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.setblocking(False)
    return s
idle = [connect() for _ in range(2000)]
slow = [connect() for _ in range(8)]
with open(out, "w") as f:
    f.write("ready\n")
request = b"GET /media/00000000-0000-0000-0000-000000000000?key=" + b"0" * 64 + b" HTTP/1.1\r\nHost: x\r\n\r\n"
def closed(s):
    try:
        return s.recv(1, socket.MSG_PEEK) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True
start, at = time.monotonic(), 0
while time.monotonic() - start < hold:
    for i, s in enumerate(idle):
        if closed(s):
            try:
                idle[i] = connect()
            except OSError:
                continue
            s.close()
    for s in slow:
        try:
            s.send(request[at:at + 1])
        except OSError:
            pass
    at += 1
    time.sleep(2)
with open(out, "a") as f:
    f.write("slow closed %d of 8\n" % sum(map(closed, slow)))
PY

export HESTO_BIN="$1" VIDEO="$work/long.webm"
in_display '
  # The resident megabytes of the window'"'"'s WebKit web process.
  web_mb() { webkit_mb WebKitWebProcess; }
  status() { curl -s -o /dev/null -w "%{http_code}" --max-time 10 -H "Range: bytes=0-99" "$1"; }
  seek_play() { local line=${SEEK_PLAY//__AT__/$1}; ask "${line//__FOR__/$2}"; }
  ulimit -Sn 1024
  open_window
  wait_opened session_lock "{}" >/dev/null
  sign_in
  [ "$(window_children WebKitWebProcess | wc -l)" -ge 1 ] || fail "no WebKit web process under the window"

  # --- Plays past the first 8 MiB and seeks near its end -----------------------
  answer=$(ask "$OPEN_VIDEO_VIEWER")
  address=$(jq -r ".value.address // empty" <<<"$answer")
  [[ "$address" =~ ^http://127\.0\.0\.1:([0-9]+)/media/[0-9a-f-]{36}\?key=[0-9a-f]{64}$ ]] || fail "the video does not play from the endpoint: $answer"
  port=${BASH_REMATCH[1]}
  jq -e ".value.duration > 179 and .value.duration < 181" <<<"$answer" >/dev/null || fail "the video is not 180 s long: $answer"
  answer=$(seek_play 60 1)
  echo "played from 60 s: $(jq -c .value <<<"$answer")"
  jq -e ".value.reached >= 61 and (.value.ended | not)" <<<"$answer" >/dev/null || fail "the video does not play on from 60 s: $answer"
  answer=$(seek_play 174 30)
  echo "seeked to 174 s: $(jq -c .value <<<"$answer")"
  jq -e ".value.seeked and ((.value.landed - .value.asked) | fabs < 1)" <<<"$answer" >/dev/null || fail "the seek to 174 s landed elsewhere: $answer"
  jq -e ".value.ended and .value.reached > 179" <<<"$answer" >/dev/null || fail "the video does not play to its end: $answer"
  ask_true "$CLOSE_ALL" "closing the viewer and the preview"

  # --- Ten views: the web process gives its memory back ------------------------
  for view in $(seq 1 10); do
    answer=$(ask "$OPEN_VIDEO_VIEWER")
    jq -e ".value.address" <<<"$answer" >/dev/null || fail "view $view: the viewer does not play the video: $answer"
    answer=$(seek_play $((view * 15)) 1)
    jq -e ".value.reached - .value.landed >= 1" <<<"$answer" >/dev/null || fail "view $view does not play: $answer"
    ask_true "$CLOSE_ALL" "closing view $view"
    if [ "$view" -eq 2 ] || [ "$view" -eq 10 ]; then
      sleep 5
      eval "after_$view=\$(web_mb)"
    fi
  done
  echo "web process: $after_2 MB after view 2, $after_10 MB after view 10"
  [ $((after_10 - after_2)) -le 200 ] || fail "the web process grew by $((after_10 - after_2)) MB from view 2 to view 10, more than 200"

  # --- Another client crowds the endpoint --------------------------------------
  python3 "$WORK/crowd.py" "$port" 20 "$WORK/crowd.out" &
  crowd=$!
  for _ in $(seq 1 200); do grep -q ready "$WORK/crowd.out" 2>/dev/null && break; sleep 0.1; done
  grep -q ready "$WORK/crowd.out" || fail "the crowd did not connect"
  answer=$(call_from_page bootstrap "{}")
  jq -e ".value.status == 200 and .value.failed == null" <<<"$answer" >/dev/null || fail "an app command beside the crowd: $answer"
  answer=$(ask "$OPEN_VIDEO_VIEWER")
  address=$(jq -r ".value.address // empty" <<<"$answer")
  [ -n "$address" ] || fail "the viewer does not play the video beside the crowd: $answer"
  answer=$(seek_play 90 1)
  jq -e ".value.reached - .value.landed >= 1" <<<"$answer" >/dev/null || fail "the video does not play beside the crowd: $answer"
  ask_true "$CLOSE_ALL" "closing the viewer beside the crowd"
  wait "$crowd"
  echo "beside the crowd an app command answered and the video played; $(tail -n 1 "$WORK/crowd.out")"
  grep -q "slow closed 8 of 8" "$WORK/crowd.out" || fail "the endpoint kept a slow connection open: $(tail -n 1 "$WORK/crowd.out")"

  # --- A lock retires the key --------------------------------------------------
  [ "$(status "$address")" == 206 ] || fail "the minted address does not serve its video"
  lock_and_reload
  [ "$(status "$address")" == 403 ] || fail "the key answered while the session is locked"
  sign_in
  [ "$(status "$address")" == 403 ] || fail "the key minted before the lock answered once signed in again"
  end_window
  echo "window long video test: ok"
'
