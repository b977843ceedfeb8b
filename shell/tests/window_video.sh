#!/usr/bin/env bash
# Stored videos in the real window (WebKitGTK under Xvfb), with real key
# presses (xdotool), at a page of 1232 x 752 and of 860 x 420. A house holds a
# photo and two clips of 4 s uploaded through the back end's operations: a
# WebM (VP8; ui/e2e/media/clip.webm) and an MP4 as a phone makes them (H.264
# with AAC sound; shell/tests/media/clip.mp4, made with GStreamer's
# videotestsrc, audiotestsrc, x264enc, avenc_aac and mp4mux). The preview's
# full-size viewer:
# - plays each clip: its metadata arrive (duration 4 s) and, played muted,
#   its time moves on (a web view or a set-up that cannot play the office's
#   videos shows the viewer's failure text instead);
# - takes the video into the Tab round: Tab from «التالي», the control
#   before it, lands on the video and goes on through its own controls to
#   the dialog's first control «إغلاق النافذة»; Shift+Tab from there comes
#   back to the video and on to «التالي». The focus never falls on the
#   body, the dialog's box or outside the dialog.
# The page is read through the window's test control pipe (HESTO_TEST_CONTROL,
# see shell/window/test_control.h).
# Usage: window_video.sh <hesto> <clip.webm> <clip.mp4>
set -euo pipefail
. "$(dirname "$(realpath "$0")")/window_lib.sh"
need xvfb-run jq mkfifo xdotool base64
window_scratch
for clip in "$2" "$3"; do [ -s "$clip" ] || fail "no clip at $clip"; done

# The office: a house in المنصور with a photo and the two clips.
export SEED="$CALL$UPLOAD"$(one_line <<'EOF'
 const webm = await upload("جولة.webm", "video/webm", "__WEBM__");
 const mp4 = await upload("جولة.mp4", "video/mp4", "__MP4__");
 await call("property_save", { id: null, operationId: crypto.randomUUID(), input: { specifications: { propertyType: "house", district: "المنصور", areaSqm: "200", amenities: [], services: [] }, offer: { transactionType: "sale", askingPrice: "150000000.000", rentPaymentPeriod: null }, ownerName: "مالك العقار", ownerPhone: "07701234567", media: [photo, webm, mp4] } });
 return true;
EOF
)
SEED=${SEED/__WEBM__/$(base64 -w0 "$2")}
SEED=${SEED/__MP4__/$(base64 -w0 "$3")}

# The viewer of the clip at __AT__ of 3, opened from the preview's gallery:
# answers, once the video has its metadata or the viewer shows its failure
# text, what it shows. window.hestoVideo.keys counts the key presses the
# page saw; hestoVideo.place(keys) answers where the focus is once the page
# has seen more than `keys` of them and had two frames to move the focus:
# "video" (the video or its own controls), a button of the viewer by its
# name, or what else it is.
export TO_VIEWER="$UNTIL$PLACE"$(one_line <<'EOF'
 if (!window.hestoVideo) { window.hestoVideo = { keys: 0 }; addEventListener("keydown", () => { hestoVideo.keys += 1; }, true); }
 hestoVideo.place = async (keys) => { await until(() => hestoVideo.keys > keys); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 20)))); return place(); };
 for (const open of [...document.querySelectorAll("dialog[open]")].reverse()) open.querySelector(".dialog-close")?.click();
 document.querySelector("nav button[title=\"دليل العقارات\"]").click();
 const card = await until(() => [...document.querySelectorAll(".property-card")].find((c) => c.textContent.includes("المنصور")));
 button("معاينة", card).click();
 const gallery = await until(() => document.querySelector("dialog[open] .media-gallery"));
 for (let at = 2; at <= __AT__; at++) { button("التالي", gallery).click(); await until(() => gallery.querySelector(".media-position")?.textContent.includes(" " + at + " / 3")); }
 await until(() => gallery.querySelector(".media-position")?.textContent.includes("فيديو · __AT__ / 3"));
 button("عرض مكبّر", gallery).click();
 const viewer = await until(() => [...document.querySelectorAll("dialog[open]")].find((d) => d.textContent.includes("عرض الفيديو بالحجم الكامل")));
 const shown = await until(() => viewer.querySelector(".media-failed") ?? [...viewer.querySelectorAll("video")].find((v) => v.readyState >= 1));
 if (!(shown instanceof HTMLVideoElement)) return { failed: shown.textContent.trim() };
 return { readyState: shown.readyState, duration: shown.duration };
EOF
)

# Plays the viewer's video muted for a while: answers how far its time moved.
export PLAYED="$UNTIL"$(one_line <<'EOF'
 const video = [...document.querySelectorAll("dialog[open] video")].pop();
 video.muted = true;
 const from = video.currentTime;
 await video.play();
 await until(() => video.currentTime - from > 0.5);
 video.pause();
 const moved = video.currentTime - from;
 video.currentTime = 0;
 return moved;
EOF
)

# Puts the focus on the viewer's «التالي», the control before its video.
export FROM_NEXT="$UNTIL"$(one_line <<'EOF'
 const viewer = [...document.querySelectorAll("dialog[open]")].pop();
 button("التالي", viewer).focus();
 return hestoVideo.place(-1);
EOF
)

export HESTO_BIN="$1" XDG_DATA_HOME="$work/xdg"
in_display '
  open_seeded_office

  # at KEY: presses KEY for real and answers where the focus went, once the page saw the key.
  at() {
    local keys
    keys=$(jq -r .value <<<"$(ask "return hestoVideo.keys;")")
    xdotool key --delay 0 "$1"
    jq -r ".value // .error" <<<"$(ask "return await hestoVideo.place($keys);")"
  }
  # through_video KEY: presses KEY until the focus leaves the video (at most 12 times); answers where it went.
  through_video() {
    local place
    for _ in $(seq 1 12); do
      place=$(at "$1")
      [ "$place" != video ] && { printf "%s\n" "$place"; return 0; }
    done
    printf "video\n"
  }
  expect() { [ "$2" == "$3" ] || fail "$1: the focus went to $2, want $3"; }

  for dims in "1232 752" "860 420"; do
    set -- $dims
    where="$1×$2"
    fit_page "$1" "$2"

    for clip in "2 WebM" "3 MP4"; do
      set -- $clip
      answer=$(ask "${TO_VIEWER//__AT__/$1}")
      jq -e ".value.readyState >= 1" <<<"$answer" >/dev/null || fail "the viewer at $where does not play the $2 clip: $answer"
      jq -e ".value.duration > 3.9 and .value.duration < 4.1" <<<"$answer" >/dev/null || fail "the $2 clip at $where is not 4 s long: $answer"
      answer=$(ask "$PLAYED")
      jq -e ".value > 0.5" <<<"$answer" >/dev/null || fail "the $2 clip at $where did not play: $answer"
    done

    expect "focusing «التالي» at $where" "$(jq -r .value <<<"$(ask "$FROM_NEXT")")" "button «التالي»"
    expect "Tab from «التالي» at $where" "$(at Tab)" video
    expect "Tab past the video at $where" "$(through_video Tab)" "button «إغلاق النافذة»"
    expect "Shift+Tab from «إغلاق النافذة» at $where" "$(at shift+Tab)" video
    expect "Shift+Tab past the video at $where" "$(through_video shift+Tab)" "button «التالي»"
    echo "the viewer video at $where: plays and takes Tab and Shift+Tab"
  done

  end_window
  echo "window video test: ok"
'
