#!/usr/bin/env bash
# The program's icon and its About box in the real window under Xvfb: the
# window's class is the one its desktop entry names (StartupWMClass), the
# window hands the window manager its icon at 16 to 128 pixels
# (_NET_WM_ICON), and the About box opened from the menu bar's first menu by
# keyboard is titled «حول HESTO», names the program and its version, and
# shows the icon as its logo (its colours on the box's screenshot, where
# GTK's broken-image sign has none of them).
# Usage: window_icon.sh <hesto> <source folder>
set -euo pipefail
. "$(dirname "$(realpath "$0")")/window_lib.sh"
need xvfb-run xprop xdotool import convert jq
window_scratch
version=$(sed -n 's/^project(hesto VERSION \([^ ]*\) .*/\1/p' "$2/CMakeLists.txt")
wm_class=$(sed -n 's/^StartupWMClass=//p' "$2/packaging/com.hesto.realestate.desktop")
export HESTO_BIN="$1" XDG_DATA_HOME="$work/xdg" VERSION="$version" WM_CLASS_WANTED="$wm_class"
in_display '
  open_window
  window=$(xdotool search --onlyvisible --pid "$pid" | head -n 1)
  [ -n "$window" ] || fail "no window shown"

  class=$(xprop -id "$window" WM_CLASS)
  [ "$class" == "WM_CLASS(STRING) = \"hesto\", \"$WM_CLASS_WANTED\"" ] || fail "the window class is $class"
  sizes=$(xprop -id "$window" _NET_WM_ICON | grep -o "Icon ([0-9]* x [0-9]*)" | tr "\n" " ")
  [ "$sizes" == "Icon (16 x 16) Icon (24 x 24) Icon (32 x 32) Icon (48 x 48) Icon (64 x 64) Icon (128 x 128) " ] \
    || fail "the window icon sizes are: ${sizes:-none}"

  # HESTO › حول HESTO, by keyboard: F10 opens the first menu, Down takes its
  # first item.
  xdotool windowfocus --sync "$window"
  about=""
  for key in F10 Down Return; do xdotool key "$key"; sleep 0.3; done
  for _ in $(seq 1 50); do
    answer=$(ask "native:dialogs")
    [ "$(jq -r ".value[0].type // empty" <<<"$answer")" == GtkAboutDialog ] && break
    sleep 0.1
  done
  jq -e ".value | length == 1" <<<"$answer" >/dev/null || fail "the About box did not open: $answer"
  title=$(jq -r ".value[0].title" <<<"$answer")
  [ "$title" == "حول HESTO" ] || fail "the About box is titled «$title»"
  jq -e --arg v "$VERSION" ".value[0].texts | index(\"HESTO\") != null and index(\$v) != null" <<<"$answer" >/dev/null \
    || fail "the About box does not name HESTO $VERSION: $answer"
  about=$(xdotool search --all --onlyvisible --pid "$pid" --name "^حول HESTO$" | head -n 1)
  [ -n "$about" ] || fail "no shown window is titled حول HESTO"
  # pixels COLOUR -> how many pixels of the About box are of COLOUR
  pixels() {
    convert "$WORK/about.png" -alpha off -fill black +opaque "$1" -fill white -opaque "$1" -format "%[fx:round(mean*w*h)]" info:
  }
  # The logo'"'"'s gold and navy, each over at least a few hundred pixels, once
  # the box is drawn.
  for _ in $(seq 1 50); do
    screenshot "$WORK/about.png" "$about"
    gold=$(pixels "#E7B35A")
    navy=$(pixels "#212433")
    [ "$gold" -ge 300 ] && [ "$navy" -ge 300 ] && break
    sleep 0.1
  done
  [ "$gold" -ge 300 ] && [ "$navy" -ge 300 ] || fail "the About box shows no logo: $gold gold and $navy navy pixels"
  [ "$(jq -r .value <<<"$(ask "native:cancel")")" == 1 ] || fail "the About box did not close"
  kill "$pid"
  echo "window icon test: ok"
'
