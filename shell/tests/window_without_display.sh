#!/usr/bin/env bash
# The window program where no display can be opened (no desktop session:
# neither DISPLAY nor WAYLAND_DISPLAY, nothing in the runtime folder): it
# stops with exit code 1, and what it tells the user names what a window on
# Linux needs, a display and the WebKitGTK runtime, never another platform's
# web view or system; the log says why.
# Usage: window_without_display.sh <hesto>
set -euo pipefail
hesto=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -m 0700 "$work/runtime"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" \
  timeout 60 "$hesto" >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "the program ended with $status: $(cat "$work/err")"
said="تعذر فتح نافذة HESTO. تأكد من أن البرنامج يعمل في جلسة سطح مكتب لها شاشة، ومن تثبيت مكتبة WebKitGTK (الحزمة libwebkit2gtk-4.1-0)، ثم أعد تشغيل البرنامج."
grep -qF "HESTO: $said" "$work/err" || fail "the user is not told what Linux needs: $(cat "$work/err")"
grep -qF "ERROR the window could not start: no display could be opened" "$work/err" || fail "no log line of the cause: $(cat "$work/err")"
grep -qF "ERROR start-up stopped: $said" "$work/err" || fail "no log line of the stop: $(cat "$work/err")"
if grep -qE "WebView2|Windows" "$work/err"; then fail "another platform is named: $(cat "$work/err")"; fi
echo "without a display: ok"
