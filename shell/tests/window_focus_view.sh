#!/usr/bin/env bash
# In the real window (WebKitGTK under Xvfb), a control that takes the focus
# by real key presses (xdotool: the engine's own Tab and its own scrolling)
# shows whole with its focus ring, inside its area and clear of the area's
# sticky bars: forward with Tab and back with Shift+Tab through the add page
# with its optional details open, the editor of a listed house, the settings
# page and the deal dialog, at a roomy and at the smallest window size; in the
# dialog, Tab past its last control and Shift+Tab past its first go round.
# Positions are read through the window's test control pipe
# (HESTO_TEST_CONTROL, see shell/window/test_control.h).
# Usage: window_focus_view.sh <hesto>
set -euo pipefail
. "$(dirname "$(realpath "$0")")/window_lib.sh"
need xvfb-run jq mkfifo xdotool
window_scratch

# The page's side, installed once: window.hestoFocus.
#  scope(): the dialog on top, else the page's area; tabbable(scope): its
#  controls in Tab order (one stop per radio group); begin(): focuses the
#  first of them, where the walk starts; step(): waits for the focus to move,
#  lets the engine and the page scroll (two frames), then answers the control,
#  every way its box and ring (at least 3 px) are hidden, and whether it is
#  the last (or, back, the first) control of the scope; wrapped(): whether a
#  key past that end put the focus on the other end of the scope.
export INSTALL=$(one_line <<'EOF'
const scopeOf = () => [...document.querySelectorAll("dialog[open]")].pop() ?? document.querySelector(".workspace-main");
const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== "hidden";
const tabbable = (scope) => {
  const all = [...scope.querySelectorAll("a[href], button, input, select, textarea, summary, [tabindex]")].filter((e) => e.tabIndex >= 0 && !e.disabled && shown(e) && !e.closest("[inert]"));
  return all.filter((e) => !(e instanceof HTMLInputElement && e.type === "radio") || e.checked || (!all.some((o) => o !== e && o.type === "radio" && o.name === e.name && o.checked) && all.find((o) => o.type === "radio" && o.name === e.name) === e));
};
const nameOf = (e) => { const label = e.getAttribute("aria-label") ?? e.labels?.[0]?.textContent ?? e.textContent ?? ""; return e.tagName.toLowerCase() + " «" + label.trim().replace(/\s+/g, " ").slice(0, 40) + "»"; };
const reach = (e) => { const s = getComputedStyle(e); let far = s.outlineStyle === "none" ? 0 : parseFloat(s.outlineOffset) + parseFloat(s.outlineWidth); for (const shadow of s.boxShadow === "none" ? [] : s.boxShadow.split(/,(?![^(]*\))/)) { if (/\binset\b/.test(shadow)) continue; const [x = 0, y = 0, blur = 0, spread = 0] = (shadow.replace(/rgba?\([^)]*\)/g, "").match(/-?[\d.]+px/g) ?? []).map(parseFloat); far = Math.max(far, spread + blur + Math.max(Math.abs(x), Math.abs(y))); } return far; };
const faultsOf = (focused) => {
  const name = nameOf(focused);
  const scrolls = (e) => /(auto|scroll)/.test(getComputedStyle(e).overflowY);
  let area = focused.parentElement;
  while (area && area !== document.body && !scrolls(area)) area = area.parentElement;
  if (area === document.body) area = null;
  let drawer = focused;
  if (reach(focused) <= 0) { for (let f = focused.parentElement; f && f !== area; f = f.parentElement) { if (f.matches(":focus-within") && reach(f) > 0) { drawer = f; break; } } }
  const box = drawer.getBoundingClientRect();
  const far = Math.max(reach(drawer), 3);
  const ring = { top: box.top - far, bottom: box.bottom + far, left: box.left - far, right: box.right + far };
  const faults = [];
  const inside = (what, top, bottom, left, right) => { if (ring.top < top - 0.5 || ring.bottom > bottom + 0.5 || ring.left < left - 0.5 || ring.right > right + 0.5) faults.push(name + ": its ring (" + Math.round(ring.top) + "–" + Math.round(ring.bottom) + " × " + Math.round(ring.left) + "–" + Math.round(ring.right) + ") is cut by " + what + " (" + Math.round(top) + "–" + Math.round(bottom) + " × " + Math.round(left) + "–" + Math.round(right) + ")"); };
  inside("the window", 0, innerHeight, 0, innerWidth);
  for (let clip = drawer.parentElement; clip && clip !== document.body; clip = clip.parentElement) {
    const s = getComputedStyle(clip);
    if (s.overflowX === "visible" && s.overflowY === "visible") continue;
    const edge = clip.getBoundingClientRect();
    const top = edge.top + clip.clientTop, left = edge.left + clip.clientLeft;
    inside(clip.tagName.toLowerCase() + "." + String(clip.className).split(" ")[0], top, top + clip.clientHeight, left, left + clip.clientWidth);
    if (clip === area) break;
  }
  for (const bar of area ? [...area.querySelectorAll("*")] : []) {
    if (bar.contains(focused) || getComputedStyle(bar).position !== "sticky") continue;
    const edge = bar.getBoundingClientRect();
    if (ring.bottom > edge.top + 0.5 && ring.top < edge.bottom - 0.5 && ring.right > edge.left + 0.5 && ring.left < edge.right - 0.5) faults.push(name + ": its ring (" + Math.round(ring.top) + "–" + Math.round(ring.bottom) + ") lies under the sticky " + String(bar.className).split(" ")[0] + " (" + Math.round(edge.top) + "–" + Math.round(edge.bottom) + ")");
  }
  return faults;
};
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 20))));
let first = null, before = null;
window.hestoFocus = {
  begin: () => { first = tabbable(scopeOf())[0]; first.focus(); before = first; return nameOf(first); },
  remaining: () => { const list = tabbable(scopeOf()); return list.length - 1 - list.indexOf(document.activeElement); },
  step: async (back) => {
    for (let i = 0; i < 200 && document.activeElement === before; i++) await new Promise((r) => setTimeout(r, 5));
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const focused = document.activeElement;
    if (focused === before) return { step: "stuck", name: nameOf(focused), faults: [] };
    before = focused;
    const scope = scopeOf(), list = tabbable(scope);
    if (!scope.contains(focused)) return { step: "out", name: nameOf(focused), faults: [] };
    const ends = back ? focused === first || focused === list[0] : focused === list[list.length - 1];
    return { step: ends ? "end" : "next", name: nameOf(focused), faults: faultsOf(focused) };
  },
  wrapped: async (back) => {
    for (let i = 0; i < 200 && document.activeElement === before; i++) await new Promise((r) => setTimeout(r, 5));
    await frames();
    const focused = document.activeElement, list = tabbable(scopeOf());
    before = focused;
    return { step: focused === (back ? list[list.length - 1] : list[0]) ? "wrapped" : "away", name: focused === document.body ? "the body" : focused === scopeOf() ? "the dialog box" : nameOf(focused) };
  },
};
return true;
EOF
)

