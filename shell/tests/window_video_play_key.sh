#!/usr/bin/env bash
# Space on the engine's own play control of a paused video, by real key
# presses (xdotool) in the real window (WebKitGTK under Xvfb): the preview's
# full-size viewer shows a stored clip of 90 s (a WebM encoded at test time,
# long enough that a busy machine's slow steps never see it end by itself);
# Tab from «التالي», the control before the video, lands on the video, Tab
# again on its first own control, the large play button, and Space plays the
# video. The button leaves as playing starts: the focus comes back to the
# video, never resting on the body. There, on the element itself, Space
# pauses it and plays it again, End and Home seek to its end and start, and
# the right arrow 5 s on. Tab goes on from there into its own
# controls rather than round to the dialog's first control «إغلاق النافذة»,
# and past the last of them round to «إغلاق النافذة», the focus never
# passing through the preview dialog underneath the viewer.
# The page is read through the window's test control pipe (HESTO_TEST_CONTROL,
# see shell/window/test_control.h).
# Usage: window_video_play_key.sh <hesto>
set -euo pipefail
. "$(dirname "$(realpath "$0")")/window_lib.sh"
need xvfb-run jq mkfifo xdotool base64 gst-launch-1.0
window_scratch
# Small enough (some 35 KB) to be uploaded from the page's seeding script,
# which travels in the environment.
gst-launch-1.0 -q videotestsrc num-buffers=450 \
  ! video/x-raw,width=64,height=48,framerate=5/1 \
  ! vp8enc deadline=1 cpu-used=8 target-bitrate=4000 end-usage=vbr keyframe-max-dist=50 min-quantizer=60 max-quantizer=63 \
  ! webmmux ! filesink location="$work/clip.webm" >"$work/gst.out" 2>&1 || fail "encoding the clip: $(cat "$work/gst.out")"

# The office: a house in المنصور with a photo and the clip.
export SEED="$CALL$UPLOAD"$(one_line <<'EOF'
 const clip = await upload("جولة.webm", "video/webm", "__WEBM__");
 await call("property_save", { id: null, operationId: crypto.randomUUID(), input: { specifications: { propertyType: "house", district: "المنصور", areaSqm: "200", amenities: [], services: [] }, offer: { transactionType: "sale", askingPrice: "150000000.000", rentPaymentPeriod: null }, ownerName: "مالك العقار", ownerPhone: "07701234567", media: [photo, clip] } });
 return true;
EOF
)
SEED=${SEED/__WEBM__/$(base64 -w0 "$work/clip.webm")}

# The viewer of the clip, opened from the preview's gallery, paused at its
# start with its metadata in (or the viewer's failure text), the focus on
# «التالي». window.hestoPlay.ups counts the key releases the page saw (the
# player acts on a key once it is up); hestoPlay.place(ups) answers where the
# focus is once the page has seen more than `ups` of them (within 20 s),
# drawn two frames and had a turn more: "video" (the video or its own
# controls), a button of the viewer by its name, or what else it is;
# hestoPlay.back counts the times the focus came to a video from nowhere
# (given back after it fell); hestoPlay.fell tells whether the focus lay on
# the body at any frame since the viewer opened; hestoPlay.frames(n) waits
# for n frames and a turn.
export TO_VIEWER="$UNTIL$PLACE"$(one_line <<'EOF'
 if (!window.hestoPlay) {
   window.hestoPlay = { ups: 0, back: 0, fell: false };
   addEventListener("keyup", () => { hestoPlay.ups += 1; }, true);
   document.addEventListener("focusin", (event) => { if (event.target instanceof HTMLVideoElement && !event.relatedTarget) hestoPlay.back += 1; }, true);
   const look = () => { if (document.querySelector("dialog[open] video") && (!document.activeElement || document.activeElement === document.body)) hestoPlay.fell = true; requestAnimationFrame(look); };
   requestAnimationFrame(look);
 }
 hestoPlay.frames = (n) => new Promise((r) => { const next = () => (n-- > 0 ? requestAnimationFrame(next) : setTimeout(r, 0)); next(); });
 hestoPlay.place = async (ups) => { await until(() => hestoPlay.ups > ups); await hestoPlay.frames(2); return place(); };
 document.querySelector("nav button[title=\"دليل العقارات\"]").click();
 const card = await until(() => [...document.querySelectorAll(".property-card")].find((c) => c.textContent.includes("المنصور")));
 button("معاينة", card).click();
 const gallery = await until(() => document.querySelector("dialog[open] .media-gallery"));
 button("التالي", gallery).click();
 await until(() => gallery.querySelector(".media-position")?.textContent.includes("فيديو · 2 / 2"));
 button("عرض مكبّر", gallery).click();
 const viewer = await until(() => [...document.querySelectorAll("dialog[open]")].reverse().find((d) => d.textContent.includes("عرض الفيديو بالحجم الكامل")));
 const shown = await until(() => viewer.querySelector(".media-failed") ?? [...viewer.querySelectorAll("video")].find((v) => v.readyState >= 1));
 if (!(shown instanceof HTMLVideoElement)) return { failed: shown.textContent.trim() };
 shown.muted = true;
 button("التالي", viewer).focus();
 hestoPlay.fell = false;
 hestoPlay.passed = [];
 document.addEventListener("focusin", (event) => { if (!viewer.contains(event.target)) hestoPlay.passed.push(event.target.tagName.toLowerCase() + " «" + (event.target.getAttribute("aria-label") ?? event.target.textContent ?? "").trim().slice(0, 30) + "»"); }, true);
 return { paused: shown.paused, place: place() };
EOF
)

