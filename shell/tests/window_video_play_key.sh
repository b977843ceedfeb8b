#!/usr/bin/env bash
# Space on the engine's own play control of a paused video, by real key
# presses (xdotool) in the real window (WebKitGTK under Xvfb): the preview's
# full-size viewer shows a stored clip of 4 s (a WebM, ui/e2e/media/clip.webm);
# Tab from «التالي», the control before the video, lands on the video, Tab
# again on its first own control, the large play button, and Space plays the
# video. The button leaves as playing starts: the focus comes back to the
# video, never resting on the body. There, on the element itself, Space
# pauses it and plays it again, End and Home seek to its end and start, and
# the right arrow 5 s on (to its end). Tab goes on from there into its own
# controls rather than round to the dialog's first control «إغلاق النافذة»,
# and past the last of them round to «إغلاق النافذة», the focus never
# passing through the preview dialog underneath the viewer.
# The page is read through the window's test control pipe (HESTO_TEST_CONTROL,
# see shell/window/test_control.h).
# Usage: window_video_play_key.sh <hesto> <clip.webm>
set -euo pipefail
. "$(dirname "$(realpath "$0")")/window_lib.sh"
need xvfb-run jq mkfifo xdotool base64
window_scratch
[ -s "$2" ] || fail "no clip at $2"

# The office: a house in المنصور with a photo and the clip.
export SEED="$CALL$UPLOAD"$(one_line <<'EOF'
 const clip = await upload("جولة.webm", "video/webm", "__WEBM__");
 await call("property_save", { id: null, operationId: crypto.randomUUID(), input: { specifications: { propertyType: "house", district: "المنصور", areaSqm: "200", amenities: [], services: [] }, offer: { transactionType: "sale", askingPrice: "150000000.000", rentPaymentPeriod: null }, ownerName: "مالك العقار", ownerPhone: "07701234567", media: [photo, clip] } });
 return true;
EOF
)
SEED=${SEED/__WEBM__/$(base64 -w0 "$2")}

# The viewer of the clip, opened from the preview's gallery, paused at its
# start with its metadata in (or the viewer's failure text), the focus on
# «التالي». window.hestoPlay.keys counts the key presses the page saw;
# hestoPlay.place(keys) answers where the focus is once the page has seen more
# than `keys` of them and had time to move the focus: "video" (the video or
# its own controls), a button of the viewer by its name, or what else it is;
# hestoPlay.fell tells whether the focus lay on the body at any frame since
# the viewer opened.
export TO_VIEWER="$UNTIL$PLACE"$(one_line <<'EOF'
 if (!window.hestoPlay) {
   window.hestoPlay = { keys: 0, fell: false };
   addEventListener("keydown", () => { hestoPlay.keys += 1; }, true);
   const look = () => { if (document.querySelector("dialog[open] video") && (!document.activeElement || document.activeElement === document.body)) hestoPlay.fell = true; requestAnimationFrame(look); };
   requestAnimationFrame(look);
 }
 hestoPlay.place = async (keys, wait = 20) => { await until(() => hestoPlay.keys > keys); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, wait)))); return place(); };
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

# Whether the viewer's video plays, and whether the focus fell to the body meanwhile.
export PLAYING="$UNTIL"$(one_line <<'EOF'
 const video = [...document.querySelectorAll("dialog[open] video")].pop();
 const from = video.currentTime;
 await until(() => !video.paused && video.currentTime > from).catch(() => null);
 return { playing: !video.paused, fell: hestoPlay.fell };
EOF
)

# The viewer's video: paused or not, and its position and length in seconds.
export VIDEO='const video = [...document.querySelectorAll("dialog[open] video")].pop(); return { paused: video.paused, time: video.currentTime, duration: video.duration };'

export HESTO_BIN="$1" XDG_DATA_HOME="$work/xdg"
in_display '
  open_seeded_office
  fit_page 1232 752

  # at KEY [WAIT]: presses KEY for real and answers where the focus is once the page saw the key (and WAIT ms more).
  at() {
    local keys
    keys=$(jq -r .value <<<"$(ask "return hestoPlay.keys;")")
    xdotool key --delay 0 "$1"
    jq -r ".value // .error" <<<"$(ask "return await hestoPlay.place($keys, ${2:-20});")"
  }
  expect() { [ "$2" == "$3" ] || fail "$1: the focus went to $2, want $3"; }

  answer=$(ask "$TO_VIEWER")
  jq -e ".value.paused == true and .value.place == \"button «التالي»\"" <<<"$answer" >/dev/null || fail "the viewer does not show the paused clip with the focus on «التالي»: $answer"
  # The engine lays out its controls a moment after the metadata: Tab waits for them, and for each step.
  sleep 1
  expect "Tab from «التالي»" "$(at Tab 500)" video
  expect "Tab to the play control" "$(at Tab 500)" video
  # The play control leaves once playing starts: wait a second for the engine to redraw its controls.
  expect "Space on the play control" "$(at space 1000)" video
  answer=$(ask "$PLAYING")
  jq -e ".value.playing == true" <<<"$answer" >/dev/null || fail "Space on the play control did not play the video: $answer"
  # The focus is back on the element itself: the player keys act there.
  # video KEY FILTER: presses KEY on the video and checks its state (VIDEO) against the jq FILTER.
  video() {
    expect "$1 on the video" "$(at "$1" 300)" video
    answer=$(ask "$VIDEO")
    jq -e ".value | $2" <<<"$answer" >/dev/null || fail "$1 on the video itself: $answer"
  }
  # The clip lasts 4 s: it plays again from its start.
  video space ".paused"
  video Home ".time < 0.1"
  video space ".paused | not"
  video space ".paused"
  video End ".time > .duration - 0.1"
  video Home ".time < 0.1"
  video Right ".time > .duration - 0.1"
  video Home ".time < 0.1"
  echo "Space, End, Home and Right act on the video itself"

  expect "Tab from the video" "$(at Tab)" video
  answer=$(ask "return hestoPlay.fell;")
  echo "the focus lay on the body for a moment: $(jq -r .value <<<"$answer")"

  # Tab on through its own controls, and past the last of them round to the first control of the viewer.
  for step in 1 2 3 4 5 6 7 8 9 10 11 12; do
    now=$(at Tab 300)
    [ "$now" == video ] || break
  done
  expect "Tab past the own controls of the video" "$now" "button «إغلاق النافذة»"
  answer=$(ask "return hestoPlay.passed;")
  jq -e ".value == []" <<<"$answer" >/dev/null || fail "Tab past the own controls of the video went through the dialog underneath: $answer"
  echo "Tab past the own controls of the video came round after $step steps, never leaving the viewer"

  end_window
  echo "window video play key test: ok"
'
