#!/usr/bin/env bash
# The real window's frame never moves, under Xvfb: signed in through the
# page, a new property saved with nothing filled in is refused, the first
# field in error (the district) takes the focus, and the document is still
# no taller than the window, still at scroll position 0, and cannot be
# scrolled even from code. The page is driven through the window's test
# control pipe (HESTO_TEST_CONTROL, see shell/window/test_control.h).
# Usage: window_frame.sh <hesto>
set -euo pipefail
for tool in xvfb-run jq mkfifo; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/control"
mkfifo "$work/control/in"

# Page scripts (bodies of async functions, one line each). The form is saved
# once it has put the focus on its first field, as a user would find it.
# until(f): waits up to 20 s for f() to answer something true and answers it.
UNTIL='const until = async (f) => { for (let i = 0; i < 400; i++) { const v = f(); if (v) return v; await new Promise((r) => setTimeout(r, 50)); } throw new Error("timed out waiting for " + f); }; const button = (text) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text);'
export SIGN_IN="$UNTIL"' const field = await until(() => document.querySelector(".login-form input")); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, "2468"); field.dispatchEvent(new Event("input", { bubbles: true })); button("الدخول إلى البرنامج").click(); await until(() => document.querySelector(".workspace-main .property-directory")); return true;'
export REFUSED_SAVE="$UNTIL"' document.querySelector("nav button[title=\"إضافة عقار\"]").click(); const save = await until(() => button("حفظ العقار")); await until(() => document.activeElement?.matches(".property-editor select")); save.click(); await until(() => document.querySelector(".form-error-count")); await new Promise((r) => setTimeout(r, 500)); const root = document.scrollingElement; const shown = { scrollTop: root.scrollTop, scrollY: window.scrollY, height: root.scrollHeight, window: window.innerHeight }; root.scrollTop = 50; const field = document.activeElement; return { ...shown, fromCode: root.scrollTop, invalid: field.getAttribute("aria-invalid"), label: field.labels?.[0]?.textContent ?? "" };'

export CONTROL="$(dirname "$(realpath "$0")")/window_control.sh" HESTO_BIN="$1" HESTO_TEST_CONTROL="$work/control" XDG_DATA_HOME="$work/xdg" WORK="$work"
. "$(dirname "$(realpath "$0")")/virtual_display.sh"
in_display '
  set -u
  # Also from inside $(...): the whole script stops.
  fail() { echo "FAIL: $*" >&2; kill "$pid" 2>/dev/null; kill -s TERM $$; exit 1; }
  . "$CONTROL"
  start_window
  wait_loaded

  # An office with its code and accepted rules, locked; the page starts afresh on its login.
  answer=$(wait_opened office_code_create "{code: \"2468\"}")
  jq -e ".value.status == 200 and .value.failed == null" <<<"$answer" >/dev/null || fail "office code: $answer"
  answer=$(call_from_page rules_accept "{version: 2, operationId: \"6f1c2b7e-4d3a-4b8e-9c21-0a5e7d9f3b10\"}")
  jq -e ".value.failed == null" <<<"$answer" >/dev/null || fail "rules: $answer"
  call_from_page session_lock "{}" >/dev/null
  ask "setTimeout(() => location.reload(), 50); return 1;" >/dev/null
  sleep 1
  wait_loaded
  answer=$(ask "$SIGN_IN")
  [ "$(jq -r .value <<<"$answer")" == true ] || fail "sign-in: $answer"

  answer=$(ask "$REFUSED_SAVE")
  jq -e ".value" <<<"$answer" >/dev/null || fail "the refused save: $answer"
  value() { jq -r ".value.$1" <<<"$answer"; }
  [ "$(value invalid)" == true ] || fail "the focus is not on a field in error: $answer"
  [[ "$(value label)" == "الحي / المنطقة"* ]] || fail "the focus is not on the district: $answer"
  [ "$(value scrollTop)" == 0 ] && [ "$(value scrollY)" == 0 ] || fail "the document moved: $answer"
  [ "$(value height)" -le "$(value window)" ] || fail "the document is taller than the window: $answer"
  [ "$(value fromCode)" == 0 ] || fail "the document scrolls from code: $answer"

  kill "$pid"
  wait "$pid" 2>/dev/null
  echo "window frame test: ok"
'