# The walks: each leaves the focus on the control a walk starts from and
# answers its name; the page scripts wait for what they open.
export TO_ADD="$UNTIL"$(one_line <<'EOF'
 document.querySelector("dialog[open]")?.close();
 document.querySelector("nav button[title=\"إضافة عقار\"]").click();
 await until(() => button("حفظ العقار"));
 await until(() => document.activeElement?.matches(".property-editor select"));
 for (const fold of document.querySelectorAll(".workspace-main details")) fold.open = true;
 document.querySelector(".workspace-main").scrollTop = 0;
 await new Promise((r) => setTimeout(r, 100));
 return hestoFocus.begin();
EOF
)
export TO_EDITOR="$UNTIL"$(one_line <<'EOF'
 document.querySelector("nav button[title=\"دليل العقارات\"]").click();
 const card = await until(() => document.querySelector(".workspace-main .property-card"));
 button("تعديل", card).click();
 await until(() => button("حفظ التعديلات") || (document.querySelector(".property-editor") && button("حفظ العقار")));
 await until(() => document.activeElement?.closest(".property-editor"));
 for (const fold of document.querySelectorAll(".workspace-main details")) fold.open = true;
 document.querySelector(".workspace-main").scrollTop = 0;
 await new Promise((r) => setTimeout(r, 100));
 return hestoFocus.begin();
EOF
)
export TO_SETTINGS="$UNTIL"$(one_line <<'EOF'
 document.querySelector("nav button[title=\"الإعدادات\"]").click();
 const heading = await until(() => [...document.querySelectorAll(".workspace-main h1")].find((h) => h.textContent.includes("الإعدادات")));
 await new Promise((r) => setTimeout(r, 500));
 document.querySelector(".workspace-main").scrollTop = 0;
 return hestoFocus.begin();
EOF
)
export TO_DEAL="$UNTIL"$(one_line <<'EOF'
 document.querySelector("nav button[title=\"دليل العقارات\"]").click();
 const card = await until(() => document.querySelector(".workspace-main .property-card"));
 button("إغلاق صفقة", card).click();
 const dialog = await until(() => document.querySelector("dialog[open]"));
 await new Promise((r) => setTimeout(r, 300));
 return hestoFocus.begin();
EOF
)
export DIALOG_CLOSED="$UNTIL"' await until(() => !document.querySelector("dialog[open]")); return true;'

