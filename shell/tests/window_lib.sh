# Sourced by the tests of the real window, first thing: the helpers of
# testhost_lib.sh (`scratch`, the scratch folder removed when the test ends;
# `fail`; `start_host` and `stop_host` for the test host that lays a data
# folder) and those below. The script each test runs on its virtual screen
# (in_display) starts with `set -u`, `ended` of testhost_lib.sh and the
# helpers of window_control.sh.
window_tests=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$window_tests/testhost_lib.sh"

# need TOOL...: fails where a tool the test runs is not installed.
need() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
  done
}

# one_line: standard input on one line (a page script written over several).
one_line() { tr '\n' ' '; }

# Prefixes of the page scripts (bodies of async functions, one line each).
# UNTIL: until(f) waits up to 20 s for f() to answer something true and
# answers it; button(text, root) is the button of that text under root (the
# document); type(field, text) types text into an input as a user does.
UNTIL='const until = async (f) => { for (let i = 0; i < 400; i++) { const v = f(); if (v) return v; await new Promise((r) => setTimeout(r, 50)); } throw new Error("timed out waiting for " + f); }; const button = (text, root = document) => [...root.querySelectorAll("button")].find((b) => b.textContent.trim() === text); const type = (field, text) => { Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, text); field.dispatchEvent(new Event("input", { bubbles: true })); };'
# Closes every open dialog, the innermost first (a viewer, then the preview
# under it).
export CLOSE_ALL="$UNTIL"$(one_line <<'EOF'
 for (let i = 0; i < 4; i++) {
   const open = [...document.querySelectorAll("dialog[open]")].pop();
   if (!open) return true;
   open.querySelector(".dialog-close").click();
   await until(() => !open.open);
 }
 return !document.querySelector("dialog[open]");
EOF
)
# CALL: call(command, payload) runs one app command as the front end sends it
# and answers its body; a refused command throws.
CALL='const call = async (command, payload) => { const r = await fetch("hesto://localhost/ipc/hesto_call", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ command, payload }) }); const body = await r.json(); if (r.headers.get("X-Hesto-Failed")) throw new Error(command + ": " + JSON.stringify(body)); return body; };'
# UPLOAD (after CALL): upload(name, mime, data) uploads a public medium (data
# in base64) and answers its id; photo is the id of an uploaded plain blue
# PNG of 320 x 180, «واجهة.png».
UPLOAD='const upload = async (name, mime, data) => { const { id } = await call("media_begin", { name, mime, role: "public" }); await call("media_chunk", { id, offset: 0, data }); await call("media_finish", { id }); return id; }; const canvas = document.createElement("canvas"); canvas.width = 320; canvas.height = 180; const pen = canvas.getContext("2d"); pen.fillStyle = "rgb(30,80,220)"; pen.fillRect(0, 0, 320, 180); const photo = await upload("واجهة.png", "image/png", canvas.toDataURL("image/png").split(",")[1]);'
# PLACE: place() answers where the focus is: "video" (a video of the topmost
# open dialog or its own controls), a button of that dialog by its name, or
# what else it is (the body, the dialog box, outside the dialog).
PLACE='const place = () => { const dialogs = [...document.querySelectorAll("dialog[open]")]; const top = dialogs[dialogs.length - 1]; const focused = document.activeElement; if (!focused || focused === document.body) return "the body"; if (!top) return "no dialog"; if (focused === top) return "the dialog box"; if (!top.contains(focused)) return focused.tagName.toLowerCase() + " outside the dialog"; if (focused instanceof HTMLVideoElement) return "video"; return focused.tagName.toLowerCase() + " «" + (focused.getAttribute("aria-label") ?? focused.textContent ?? "").trim() + "»"; };'

# window_scratch: the scratch folder (scratch) with the window's test control
# pipe (HESTO_TEST_CONTROL, shell/window/test_control.h) in $work/control;
# exports HESTO_TEST_CONTROL and WORK (the scratch folder) for the script on
# the virtual screen.
window_scratch() {
  scratch
  mkdir -p "$work/control"
  mkfifo "$work/control/in"
  export HESTO_TEST_CONTROL="$work/control" WORK="$work"
}

# in_display [--no-bus] SCRIPT: runs SCRIPT with bash on a virtual screen of
# its own (on a free display), after `set -u`, `ended` (of testhost_lib.sh)
# and the helpers of window_control.sh, inside a session bus of its own where
# dbus-run-session is installed; where it is not, or with --no-bus, the
# script is kept off any other session's bus.
in_display() {
  local runner=(bash -c)
  if [ "$1" == --no-bus ]; then
    shift
  elif command -v dbus-run-session >/dev/null; then
    runner=(dbus-run-session -- bash -c)
  fi
  [ "${runner[0]}" == bash ] && unset DBUS_SESSION_BUS_ADDRESS
  xvfb-run -a -s "-screen 0 1600x900x24" "${runner[@]}" \
    "set -u; $(declare -f ended)"$'\n'". $(printf %q "$window_tests/window_control.sh")"$'\n'"$1"
}

