#!/usr/bin/env bash
# What the real window's engine draws, under Xvfb, at a page of 1232 x 752
# and of 860 x 420: the preview's photo lies inside its cover, whole, with
# the focus ring of its button inside the cover on all four sides; and a
# dropdown that takes the focus shows the same ring as a text field. The page
# is driven and its boxes read through the window's test control pipe
# (HESTO_TEST_CONTROL, see shell/window/test_control.h).
# Usage: window_look.sh <hesto>
set -euo pipefail
. "$(dirname "$(realpath "$0")")/window_lib.sh"
need xvfb-run jq mkfifo xdotool
window_scratch

# Page scripts (bodies of async functions, one line each).
# A house with one public photo of nine bands, 1280 x 720, and a second house (the order shows from two).
export SEED="$CALL"' const canvas = document.createElement("canvas"); canvas.width = 1280; canvas.height = 720; const g = canvas.getContext("2d"); for (let i = 0; i < 9; i++) { g.fillStyle = `hsl(${i * 40}, 70%, 50%)`; g.fillRect(0, i * 80, 1280, 80); } const data = canvas.toDataURL("image/png").split(",")[1]; const media = await call("media_begin", { name: "bands.png", mime: "image/png", role: "public" }); await call("media_chunk", { id: media.id, offset: 0, data }); await call("media_finish", { id: media.id }); await call("property_save", { id: null, operationId: crypto.randomUUID(), input: { specifications: { propertyType: "house", district: "الكرادة", areaSqm: "200", amenities: [], services: [] }, offer: { transactionType: "sale", askingPrice: "275000000.000", rentPaymentPeriod: null }, ownerName: "مالك العقار", ownerPhone: "07701234567", media: [media.id] } }); await call("property_save", { id: null, operationId: crypto.randomUUID(), input: { specifications: { propertyType: "house", district: "المنصور", areaSqm: "300", amenities: [], services: [] }, offer: { transactionType: "sale", askingPrice: "350000000.000", rentPaymentPeriod: null }, ownerName: "مالك العقار", ownerPhone: "07701234568" } }); return true;'
# The preview's photo: the boxes of its cover, button and image, and the ring of the focused button.
export PHOTO="$UNTIL"' for (const d of document.querySelectorAll("dialog[open] .dialog-close")) d.click(); const card = await until(() => [...document.querySelectorAll(".property-card")].find((c) => c.textContent.includes("الكرادة"))); button("معاينة", card).click(); const image = await until(() => document.querySelector("dialog[open] .media-cover img")); await until(() => image.complete && image.naturalWidth > 0); const expand = image.closest("button"); expand.focus(); await new Promise((r) => setTimeout(r, 300)); const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom].map(Math.round); }; const style = getComputedStyle(expand); const shown = { cover: box(image.closest(".media-cover")), button: box(expand), image: box(image), focused: document.activeElement === expand, visible: expand.matches(":focus-visible"), ring: [style.outlineStyle, style.outlineWidth, style.outlineOffset] }; document.querySelector("dialog[open] .dialog-close").click(); return shown;'
# The rings of the focused search field and of each dropdown (the order, and the filter dialog's),
# each read at the end of its transition.
export RINGS="$UNTIL"' const ring = async (element) => { element.focus(); await new Promise((r) => setTimeout(r, 100)); for (const a of element.getAnimations()) a.finish(); const s = getComputedStyle(element); return document.activeElement === element ? `${s.boxShadow} | ${s.outlineStyle}` : "not focused"; }; const page = await until(() => document.querySelector(".workspace-main")); const field = await ring(await until(() => page.querySelector("input.search-input"))); const order = await ring(page.querySelector("select")); button("تصفية", page).click(); const dialog = await until(() => document.querySelector("dialog[open] select")?.closest("dialog")); const filter = await ring(dialog.querySelector("select")); dialog.querySelector(".dialog-close").click(); return { field, order, filter };'

export HESTO_BIN="$1" XDG_DATA_HOME="$work/xdg"
in_display '
  open_window

  new_office_signed_in
  ask_true "$SEED" "seeding"
  reload_page
  sign_in

  faults=""
  for size in "1232 752" "860 420"; do
    page_size $size
    answer=$(ask "$PHOTO")
    jq -e ".value" <<<"$answer" >/dev/null || fail "the preview at $size: $answer"
    # The button and the image lie inside the cover on every side; the ring
    # (drawn inside the button) therefore shows on all four.
    jq -e ".value as \$v | [range(4)] | all(. as \$i | if \$i < 2 then (\$v.button[\$i] >= \$v.cover[\$i] and \$v.image[\$i] >= \$v.cover[\$i]) else (\$v.button[\$i] <= \$v.cover[\$i] and \$v.image[\$i] <= \$v.cover[\$i]) end)" <<<"$answer" >/dev/null ||
      faults+="at $size the photo runs past its cover: $(jq -c .value <<<"$answer")"$'\''\n'\''
    jq -e ".value.focused and .value.visible and .value.ring[0] == \"solid\" and .value.ring[1] != \"0px\"" <<<"$answer" >/dev/null ||
      faults+="at $size the photo button shows no focus ring: $(jq -c .value <<<"$answer")"$'\''\n'\''

    answer=$(ask "$RINGS")
    jq -e ".value" <<<"$answer" >/dev/null || fail "the rings at $size: $answer"
    jq -e ".value.field | startswith(\"none\") | not" <<<"$answer" >/dev/null || fail "at $size the text field shows no ring: $answer"
    jq -e ".value.order == .value.field and .value.filter == .value.field" <<<"$answer" >/dev/null ||
      faults+="at $size a dropdown does not show the text field'\''s ring: $(jq -c .value <<<"$answer")"$'\''\n'\''
  done
  [ -z "$faults" ] || fail "$faults"

  end_window
  echo "window look test: ok"
'
