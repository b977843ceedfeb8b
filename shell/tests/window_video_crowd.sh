#!/usr/bin/env bash
# The window's video endpoint against another local user's crowd, and the
# viewer's failure message, in the real window (WebKitGTK under Xvfb). The
# window runs with the open-file limit of a desktop session (1,024); the
# video is a 60 s VP8 WebM encoded at test time with GStreamer, uploaded
# through the test host on the data folder the window then opens.
# - Another local user (nobody; tools/endpoint_crowd.cpp) holds 64
#   connections that send one byte of a request head a second, then those
#   and 1,600 idle ones, then the idle ones alone, each opened again as soon
#   as the endpoint closes it. Under each crowd the viewer plays the video
#   within twice what a view takes here with no crowd and 5 s more, plays
#   on after each of 10 seeks (each within three times the slowest seek with
#   no crowd and 5 s more), and a keyed request sent 10, 50 and 200 ms after
#   its connect is answered 10 times out of 10 each.
# - The endpoint logs once that another user's connections are reset.
# - With the video's file gone, the viewer says the file is missing, not
#   that its format is unsupported, and the log names the failure with what
#   the endpoint answered.
# The page is read through the window's test control pipe (HESTO_TEST_CONTROL,
# see shell/window/test_control.h).
# Usage: window_video_crowd.sh <hesto> <hesto-testhost> <endpoint_crowd>
set -euo pipefail
. "$(dirname "$(realpath "$0")")/window_lib.sh"
need xvfb-run python3 jq mkfifo gst-launch-1.0
[ -x "$3" ] || fail "no crowd program at $3"
id nobody >/dev/null 2>&1 || fail "there is no user nobody"
window_scratch
# The crowd must be another local user: where the machine denies becoming
# one (not root, no CAP_SETUID), the crowd tool says so and the test is skipped.
checked=0
said=$("$3" --check-as nobody 2>&1) || checked=$?
[ "$checked" -ne 77 ] || skip "the crowd must be another local user, which this machine denies: $said"
[ "$checked" -eq 0 ] || fail "the crowd tool could not check the user nobody (exit $checked): $said"
export XDG_DATA_HOME="$work/xdg"
data="$XDG_DATA_HOME/com.hesto.realestate"
mkdir -p "$data"

# --- The video: 60 s of noise at 10 frames a second, 1 Mbit/s -----------------
noise_webm 60 1000000 "$work/clip.webm"
echo "encoded a 60 s WebM of $(stat -c %s "$work/clip.webm") bytes"

# --- The data folder, prepared by the test host -------------------------------
lay_video_office "$2" "$work/clip.webm" جولة.webm video/webm

# The preview of the house in «المنصور», then its viewer, played muted:
# answers how long from the viewer's opening until the video played on, and
# its address; or the viewer's failure.
export VIEW_PLAY="$UNTIL"$(one_line <<'EOF'
 const card = await until(() => [...document.querySelectorAll(".property-card")].find((c) => c.textContent.includes("المنصور")));
 button("معاينة", card).click();
 const gallery = await until(() => document.querySelector("dialog[open] .media-gallery"));
 const from = performance.now();
 button("عرض مكبّر", gallery).click();
 const viewer = await until(() => [...document.querySelectorAll("dialog[open]")].find((d) => d.textContent.includes("عرض الفيديو بالحجم الكامل")));
 const shown = await until(() => viewer.querySelector(".media-failed") ?? [...viewer.querySelectorAll("video")].find((v) => v.readyState >= 1));
 if (!(shown instanceof HTMLVideoElement)) return { failed: shown.textContent.trim() };
 shown.muted = true;
 shown.play().catch(() => {});
 await until(() => shown.currentTime > 0.2 || shown.error);
 shown.pause();
 return { ms: Math.round(performance.now() - from), address: shown.currentSrc, error: shown.error?.code ?? null };
EOF
)

