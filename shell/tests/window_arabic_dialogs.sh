#!/usr/bin/env bash
# The window's native dialogs speak Arabic, right to left, under an English
# locale that is not even installed (as on a build machine): the save dialog
# of a backup, the file chooser of a file input in the page and the print
# dialog are opened in the real window under Xvfb, their texts read through
# the test control pipe (HESTO_TEST_CONTROL, shell/window/test_control.h),
# checked and a screenshot of each taken. A text fails when GTK's or WebKit's
# catalogs have an Arabic translation for it (it was shown untranslated) or
# when it is one of the English texts that have none (WebKit's file input,
# the file chooser's type column).
# Usage: window_arabic_dialogs.sh <hesto> [folder for the screenshots]
set -euo pipefail
hesto=$(realpath "$1")
. "$(dirname "$(realpath "$0")")/window_lib.sh"
need xvfb-run import python3 jq mkfifo gettext
window_scratch
shots="${2:-$work/shots}"
mkdir -p "$shots"
shots=$(realpath "$shots")

# What the dialogs' own buttons must read: GTK's Arabic words, without the
# mnemonic underline.
arabic() { LANGUAGE=ar LC_ALL=C.UTF-8 gettext -d gtk30 "$1" | tr -d _; }
export CANCEL="$(arabic _Cancel)" SAVE="$(arabic _Save)" OPEN="$(arabic _Open)" PRINT="$(arabic _Print)" \
  PRINT_TITLE="$(arabic Print)"
for word in "$CANCEL" "$SAVE" "$OPEN" "$PRINT" "$PRINT_TITLE"; do
  [[ "$word" =~ [A-Za-z] ]] && { echo "FAIL: no Arabic GTK catalog ($word)" >&2; exit 1; }
done

# A text is English left over when a catalog translates it to Arabic, or when
# it is one of WebKit's file-input texts that the Arabic catalog lacks.
# The window starts in a folder of its own, with a home of its own.
mkdir -p "$work/home" "$work/start"
python3 - "$work/untranslated.txt" "$work/start" "$work/home" <<'PY'
import gettext, sys
# WebKit's file-input texts and the file chooser's type column lack Arabic.
words = {"Select Files", "Select File", "Choose Files", "Choose File", "no files selected", "no file selected", "Type"}
for domain in ("gtk30", "WebKitGTK-4.1", "glib20"):
    catalog = gettext.GNUTranslations(open(f"/usr/share/locale/ar/LC_MESSAGES/{domain}.mo", "rb"))._catalog
    for key, value in catalog.items():
        english = key if isinstance(key, str) else key[0]
        english = english.split("\x04")[-1].replace("_", "")
        if english and value and any("\u0600" <= c <= "\u06ff" for c in value):
            words.add(english)
# The file chooser shows the names of folders (its path bar, its places):
# those are the user's own, never a text left untranslated.
import os
for place in sys.argv[2:]:
    words -= set(os.path.realpath(place).split(os.sep))
open(sys.argv[1], "w").write("\n".join(sorted(words)))
PY

export HOME="$work/home"
cd "$work/start"
export HESTO_BIN="$hesto" XDG_DATA_HOME="$work/xdg" SHOTS="$shots"
# A build machine's locale: English, and not installed.
export LANG=en_US.UTF-8 LANGUAGE=en_US:en LC_ALL=en_US.UTF-8
in_display --no-bus '
  open_window
  # one_dialog -> the one shown dialog, once it shows
  one_dialog() {
    for _ in $(seq 1 150); do
      answer=$(ask native:dialogs)
      if [ "$(jq ".value | length" <<<"$answer")" -ge 1 ]; then
        sleep 1  # drawn in full, for the screenshot
        answer=$(ask native:dialogs)
        [ "$(jq ".value | length" <<<"$answer")" -eq 1 ] || fail "not one dialog: $answer"
        jq -c ".value[0]" <<<"$answer"
        return 0
      fi
      sleep 0.1
    done
    fail "no dialog showed"
  }
  # check NAME DIALOG TITLE WORD... : right to left, its title, the words
  # among its texts, and no English text left over.
  check() {
    local name="$1" dialog="$2" title="$3"
    shift 3
    screenshot "$SHOTS/$name.png" || fail "$name: no screenshot"
    [ "$(jq -r .direction <<<"$dialog")" == rtl ] || fail "$name: not right to left: $dialog"
    [ "$(jq -r .title <<<"$dialog")" == "$title" ] || fail "$name: title $(jq -r .title <<<"$dialog")"
    for word in "$@"; do
      jq -e --arg w "$word" ".texts | index(\$w)" <<<"$dialog" >/dev/null || fail "$name: no \"$word\" in $dialog"
    done
    left=$(jq -r ".texts[]" <<<"$dialog" | grep -Fxf "$WORK/untranslated.txt" || true)
    [ -z "$left" ] || fail "$name: English left: $left"
    ask native:cancel >/dev/null
    for _ in $(seq 1 50); do
      [ "$(jq ".value | length" <<<"$(ask native:dialogs)")" -eq 0 ] && return 0
      sleep 0.1
    done
    fail "$name: the dialog did not close"
  }

  wait_opened bootstrap "{}" >/dev/null

  # The save dialog of a backup (not awaited: it answers when the dialog closes).
  ask "fetch(\"hesto://localhost/ipc/hesto_call\", {method: \"POST\", headers: {\"Content-Type\": \"application/json\"}, body: JSON.stringify({command: \"backup_create\", payload: {path: \"\"}})}); return 1;" >/dev/null
  dialog=$(one_dialog)
  check save "$dialog" "حفظ نسخة احتياطية" "$SAVE" "$CANCEL"

  # A file input of the page: the web view asks the window for its chooser.
  ask "const i = document.createElement(\"input\"); i.type = \"file\"; i.multiple = true; i.accept = \"image/png\"; document.body.append(i); i.click(); return 1;" >/dev/null
  dialog=$(one_dialog)
  check file-input "$dialog" "اختيار ملفات" "$OPEN" "$CANCEL"

  # The print dialog (window.print() waits for it: let the script end first).
  ask "setTimeout(() => window.print(), 500); return 1;" >/dev/null
  dialog=$(one_dialog)
  check print "$dialog" "$PRINT_TITLE" "$PRINT" "$CANCEL"

  end_window
  echo "window Arabic dialogs: ok"
'