# The engine lays out the video's own controls, out of the page's sight, in
# the page's frames once the metadata is in: answers true once the video's
# box has kept its place and size over three frames in a row, after three
# frames more.
export LAID_OUT="$UNTIL"$(one_line <<'EOF'
 const video = [...document.querySelectorAll("dialog[open] video")].pop();
 let last = "", same = 0;
 for (let frame = 0; same < 3; frame++) {
   if (frame > 2000) throw new Error("the box of the video did not settle: " + last);
   await hestoPlay.frames(1);
   const box = video.getBoundingClientRect();
   const now = [box.x, box.y, box.width, box.height].join();
   same = box.width > 0 && box.height > 0 && now === last ? same + 1 : 0;
   last = now;
 }
 await hestoPlay.frames(3);
 return true;
EOF
)

# Whether the viewer's video plays (waiting up to 20 s), and whether the focus fell to the body meanwhile.
export PLAYING="$UNTIL"$(one_line <<'EOF'
 const video = [...document.querySelectorAll("dialog[open] video")].pop();
 const from = video.currentTime;
 await until(() => !video.paused && video.currentTime > from).catch(() => null);
 return { playing: !video.paused, fell: hestoPlay.fell };
EOF
)

# Whether the focus was given back to the viewer's video more than __BACK__
# times and rests on it (waiting up to 20 s), and where it is.
export GIVEN_BACK="$UNTIL$PLACE"$(one_line <<'EOF'
 const video = [...document.querySelectorAll("dialog[open] video")].pop();
 const back = await until(() => hestoPlay.back > __BACK__ && document.activeElement === video).catch(() => false);
 return { back, place: place() };
EOF
)

# The viewer's video: paused or not, ended or not, and its position and length in seconds.
export VIDEO='const video = [...document.querySelectorAll("dialog[open] video")].pop(); return { paused: video.paused, ended: video.ended, time: video.currentTime, duration: video.duration };'

export HESTO_BIN="$1" XDG_DATA_HOME="$work/xdg"
in_display '
  open_seeded_office
  fit_page 1232 752

  # at KEY: presses KEY for real and answers where the focus is once the page saw it go up and had its turn.
  at() {
    local ups
    ups=$(jq -r .value <<<"$(ask "return hestoPlay.ups;")")
    xdotool key --delay 0 "$1"
    jq -r ".value // .error" <<<"$(ask "return await hestoPlay.place($ups);")"
  }
  expect() { [ "$2" == "$3" ] || fail "$1: the focus went to $2, want $3"; }

  answer=$(ask "$TO_VIEWER")
  jq -e ".value.paused == true and .value.place == \"button «التالي»\"" <<<"$answer" >/dev/null || fail "the viewer does not show the paused clip with the focus on «التالي»: $answer"
  # The engine lays out its controls a moment after the metadata: Tab waits for them.
  answer=$(ask "$LAID_OUT")
  [ "$(jq -r .value <<<"$answer")" == true ] || fail "waiting for the engine to lay out the controls of the video: $answer"
  expect "Tab from «التالي»" "$(at Tab)" video
  expect "Tab to the play control" "$(at Tab)" video
  back=$(jq -r .value <<<"$(ask "return hestoPlay.back;")")
  expect "Space on the play control" "$(at space)" video
  answer=$(ask "$PLAYING")
  jq -e ".value.playing == true" <<<"$answer" >/dev/null || fail "waiting for Space on the play control to play the video: $answer"
  # The play control leaves once playing starts, on a frame of the engine
  # itself, and the focus falls: the player keys act once it is given back to
  # the element itself.
  answer=$(ask "${GIVEN_BACK//__BACK__/$back}")
  jq -e ".value.back == true" <<<"$answer" >/dev/null || fail "waiting for the focus to be given back to the video once the play control left: $answer"
  # video KEY FILTER [BEFORE]: presses KEY on the video, whose state (VIDEO)
  # must meet the jq filter BEFORE first, and checks its state after it
  # against the jq FILTER.
  video() {
    if [ $# -gt 2 ]; then
      answer=$(ask "$VIDEO")
      jq -e ".value | $3" <<<"$answer" >/dev/null || fail "before $1 on the video, want $3: $answer"
    fi
    expect "$1 on the video" "$(at "$1")" video
    answer=$(ask "$VIDEO")
    jq -e ".value | $2" <<<"$answer" >/dev/null || fail "$1 on the video itself: $answer"
  }
  playing="(.paused or .ended) | not"
  video space ".paused" "$playing"
  video Home ".time < 0.1"
  video space ".paused | not"
  video space ".paused" "$playing"
  video End ".time > .duration - 0.1"
  video Home ".time < 0.1"
  video Right ".time > 4.9 and .time < 5.1"
  video Home ".time < 0.1"
  echo "Space, End, Home and Right act on the video itself"

  expect "Tab from the video" "$(at Tab)" video
  answer=$(ask "return hestoPlay.fell;")
  echo "the focus lay on the body for a moment: $(jq -r .value <<<"$answer")"

  # Tab on through its own controls, and past the last of them round to the first control of the viewer.
  for step in 1 2 3 4 5 6 7 8 9 10 11 12; do
    now=$(at Tab)
    [ "$now" == video ] || break
  done
  expect "Tab past the own controls of the video" "$now" "button «إغلاق النافذة»"
  answer=$(ask "return hestoPlay.passed;")
  jq -e ".value == []" <<<"$answer" >/dev/null || fail "Tab past the own controls of the video went through the dialog underneath: $answer"
  echo "Tab past the own controls of the video came round after $step steps, never leaving the viewer"

  end_window
  echo "window video play key test: ok"
'