# Seeks the viewer's video to __AT__ s and plays it muted: answers whether the
# seek ended (within __LIMIT__ ms), where it landed and how far it then
# played (within __LIMIT__ ms), the milliseconds both took, and the
# element's error.
export SEEK=$(one_line <<'EOF'
 const video = [...document.querySelectorAll("dialog[open] video")].pop();
 const wait = async (f, ms) => { for (let t = 0; t < ms && !f(); t += 50) await new Promise((r) => setTimeout(r, 50)); return f(); };
 video.pause();
 const from = performance.now();
 let seeked = false;
 video.addEventListener("seeked", () => { seeked = true; }, { once: true });
 video.currentTime = __AT__;
 await wait(() => seeked || video.error, __LIMIT__);
 const landed = video.currentTime;
 video.play().catch(() => {});
 await wait(() => video.currentTime - landed >= 0.3 || video.ended || video.error, __LIMIT__);
 const moved = video.currentTime - landed;
 video.pause();
 return { at: __AT__, seeked, landed, moved, ms: Math.round(performance.now() - from), error: video.error?.code ?? null };
EOF
)

# The page's player, as far as the endpoint sees it: COUNT requests for 100
# bytes of ADDRESS for each delay in DELAYS (ms, comma-separated) between the
# connect and the request head. Prints "answered N of M", then each failure.
cat >"$work/probe.py" <<'PY'
import socket, sys, time, urllib.parse
address, delays, count = sys.argv[1], [int(d) for d in sys.argv[2].split(",")], int(sys.argv[3])
url = urllib.parse.urlsplit(address)
target = url.path + "?" + url.query
failures, asked = [], 0
for delay in delays:
    for i in range(count):
        asked += 1
        start = asked * 1000
        got = b""
        try:
            with socket.create_connection((url.hostname, url.port), timeout=5) as s:
                time.sleep(delay / 1000)  # a player that sends its head a while after its connect
                s.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nRange: bytes=%d-%d\r\n\r\n"
                           % (target, url.netloc, start, start + 99)).encode())
                while True:
                    piece = s.recv(65536)
                    if not piece:
                        break
                    got += piece
        except OSError as error:
            failures.append("%d ms: %s after %d bytes" % (delay, error, len(got)))
            continue
        head, _, body = got.partition(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.1 206 ") or len(body) != 100:
            failures.append("%d ms: %s" % (delay, head.split(b"\r\n")[0].decode() if head else "closed unanswered"))
print("answered %d of %d" % (asked - len(failures), asked))
for failure in failures:
    print(failure)
PY

export HESTO_BIN="$1" CROWD="$3" DATA="$data"
in_display '
  ulimit -Sn 1024
  echo "set up in $SECONDS s"
  open_window
  wait_opened session_lock "{}" >/dev/null
  sign_in
  log="$DATA/logs/hesto.log"

  # The endpoint'"'"'s port, from a first view.
  answer=$(ask "$VIEW_PLAY")
  address=$(jq -r ".value.address // empty" <<<"$answer")
  [[ "$address" =~ ^http://127\.0\.0\.1:([0-9]+)/media/([0-9a-f-]{36})\?key=[0-9a-f]{64}$ ]] || fail "the video does not play from the endpoint: $answer"
  port=${BASH_REMATCH[1]}
  media_id=${BASH_REMATCH[2]}
  ask_true "$CLOSE_ALL" "closing the first view"
  # What a view takes here with no crowd (a busy machine makes it longer).
  answer=$(ask "$VIEW_PLAY")
  alone=$(jq -r ".value.ms // empty" <<<"$answer")
  [ -n "$alone" ] || fail "the viewer does not play with no crowd: $answer"
  # seeks LIMIT: the ten seeks, each given LIMIT ms to land and LIMIT ms to
  # play on; counts in `seeks` those that played on, and the slowest of them
  # in `slowest`.
  seeks() {
    local at answer
    seeks=0 slowest=0
    for at in 5 47 12 33 56 2 40 21 51 9; do
      answer=$(ask "$(sed "s/__AT__/$at/g; s/__LIMIT__/$1/g" <<<"$SEEK")")
      if jq -e ".value.seeked and .value.error == null and ((.value.landed - .value.at) | fabs < 1) and .value.moved >= 0.3" <<<"$answer" >/dev/null; then
        seeks=$((seeks + 1))
        slowest=$(jq -r "[.value.ms, $slowest] | max" <<<"$answer")
      else
        echo "$what: the seek to $at s: $answer" >&2
      fi
    done
  }
  what="no crowd"
  seeks 30000
  [ "$seeks" -eq 10 ] || fail "with no crowd: $seeks of 10 seeks played on"
  # With a crowd a seek may take three times what the slowest took here, and
  # 5 s more (at least 8 s), to land and as much again to play on: on a busy
  # machine the crowd's churn slows the viewer's decoding as well as its
  # requests. A crowd that held the endpoint would hold the seek for as long
  # as the crowd lasts, which is until its seeks are done.
  seek_limit=$((3 * slowest + 5000 > 8000 ? 3 * slowest + 5000 : 8000))
  # A view may take twice what it took here, and 5 s more: on a busy machine
  # the churn of the crowd takes from the processors the viewer needs. A
  # crowd that held the endpoint would hold the view as long as it lasts.
  play_limit=$((2 * alone + 5000))
  echo "with no crowd: the viewer played after $alone ms; 10 of 10 seeks played on, the slowest in $slowest ms"
  ask_true "$CLOSE_ALL" "closing the second view"

  for crowd in "64 0" "64 1600" "0 1600"; do
    set -- $crowd
    what="$1 trickling and $2 idle connections of another user"
    started=$SECONDS
    rm -f "$WORK/crowd.in" "$WORK/crowd.out"
    mkfifo "$WORK/crowd.in"
    "$CROWD" "$port" "$2" "$1" --as nobody <"$WORK/crowd.in" >"$WORK/crowd.out" 2>&1 &
    crowd_pid=$!
    exec 5>"$WORK/crowd.in"
    for _ in $(seq 1 600); do grep -q ready "$WORK/crowd.out" 2>/dev/null && break; kill -0 "$crowd_pid" 2>/dev/null || break; sleep 0.1; done
    grep -q ready "$WORK/crowd.out" || fail "$what: the crowd is not ready: $(cat "$WORK/crowd.out")"

    answer=$(ask "$VIEW_PLAY")
    jq -e ".value.ms != null and .value.ms <= $play_limit and .value.error == null" <<<"$answer" >/dev/null ||
      fail "$what: the viewer did not play within $play_limit ms (twice the $alone ms it takes with no crowd, and 5 s): $answer"
    address=$(jq -r .value.address <<<"$answer")
    played="played after $(jq -r .value.ms <<<"$answer") ms"
    seeks "$seek_limit"
    [ "$seeks" -eq 10 ] || fail "$what: $seeks of 10 seeks played on within $seek_limit ms each"
    probed=$(python3 "$WORK/probe.py" "$address" 10,50,200 10)
    [ "$(head -n 1 <<<"$probed")" == "answered 30 of 30" ] || fail "$what: keyed requests: $probed"
    ask_true "$CLOSE_ALL" "closing the viewer beside $what"

    exec 5>&-
    wait "$crowd_pid" || fail "$what: the crowd failed: $(cat "$WORK/crowd.out")"
    summary=$(tail -n 1 "$WORK/crowd.out")
    [[ "$summary" =~ ([0-9]+)\ of\ them\ closed ]] && [ "${BASH_REMATCH[1]}" -gt 0 ] ||
      fail "$what: the endpoint closed none of them: $summary"
    echo "beside $what: the viewer $played, 10 of 10 seeks played on, 30 of 30 keyed requests answered (the crowd $summary; $((SECONDS - started)) s)"
  done
  grep -q "WARN video endpoint: a connection of another local user (uid $(id -u nobody)) was reset at once" "$log" ||
    fail "the endpoint did not log the other user'"'"'s connections"
  [ "$(grep -c "a connection of another local user" "$log")" -eq 1 ] || fail "the other user'"'"'s connections were logged more than once"

  # --- A video whose file is gone ---------------------------------------------
  stored=$(find "$DATA" -type f -name "$media_id")
  [ -n "$stored" ] || fail "the video'"'"'s file is not in the data folder"
  rm $stored
  answer=$(ask "$OPEN_VIDEO_VIEWER")
  [[ "$(jq -r .value.failed <<<"$answer")" == "ملف هذا الفيديو غير موجود."* ]] ||
    fail "the viewer of a video without its file: $answer"
  line=$(grep "WARN video $media_id did not play in the page: " "$log" | tail -n 1)
  [[ "$line" == *"; the endpoint answered "*" request(s) for its address, the last with 404 (no such item or file)" ]] ||
    fail "the failure of the video without its file is not logged with its cause: ${line:-no line}"
  grep -q "key=" "$log" && fail "a key in the log"
  ask_true "$CLOSE_ALL" "closing the viewer of the missing file"
  echo "a video without its file: the viewer says so, and the log names it: ${line#* WARN }"
  end_window
  echo "window video crowd test: ok ($SECONDS s on the screen)"
'
