#!/usr/bin/env bash
# The real window under Xvfb after each kind of start-up box, each answered
# by the scripted test build some seconds after it shows. While the box
# waits, the page behind it says that HESTO is opening the office data and
# that a box waits for an answer, never that the program works or that its
# service failed; once the answer has opened the data, the
# sign-in shows with no step from the user, and the office code signs in.
#
# The boxes: damaged data (the newest sound automatic backup restored); no
# database (the same); data of a newer version (the copy from before the
# update restored, after the office code); a database held by another
# program (retried once it is free); the photos disk away behind a link
# («إعادة المحاولة» once the disk is back); the photos folder lost («بدء مجلد
# صور جديد» and its question); the office's photos folder that lost its mark
# («متابعة بمجلد الصور هذا», which marks it again).
#
# Last, a window closed while it opens the office data (a database held by
# another program, retried silently) ends at once with exit code 1 and says
# so in the log.
# Usage: window_startup_boxes.sh <hesto-scripted> <make_startup_fixture> <hesto-testhost> <send_close_request>
set -euo pipefail
. "$(dirname "$(realpath "$0")")/window_lib.sh"
need xvfb-run jq sqlite3 cmp
window_scratch
export HESTO_BIN="$1" FIXTURE="$2"
host_bin="$3"
export HESTO_SEND_CLOSE="$4"
# Each box is answered 3 s after it shows, and not before the test has
# looked at the page behind it (HESTO_TEST_STARTUP_ANSWER_WHEN).
export HESTO_TEST_STARTUP_ANSWER_DELAY_MS=3000
restore_auto="استعادة آخر نسخة احتياطية تلقائية"
new_folder="بدء مجلد صور جديد"

# The data folder of each case, as the window finds it under $work/NAME.
folder() { echo "$work/$1/com.hesto.realestate"; }
prepare() { "$FIXTURE" "$(folder "$1")" "$2" >/dev/null 2>&1 || fail "$1: fixture $2"; }
prepare damaged damaged
prepare missing missing
prepare newer newer
prepare busy whole
prepare closed whole

# Offices with a stored photo (laid by the test host, office code 2468) whose
# photos live behind a link: one whose disk goes away, one whose photos folder
# is lost (an empty folder in its place).
{ printf '\x89PNG\r\n\x1a\n'; head -c 2000 /dev/zero | tr '\0' P; } >"$work/photo.png"
for name in photos-back photos-lost; do
  mkdir -p "$(folder "$name")" "$work/$name-disk/photos"
  ln -s "$work/$name-disk/photos" "$(folder "$name")/media"
  host_data=$(folder "$name")
  start_host "$work/$name-host.out" "$work/$name-host.err"
  lay_office "$work/photo.png" >"$work/$name.photo-id"
  stop_host
  pid=""
done
mv "$work/photos-back-disk" "$work/photos-back-away"
rm "$(folder photos-lost)/media"
mkdir "$(folder photos-lost)/media"

# An office whose photos folder, a plain folder at `media`, holds its stored
# photo but has lost its mark: the start knows it as the office's folder.
mkdir -p "$(folder photos-mark)"
host_data=$(folder photos-mark)
start_host "$work/photos-mark-host.out" "$work/photos-mark-host.err"
lay_office "$work/photo.png" >"$work/photos-mark.photo-id"
stop_host
pid=""
mark="$(folder photos-mark)/media/.hesto-photos-folder"
[ -s "$mark" ] || fail "photos-mark: the laid photos folder holds no mark"
cp "$mark" "$work/photos-mark.mark"
rm "$mark"

# The database of the busy case held by another program until its box
# shows; that of the closed case until the test ends.
hold_database "$(folder busy)/hesto.sqlite" busy
export HOLDER=$held_by
hold_database "$(folder closed)/hesto.sqlite" closed

