#!/usr/bin/env bash
# Ten views of a phone's kind of recording in the real window (WebKitGTK
# under Xvfb): each video element is let go once it leaves the page.
# The video is a 3-minute MP4 of H.264 (1920 x 1080 at 15 frames a second,
# about 6 Mbit/s) and AAC, its index (the moov box) at its end as phones
# write it, encoded at test time with GStreamer and uploaded through the test
# host on the data folder the window then opens.
# Each view opens the preview and its full-size viewer, seeks the viewer's
# video to a new place, plays it 3 s, and closes the viewer and the preview.
# The resident memory of the window's WebKit web and network processes after
# the tenth close is at most 150 MB above what it was after the second, and
# their threads at most 12 more. A player that is kept after its element
# left the page holds its buffers and about ten threads until the engine
# happens to collect it: some 300 MB more over the eight views here (about
# 50 MB with each player let go), and 10 to 40 threads more between two
# collections (none with each player let go); what the engine's caches move,
# with other tests running beside this one, stays under the bounds.
# The page is read through the window's test control pipe (HESTO_TEST_CONTROL,
# see shell/window/test_control.h).
# Usage: window_video_views.sh <hesto> <hesto-testhost>
set -euo pipefail
. "$(dirname "$(realpath "$0")")/window_lib.sh"
need xvfb-run python3 jq mkfifo gst-launch-1.0
window_scratch
export XDG_DATA_HOME="$work/xdg"
data="$XDG_DATA_HOME/com.hesto.realestate"
mkdir -p "$data"

# --- The video: 180 s of H.264 and AAC in MP4, its index at its end ----------
gst-launch-1.0 -q -e mp4mux name=mux faststart=false ! filesink location="$work/phone.mp4" \
  videotestsrc pattern=smpte num-buffers=2700 ! video/x-raw,width=1920,height=1080,framerate=15/1 \
  ! x264enc speed-preset=ultrafast bitrate=6000 key-int-max=30 ! mux. \
  audiotestsrc wave=ticks num-buffers=7752 samplesperbuffer=1024 ! audio/x-raw,rate=44100,channels=2 \
  ! audioconvert ! avenc_aac ! aacparse ! mux. >"$work/gst.out" 2>&1 || fail "encoding the video: $(cat "$work/gst.out")"
size=$(stat -c %s "$work/phone.mp4")
[ "$size" -ge $((80 << 20)) ] || fail "the encoded video holds only $size bytes"
# The index at the end: ftyp first, moov after mdat.
python3 - "$work/phone.mp4" <<'PY' || fail "the encoded video does not hold its index at its end"
import struct, sys
with open(sys.argv[1], "rb") as f:
    boxes = []
    while head := f.read(8):
        size, kind = struct.unpack(">I4s", head)
        if size == 1:
            size = struct.unpack(">Q", f.read(8))[0] - 8
        boxes.append(kind.decode())
        f.seek(size - 8, 1)
print("top-level boxes:", boxes)
sys.exit(0 if boxes[:1] == ["ftyp"] and boxes.index("moov") > boxes.index("mdat") else 1)
PY
echo "encoded a 180 s MP4 of $size bytes"

# --- The data folder, prepared by the test host -------------------------------
lay_video_office "$2" "$work/phone.mp4" جولة.mp4 video/mp4

# Seeks the viewer's video to __AT__ s and plays it muted for 3 s of its own
# time: answers where the seek landed and where it got (after at most 10 s
# for the seek and 15 s of play). It first lets the viewer apply the
# preview's position, which the viewer does as the metadata arrives: it
# waits for the metadata (a busy machine can be slow to bring it, and a seek
# asked before would be undone by the viewer's), lets the viewer's own
# handler of that event run, then waits until that seek is done. The
# video's events from the seek on come with the answer, to tell a failure's
# story.
export SEEK_PLAY=$(one_line <<'EOF2'
 const video = [...document.querySelectorAll("dialog[open] video")].pop();
 const wait = async (f, ms) => { for (let t = 0; t < ms && !f(); t += 50) await new Promise((r) => setTimeout(r, 50)); return f(); };
 let loaded = video.readyState >= 1;
 video.addEventListener("loadedmetadata", () => { loaded = true; }, { once: true });
 await wait(() => loaded, 20000);
 await new Promise((r) => setTimeout(r, 0));
 await wait(() => !video.seeking, 10000);
 video.muted = true;
 video.pause();
 let seeks = 0;
 const events = [];
 for (const name of ["emptied", "loadstart", "loadedmetadata", "seeking", "seeked", "waiting", "playing", "abort", "stalled"])
   video.addEventListener(name, () => events.push(`${name} at ${video.currentTime.toFixed(2)} s, ready ${video.readyState}`));
 video.addEventListener("seeked", () => seeks++, { once: true });
 video.currentTime = __AT__;
 await wait(() => seeks > 0, 10000);
 const landed = video.currentTime;
 video.play().catch(() => {});
 await wait(() => video.currentTime - landed >= 3 || video.ended, 15000);
 const reached = video.currentTime;
 video.pause();
 return { seeked: seeks > 0, landed, reached, error: video.error?.code ?? null, events };
EOF2
)

export HESTO_BIN="$1"
in_display '
  webkit() { window_children "WebKitNetworkProcess|WebKitWebProcess"; }
  # The resident megabytes and the threads of the window'"'"'s WebKit web and
  # network processes.
  resident_mb() { webkit_mb "WebKitNetworkProcess|WebKitWebProcess"; }
  threads() {
    local each total=0
    for each in $(webkit); do total=$((total + $(awk "/^Threads:/ {print \$2}" "/proc/$each/status"))); done
    echo "$total"
  }
  open_window
  wait_opened session_lock "{}" >/dev/null
  sign_in
  [ "$(webkit | wc -l)" -ge 2 ] || fail "no WebKit network and web processes under the window"

  for view in $(seq 1 10); do
    answer=$(ask "$OPEN_VIDEO_VIEWER")
    address=$(jq -r ".value.address // empty" <<<"$answer")
    [[ "$address" =~ ^http://127\.0\.0\.1:[0-9]+/media/[0-9a-f-]{36}\?key=[0-9a-f]{64}$ ]] || fail "view $view: the video does not play from the endpoint: $answer"
    jq -e ".value.duration > 179 and .value.duration < 181" <<<"$answer" >/dev/null || fail "view $view: the video is not 180 s long: $answer"
    answer=$(ask "${SEEK_PLAY//__AT__/$((view * 16))}")
    jq -e ".value.seeked and ((.value.landed - $((view * 16))) | fabs < 1) and .value.reached - .value.landed >= 3" <<<"$answer" >/dev/null || fail "view $view does not seek to $((view * 16)) s and play: $answer"
    ask_true "$CLOSE_ALL" "closing view $view"
    if [ "$view" -eq 2 ] || [ "$view" -eq 10 ]; then
      sleep 5
      eval "mb_$view=\$(resident_mb) threads_$view=\$(threads)"
    fi
    echo "after view $view: $(resident_mb) MB, $(threads) threads; $(jq -c .value <<<"$answer")"
  done
  echo "web and network processes: $mb_2 MB and $threads_2 threads after view 2, $mb_10 MB and $threads_10 threads after view 10"
  [ $((mb_10 - mb_2)) -le 150 ] || fail "the web and network processes grew by $((mb_10 - mb_2)) MB from view 2 to view 10, more than 150"
  [ $((threads_10 - threads_2)) -le 12 ] || fail "the web and network processes gained $((threads_10 - threads_2)) threads from view 2 to view 10, more than 12"
  end_window
  echo "window video views test: ok"
'