export HESTO_BIN="$1" XDG_DATA_HOME="$work/xdg"
in_display '
  open_window

  # An office with its code and accepted rules, a listed house with most
  # details filled in, locked; the page starts afresh on its login.
  open_office
  house="{id: null, operationId: \"0b7e6c1a-5d2f-4e3b-8a91-3c4d5e6f7a80\", input: {specifications: {propertyType: \"house\", district: \"المنصور\", landmark: \"قرب ساحة الرواد\", areaSqm: \"250\", frontageM: \"10\", depthM: \"25\", bedrooms: 4, bathrooms: 2, amenities: [\"garage\", \"roof\"], services: [\"water\", \"electricity\"]}, offer: {transactionType: \"sale\", askingPrice: \"150000000.000\", rentPaymentPeriod: null}, ownerName: \"مالك العقار\", ownerPhone: \"07701234567\"}}"
  answer=$(call_from_page property_save "$house")
  jq -e ".value.failed == null" <<<"$answer" >/dev/null || fail "the house: $answer"
  lock_and_reload
  sign_in
  ask_true "$INSTALL" "the page side"

  # The window, with the keyboard focus, for the key presses.
  find_window

  # step KEY BACK: presses KEY for real and answers what the page found
  # once the focus moved: its answer line, read as it comes from the pipe
  # (lines without a step are the answers to other scripts).
  exec 4< <(tail -n 0 -f "$HESTO_TEST_CONTROL/out")
  step() {
    local line
    printf "%s\n" "return await hestoFocus.${3:-step}($2);" >&3
    xdotool key --delay 0 "$1"
    while IFS= read -r -t 10 line <&4; do
      [[ "$line" == *"\"step\":"* || "$line" == *"\"error\":"* ]] && { printf "%s\n" "$line"; return 0; }
    done
    fail "no answer after $1"
  }

  found="$WORK/found"
  : >"$found"
  # walk NAME SETUP [dialog]: from where SETUP leaves the focus, Tab to the last control of its scope, then Shift+Tab back;
  # in a dialog, Tab past its last control comes round to its first, and Shift+Tab from there to its last.
  walk() {
    local start answer steps=0 back
    start=$(ask "$2")
    jq -e ".value | strings" <<<"$start" >/dev/null || fail "$1: $start"
    for key in Tab shift+Tab; do
      back=false
      [ "$key" == shift+Tab ] && back=true
      for i in $(seq 1 160); do
        answer=$(step "$key" "$back")
        steps=$((steps + 1))
        case "$answer" in
          *\"step\":\"end\"*|*\"step\":\"next\"*) ;;
          *\"step\":\"stuck\"*) fail "$1, $key: the focus did not move from $(jq -r .value.name <<<"$answer")" ;;
          *\"step\":\"out\"*) fail "$1, $key: the focus left the page or dialog at $(jq -r .value.name <<<"$answer")" ;;
          *) fail "$1, $key: $answer" ;;
        esac
        if [[ "$answer" != *\"faults\":[]* ]]; then
          jq -r --arg where "$1 ($size_name, $key)" ".value.faults[] | \"\(\$where): \(.)\"" <<<"$answer" | tee -a "$found" >&2
        fi
        [[ "$answer" == *\"step\":\"end\"* ]] && break
        [ "$i" == 160 ] && fail "$1, $key: the walk never came to its end"
      done
      if [ "${3:-}" == dialog ] && [ "$key" == Tab ]; then
        for wrap in "Tab false" "shift+Tab true"; do
          set -- "$1" "$2" "$3" $wrap
          answer=$(step "$4" "$5" wrapped)
          [[ "$answer" == *\"step\":\"wrapped\"* ]] || fail "$1, $4 past its end: the focus went to $(jq -r .value.name <<<"$answer")"
        done
      fi
    done
    echo "$1 at $size_name: $steps controls focused"
  }

  for dims in "1232 752" "860 420"; do
    set -- $dims
    size_name="$1×$2"
    fit_page "$1" "$2"
    walk "the add page" "$TO_ADD"
    walk "the editor" "$TO_EDITOR"
    walk "the settings page" "$TO_SETTINGS"
    walk "the deal dialog" "$TO_DEAL" dialog
    xdotool key Escape
    [ "$(jq -r .value <<<"$(ask "$DIALOG_CLOSED")")" == true ] || fail "the deal dialog did not close on Escape"
  done

  end_window
  if [ -s "$found" ]; then
    echo "FAIL: focused controls hidden in part:" >&2
    cat "$found" >&2
    exit 1
  fi
  echo "window focus view test: ok"
'
