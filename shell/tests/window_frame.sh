#!/usr/bin/env bash
# The real window's frame never moves, under Xvfb: signed in through the
# page, a new property saved with nothing filled in is refused, the first
# field in error (the district) takes the focus, and the document is still
# no taller than the window, still at scroll position 0, and cannot be
# scrolled even from code. The page is driven through the window's test
# control pipe (HESTO_TEST_CONTROL, see shell/window/test_control.h).
# Usage: window_frame.sh <hesto>
set -euo pipefail
. "$(dirname "$(realpath "$0")")/window_lib.sh"
need xvfb-run jq mkfifo
window_scratch

# Page scripts (bodies of async functions, one line each). The form is saved
# once it has put the focus on its first field, as a user would find it.
export REFUSED_SAVE="$UNTIL"' document.querySelector("nav button[title=\"إضافة عقار\"]").click(); const save = await until(() => button("حفظ العقار")); await until(() => document.activeElement?.matches(".property-editor select")); save.click(); await until(() => document.querySelector(".form-error-count")); await new Promise((r) => setTimeout(r, 500)); const root = document.scrollingElement; const shown = { scrollTop: root.scrollTop, scrollY: window.scrollY, height: root.scrollHeight, window: window.innerHeight }; root.scrollTop = 50; const field = document.activeElement; return { ...shown, fromCode: root.scrollTop, invalid: field.getAttribute("aria-invalid"), label: field.labels?.[0]?.textContent ?? "" };'

export HESTO_BIN="$1" XDG_DATA_HOME="$work/xdg"
in_display '
  open_window

  # An office with its code and accepted rules, locked; the page starts afresh on its login.
  new_office_signed_in

  answer=$(ask "$REFUSED_SAVE")
  jq -e ".value" <<<"$answer" >/dev/null || fail "the refused save: $answer"
  value() { jq -r ".value.$1" <<<"$answer"; }
  [ "$(value invalid)" == true ] || fail "the focus is not on a field in error: $answer"
  [[ "$(value label)" == "الحي / المنطقة"* ]] || fail "the focus is not on the district: $answer"
  [ "$(value scrollTop)" == 0 ] && [ "$(value scrollY)" == 0 ] || fail "the document moved: $answer"
  [ "$(value height)" -le "$(value window)" ] || fail "the document is taller than the window: $answer"
  [ "$(value fromCode)" == 0 ] || fail "the document scrolls from code: $answer"

  end_window
  echo "window frame test: ok"
'
