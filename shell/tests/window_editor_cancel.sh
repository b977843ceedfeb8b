#!/usr/bin/env bash
# In the real window (WebKitGTK under Xvfb), with real key presses (xdotool):
# the second card's «تعديل» opens the editor, and the editor's «تراجع» (with
# nothing typed, and after typing, through «مغادرة دون حفظ») gives the focus
# back to that «تعديل», whole inside the page's area; the next Tab goes on to
# the card's «أرشفة». At a page of 1232 x 752 and of 860 x 420. Positions are
# read through the window's test control pipe (HESTO_TEST_CONTROL, see
# shell/window/test_control.h).
# Usage: window_editor_cancel.sh <hesto>
set -euo pipefail
. "$(dirname "$(realpath "$0")")/window_lib.sh"
need xvfb-run jq mkfifo xdotool
window_scratch

# Six houses for sale.
export SEED="$CALL"$(one_line <<'EOF'
 for (const district of ["الأعظمية", "الكرادة", "المنصور", "اليرموك", "زيونة", "الجادرية"]) {
   await call("property_save", { id: null, operationId: crypto.randomUUID(), input: { specifications: { propertyType: "house", district, areaSqm: "200", amenities: [], services: [] }, offer: { transactionType: "sale", askingPrice: "150000000.000", rentPaymentPeriod: null }, ownerName: "مالك العقار", ownerPhone: "07701234567" } });
 }
 return true;
EOF
)

# The page's side, installed once: window.hestoCancel.
#  card(): the directory's second card; named(e): what a control reads as;
#  where(): what has the focus and whether its box lies whole inside the
#  page's area and the window.
export INSTALL=$(one_line <<'EOF'
 const named = (e) => !e || e === document.body ? "the body" : e.tagName.toLowerCase() + " «" + (e.getAttribute("aria-label") ?? e.textContent ?? "").trim().replace(/\s+/g, " ").slice(0, 40) + "»";
 window.hestoCancel = {
   card: () => document.querySelectorAll(".workspace-main .property-card")[1] ?? null,
   named,
   where: () => {
     const focused = document.activeElement, card = hestoCancel.card();
     const box = focused.getBoundingClientRect(), area = document.querySelector(".workspace-main").getBoundingClientRect();
     const inside = box.top >= Math.max(area.top, 0) - 0.5 && box.bottom <= Math.min(area.bottom, innerHeight) + 0.5 && box.height > 0;
     const which = !card || !card.contains(focused) ? "elsewhere" : focused.textContent.trim();
     return { focus: named(focused), which, inside, box: Math.round(box.top) + "–" + Math.round(box.bottom), area: Math.round(area.top) + "–" + Math.round(Math.min(area.bottom, innerHeight)) };
   },
 };
 return true;
EOF
)

# The second card's «تعديل» focused, on the directory.
export TO_EDIT="$UNTIL"$(one_line <<'EOF'
 document.querySelector("nav button[title=\"دليل العقارات\"]").click();
 const card = await until(() => hestoCancel.card());
 await new Promise((r) => setTimeout(r, 300));
 const edit = button("تعديل", card);
 edit.focus();
 return document.activeElement === edit;
EOF
)
# The editor open (its own «تراجع» at the foot of the form), its first field having the focus.
export EDITOR_OPEN="$UNTIL"' await until(() => button("حفظ التعديلات") && document.activeElement?.closest(".property-editor")); return true;'
# The landmark field focused, for typing.
export TO_FIELD="$UNTIL"' const field = await until(() => [...document.querySelectorAll(".property-editor input")].find((i) => i.labels?.[0]?.textContent.includes("الوصف الدقيق"))); field.focus(); return document.activeElement === field;'
# The editor's «تراجع» focused.
export TO_CANCEL="$UNTIL"' const cancel = await until(() => button("تراجع", document.querySelector(".property-editor"))); cancel.focus(); return document.activeElement === cancel;'
# The leave question open, its «مغادرة دون حفظ» focused.
export TO_LEAVE="$UNTIL"' const leave = await until(() => button("مغادرة دون حفظ", document.querySelector("dialog[open]") ?? undefined)); leave.focus(); return document.activeElement === leave;'
# Back on the directory, a moment later (late answers drawn): where the focus is.
export LANDED="$UNTIL"' await until(() => !document.querySelector(".property-editor") && !document.querySelector("dialog[open]") && hestoCancel.card()); await new Promise((r) => setTimeout(r, 1200)); return hestoCancel.where();'
export WHERE='return hestoCancel.where();'

export HESTO_BIN="$1" XDG_DATA_HOME="$work/xdg"
in_display '
  open_window
  new_office_signed_in "$SEED" "seeding the office"
  ask_true "$INSTALL" "the page side"
  find_window

  # press KEY: one real key press, then a moment for the page to answer it.
  press() { xdotool key --delay 0 "$1"; sleep 0.4; }

  for dims in "1232 752" "860 420"; do
    set -- $dims
    for typed in no yes; do
      where="$1x$2, typed: $typed"
      fit_page "$1" "$2"
      ask_true "$TO_EDIT" "$where: the second card'"'"'s «تعديل»"
      press Return
      ask_true "$EDITOR_OPEN" "$where: the editor"
      if [ "$typed" == yes ]; then
        ask_true "$TO_FIELD" "$where: the landmark field"
        xdotool type --delay 30 "x1"
      fi
      ask_true "$TO_CANCEL" "$where: the editor'"'"'s «تراجع»"
      press Return
      if [ "$typed" == yes ]; then
        ask_true "$TO_LEAVE" "$where: the leave question"
        press Return
      fi
      answer=$(ask "$LANDED")
      [ "$(jq -r .value.which <<<"$answer")" == تعديل ] || fail "$where: after «تراجع» the focus is on $(jq -r .value.focus <<<"$answer"), not on the card'"'"'s «تعديل»"
      [ "$(jq -r .value.inside <<<"$answer")" == true ] || fail "$where: the focused «تعديل» ($(jq -r .value.box <<<"$answer")) lies outside the area ($(jq -r .value.area <<<"$answer"))"
      press Tab
      for _ in $(seq 1 100); do
        answer=$(ask "$WHERE")
        jq -e ".value.which == \"أرشفة\" and .value.inside" <<<"$answer" >/dev/null && break
        sleep 0.1
      done
      [ "$(jq -r .value.which <<<"$answer")" == أرشفة ] || fail "$where: Tab after the return went to $(jq -r .value.focus <<<"$answer")"
      [ "$(jq -r .value.inside <<<"$answer")" == true ] || fail "$where: «أرشفة» ($(jq -r .value.box <<<"$answer")) lies outside the area ($(jq -r .value.area <<<"$answer"))"
      echo "the return at $where: ok"
    done
  done

  end_window
  echo "window editor cancel test: ok"
'