# noisy_png FILE WIDTH HEIGHT: a real PNG of WIDTH x HEIGHT noisy pixels
# (hardly compressed: its bytes are about 3 x WIDTH x HEIGHT).
noisy_png() {
  python3 - "$@" <<'PY'
import os, struct, sys, zlib
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rows = b"".join(b"\x00" + os.urandom(w * 3) for _ in range(h))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) \
    + chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b"")
open(path, "wb").write(png)
PY
}

# lay_office PHOTO [RULES]: through the test host at $base (start_host), the
# office code 2468 once the host has opened the data, the rules accepted
# where RULES (an operation id) is given, the photo PHOTO uploaded in chunks
# of 64 KiB, a house holding it, then the session locked. Prints the photo's
# id; a refused operation ends it with an error.
lay_office() {
  PYTHONPATH="$host_tests" python3 - "$base" "$@" <<'PY'
import base64, functools, sys
import host_client
base, path, rules = sys.argv[1], sys.argv[2], sys.argv[3:]
conn = host_client.connect(base)
call = functools.partial(host_client.call, conn)
host_client.create_office(conn, "2468")
if rules:
    call("rules_accept", {"version": 2, "operationId": rules[0]})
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
}

# lay_video_office HOST VIDEO NAME MIME: the test host HOST started on the
# data folder $data and stopped again; through it, the office code 2468, the
# rules accepted, the video VIDEO uploaded in chunks of 1 MiB as the public
# medium NAME of type MIME, a house in «المنصور» holding it, then the session
# locked; a refused operation fails the test.
lay_video_office() {
  host_bin="$1"
  host_data="$data"
  shift
  start_host "$work/host.out" "$work/host.err"
  upload_video_office "$@" >/dev/null || fail "seeding the data folder"
  stop_host
  pid=""
}
# noise_webm SECONDS BITS FILE: a WebM of SECONDS s of noise at 320×240 and
# 10 frames a second, BITS bits a second, a key frame every 2 s.
noise_webm() {
  gst-launch-1.0 -q videotestsrc pattern=snow num-buffers=$(($1 * 10)) \
    ! video/x-raw,width=320,height=240,framerate=10/1 \
    ! vp8enc deadline=1 cpu-used=8 target-bitrate="$2" end-usage=cbr keyframe-max-dist=20 \
    ! webmmux ! filesink location="$3" >"$work/gst.out" 2>&1 || fail "encoding the video: $(cat "$work/gst.out")"
}
# upload_video_office VIDEO NAME MIME: what lay_video_office does through
# the host at $base; prints the medium's id.
upload_video_office() {
  PYTHONPATH="$host_tests" python3 - "$base" "$@" <<'PY'
import base64, functools, sys
import host_client
base, path, name, mime = sys.argv[1:]
conn = host_client.connect(base)
call = functools.partial(host_client.call, conn)
host_client.create_office(conn, "2468")
call("rules_accept", {"version": 2, "operationId": "6f1c2b7e-4d3a-4b8e-9c21-0a5e7d9f3b10"})
media_id = call("media_begin", {"name": name, "mime": mime, "role": "public"})["id"]
offset = 0
with open(path, "rb") as video:
    while piece := video.read(1 << 20):
        call("media_chunk", {"id": media_id, "offset": offset, "data": base64.b64encode(piece).decode()})
        offset += len(piece)
assert call("media_finish", {"id": media_id})["bytes"] == offset
call("property_save", {"input": {
    "specifications": {"propertyType": "house", "district": "المنصور", "areaSqm": "200"},
    "offer": {"transactionType": "sale", "askingPrice": "150000"}, "media": [media_id]}})
call("session_lock", {})
PY
}

# OPEN_VIDEO_VIEWER: the preview of the house in «المنصور», then the viewer
# of its video: answers the video's address and duration once it is
# playable, or the viewer's failure.
export OPEN_VIDEO_VIEWER="$UNTIL"$(one_line <<'EOF'
 const card = await until(() => [...document.querySelectorAll(".property-card")].find((c) => c.textContent.includes("المنصور")));
 button("معاينة", card).click();
 const gallery = await until(() => document.querySelector("dialog[open] .media-gallery"));
 button("عرض مكبّر", gallery).click();
 const viewer = await until(() => [...document.querySelectorAll("dialog[open]")].find((d) => d.textContent.includes("عرض الفيديو بالحجم الكامل")));
 const shown = await until(() => viewer.querySelector(".media-failed") ?? [...viewer.querySelectorAll("video")].find((v) => v.readyState >= 1));
 if (!(shown instanceof HTMLVideoElement)) return { failed: shown.textContent.trim() };
 return { address: shown.currentSrc, duration: shown.duration };
EOF
)