export SIGN_IN_FORM='const until = async (f) => { for (let i = 0; i < 600; i++) { const v = f(); if (v) return v; await new Promise((r) => setTimeout(r, 50)); } throw new Error("timed out waiting for " + f); }; await until(() => document.querySelector(".login-screen input")); return !document.body.textContent.includes("BACKEND_START");'
export PAGE_TEXT='return document.body.textContent;'
keep="متابعة بمجلد الصور هذا"
export restore_auto new_folder keep
in_display '
  # run_case NAME DIAGNOSIS ANSWERS [WHILE_BOX]: the window on the data folder
  # of NAME; once the box of DIAGNOSIS shows, WHILE_BOX runs (it puts right
  # what the box waits for) and the page is looked at twice while the box is
  # up, after which the box may be answered; the answers open the data, after
  # which the sign-in shows by itself.
  run_case() {
    local name=$1 diagnosis=$2 answers=$3 while_box=${4:-true} text
    export XDG_DATA_HOME=$WORK/$name HESTO_TEST_STARTUP_ANSWERS=$answers HESTO_TEST_STARTUP_ANSWER_WHEN=$WORK/$name.answer
    # The lines this window writes, after those of the test host that laid
    # the office.
    local kept="$XDG_DATA_HOME/com.hesto.realestate/logs/hesto.log"
    local from=0
    [ -f "$kept" ] && from=$(wc -l <"$kept")
    log=$WORK/$name.log
    : >"$log"
    start_window
    tail -n "+$((from + 1))" -F "$kept" 2>/dev/null >"$log" &
    local follower=$!
    until_logged "WARN start-up diagnosis: $diagnosis" 600 "$name: the window ended before its box"
    grep -q "WARN start-up diagnosis: $diagnosis" "$log" || fail "$name: no $diagnosis box: $(grep diagnosis "$log")"
    $while_box
    wait_loaded
    # The page asks every quarter second: it says, soon, that a box waits
    # for an answer, and still does a moment later.
    for look in 1 2; do
      [ "$look" == 1 ] || sleep 1.5
      for _ in $(seq 1 120); do
        text=$(jq -r .value <<<"$(ask "$PAGE_TEXT")")
        [[ "$text" == *"يعرض البرنامج رسالة تنتظر ردك عليها"* ]] && break
        sleep 0.25
      done
      [[ "$text" == *"يفتح HESTO بيانات المكتب"* ]] || fail "$name: while the box waits the page shows: $text"
      [[ "$text" == *"يعرض البرنامج رسالة تنتظر ردك عليها"* ]] || fail "$name: the page does not say that a box waits: $text"
      [[ "$text" == *"ما زال البرنامج يعمل"* ]] && fail "$name: while a box waits the page says that the program works: $text"
      grep -q "INFO data opened" "$log" && fail "$name: the data opened before the box was answered"
    done
    # The box may be answered now.
    : >"$HESTO_TEST_STARTUP_ANSWER_WHEN"
    until_logged "INFO data opened" 600 "$name: the window ended before the data opened"
    grep -q "INFO data opened" "$log" || fail "$name: the data did not open"
    ask_true "$SIGN_IN_FORM" "$name: the sign-in after the box"
    grep -q "INFO data opened" "$log" || fail "$name: the data did not open"
    echo "$name: the sign-in followed the box"
    kill "$follower"
  }
  # signed_in CODE NAME: the office code typed on the login takes the user
  # past it (to the rules card or the workspace).
  signed_in() {
    ask_true "const until = async (f) => { for (let i = 0; i < 400; i++) { const v = f(); if (v) return v; await new Promise((r) => setTimeout(r, 50)); } throw new Error(\"timed out\"); }; const field = await until(() => document.querySelector(\".login-form input\")); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, \"value\").set.call(field, \"$1\"); field.dispatchEvent(new Event(\"input\", { bubbles: true })); [...document.querySelectorAll(\"button\")].find((b) => b.textContent.trim() === \"الدخول إلى البرنامج\").click(); await until(() => !document.querySelector(\".login-screen\")); return true;" "$2: signing in"
  }
  end_case() { end_window; exec 3>&-; pid=""; }
  # free_busy: once the silent retries are over and the box shows, the
  # other program lets the database go.
  free_busy() {
    for _ in $(seq 1 300); do
      [ "$(grep -c "WARN start-up diagnosis: Busy" "$log")" -ge 4 ] && break
      sleep 0.1
    done
    [ "$(grep -c "WARN start-up diagnosis: Busy" "$log")" -ge 4 ] || fail "busy: no box after the retries"
    kill "$HOLDER"
  }
  disk_back() { mv "$WORK/photos-back-away" "$WORK/photos-back-disk"; }

  run_case damaged "Corrupt, restore offered: true" "$restore_auto|متابعة"
  end_case
  run_case missing "Missing, restore offered: true" "$restore_auto|متابعة"
  end_case
  run_case newer "NewerVersion, restore offered: true" "استعادة نسخة ما قبل التحديث|4321|متابعة"
  signed_in 4321 newer
  end_case
  run_case busy "Busy, restore offered: false" "إعادة المحاولة" free_busy
  end_case
  run_case photos-back "PhotosAway, restore offered: false" "إعادة المحاولة" disk_back
  signed_in 2468 photos-back
  end_case
  run_case photos-lost "PhotosAway, restore offered: false" "$new_folder|$new_folder ونسيان صور القرص الغائب"
  signed_in 2468 photos-lost
  grep -q "WARN photos folder: a new photos folder was started" "$log" || fail "photos-lost: no new photos folder"
  end_case
  run_case photos-mark "PhotosKnown, restore offered: false" "$keep"
  signed_in 2468 photos-mark
  grep -q "WARN photos folder: .* is the office'"'"'s photos folder again" "$log" || fail "photos-mark: the folder was not kept"
  cmp -s "$WORK/photos-mark.mark" "$WORK/photos-mark/com.hesto.realestate/media/.hesto-photos-folder" ||
    fail "photos-mark: the folder does not hold its mark again"
  end_case

  export XDG_DATA_HOME=$WORK/closed HESTO_TEST_STARTUP_ANSWERS=""
  log="$XDG_DATA_HOME/com.hesto.realestate/logs/hesto.log"
  start_window
  until_logged "WARN start-up diagnosis: Busy" 300 "closed: the window ended before it tried the data"
  grep -q "WARN start-up diagnosis: Busy" "$log" || fail "closed: the data were not tried"
  request_close "$pid"
  ended "$pid" 3
  [ "$result" != running ] || fail "closed: the window stayed after a close while the data were opening"
  [ "$result" -eq 1 ] || fail "closed: the program ended with $result"
  grep -q "INFO closed by the user while the office data were opening" "$log" || fail "closed: the log does not say so"
  pid=""
  echo "closed while opening: ended"
  echo "window after each start-up box: ok"
'
