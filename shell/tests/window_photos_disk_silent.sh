#!/usr/bin/env bash
# The real window under Xvfb, run as an ordinary user (as root: nobody), on
# offices whose photos disk is a FUSE mount (bindfs at the data folder's
# `media`) whose daemon stops answering (SIGSTOP, and each step waits until
# the kernel's attribute cache no longer answers for it, at least 3 s after
# the stop). The start-up boxes are answered by the scripted build some
# seconds after each shows, and never before the test has seen it;
# meanwhile the native dialogs are asked about every 0.2 s through the
# window's test control pipe, and the page each time a box comes or goes:
# the window must answer within 5 s and the page within 10 s (a hold by the
# silent disk would last as long as the disk is silent; a busy machine can
# take seconds).
#
# - silent from the start: the photos box says the disk does not answer;
#   «بدء مجلد صور جديد» (and its question) is refused saying so, and
#   «إعادة المحاولة» shows the box again, each within 15 s; «إغلاق» ends it.
# - the office's photos folder that lost its mark, its disk falling silent
#   while the box waits: «متابعة بمجلد الصور هذا» is refused within 15 s
#   saying that the disk does not answer.
# - a photos disk not connected, falling silent while the box waits: while
#   «بدء مجلد صور جديد» waits on it, the window's close request ends the
#   program within a few seconds (exit code 1, and the log says so).
# Every daemon is let go on and ended at the end, so nothing hangs.
#
# The mount needs root, in a mount namespace of the test's own: elsewhere
# the test says why and ends with 77 (skipped). A missing tool fails.
# Usage: window_photos_disk_silent.sh <hesto-scripted> <hesto-testhost> <send_close_request>
set -euo pipefail
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
. "$(dirname "$(realpath "$0")")/window_lib.sh"
export PATH="$PATH:/usr/sbin:/sbin"
need xvfb-run jq bindfs mountpoint unshare setpriv stat python3 curl
[ -n "${HESTO_TEST_MOUNT_NAMESPACE:-}" ] || [ -c /dev/fuse ] || skip "there is no FUSE device (/dev/fuse) on this machine"
own_mount_namespace "mounting a FUSE file system" "$self" "$@"

window_scratch
daemons=""
end_all() {
  local each
  for each in $daemons; do
    kill -CONT "$each" 2>/dev/null || true
    kill "$each" 2>/dev/null || true
  done
  unmount_all
}
trap end_all EXIT
ordinary_user
host_bin="$2"
export HESTO_SEND_CLOSE="$3"
new_folder="بدء مجلد صور جديد"
confirm="$new_folder ونسيان صور القرص الغائب"
keep="متابعة بمجلد الصور هذا"
{ printf '\x89PNG\r\n\x1a\n'; head -c 2000 /dev/zero | tr '\0' P; } >"$work/photo.png"
chmod 644 "$work/photo.png"

# The window runs as the ordinary user, through a program that takes the
# window's own process id (exec), with a home and a copy of the display's
# key of its own.
mkdir -p "$work/home"
chmod 700 "$work/home"
make_own "$work/home" "$work/control" "$work/control/in"
cat >"$work/as-user" <<EOF
#!/usr/bin/env bash
exec ${runner[*]} env HOME="$work/home" XAUTHORITY="$work/home/xauth" XDG_RUNTIME_DIR="$work/home" \\
  DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1 "\$1"
EOF
chmod 755 "$work/as-user"
export HESTO_BIN="$work/as-user"

# An office in $work/NAME whose `media` is the store $work/NAME-store
# mounted with bindfs, laid by the test host (office code 2468, a house with
# a stored photo); the daemon's id in $work/NAME.daemon, the photo's in
# $work/NAME.photo.
lay() {
  local name=$1
  host_data="$work/$name/com.hesto.realestate"
  mkdir -p "$host_data/media" "$work/$name-store"
  make_own "$work/$name" "$work/$name/com.hesto.realestate" "$host_data/media" "$work/$name-store"
  bindfs_mount "$work/$name-store" "$host_data/media"
  daemons="$daemons $fuse_pid"
  echo "$fuse_pid" >"$work/$name.daemon"
  start_host "$work/$name-host.out" "$work/$name-host.err" "${runner[@]}"
  lay_office "$work/photo.png" >"$work/$name.photo"
  stop_host
  pid=""
  # A file the probe of the stopped disk looks at, whatever the case takes away.
  as_user touch "$host_data/media/probe"
}
lay away
lay known
lay closed
# The office's photos folder without its mark; an empty folder in place of
# the photos disk (not connected).
mark="$work/known-store/.hesto-photos-folder"
[ -s "$mark" ] || fail "the laid photos folder holds no mark"
rm "$mark"
find "$work/closed-store" -mindepth 1 ! -name probe -delete

export PAGE_READY='return document.readyState;'
export new_folder confirm keep HESTO_PROGRAM="$1"
in_display --no-bus "$(declare -f stop_disk)"'
  # stop_office_disk NAME: the daemon of the office NAME stopped
  # (stop_disk), the probe file on its disk the file the kernel is asked about.
  stop_office_disk() {
    stop_disk "$(cat "$WORK/$1.daemon")" "$WORK/$1/com.hesto.realestate/media/probe" "$1"
  }
  ms() { echo $(($(date +%s%N) / 1000000)); }
  # alive_ask LINE [MS]: the answer to LINE, as ask gives it; status 1 once
  # the window has ended. An answer not given within MS milliseconds (5000)
  # fails the test: the window stopped answering.
  alive_ask() {
    local answers=$(($(wc -l <"$HESTO_TEST_CONTROL/out") + 1)) until=$(($(ms) + ${2:-5000}))
    printf "%s\n" "$1" >&3
    while [ "$(ms)" -lt "$until" ]; do
      if [ "$(wc -l <"$HESTO_TEST_CONTROL/out")" -ge "$answers" ]; then
        sed -n "${answers}p" "$HESTO_TEST_CONTROL/out"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || return 1
      sleep 0.02
    done
    kill -0 "$pid" 2>/dev/null || return 1
    fail "$case: the window did not answer within ${2:-5000} ms: $1 ($(tail -n 3 "$WORK/stderr"))"
  }
  # watch: until the window ends (150 s at most), asks for its native
  # dialogs every 0.2 s (the first time once its control pipe is open), and
  # has the page evaluate a script each time what the boxes say changes;
  # writes each poll as "<ms since the start> <what the boxes say>" into
  # $WORK/$case.boxes, each box on screen as its number (in the order the
  # window told of them) and its texts, and calls on_boxes (the case'"'"'s
  # own) with it. The page must have parsed its document each time, and have
  # loaded it whole by the last time.
  watch() {
    local start answer texts shown="" first=60000 page=""
    start=$(ms)
    : >"$WORK/$case.boxes"
    # The first answer comes once the window has started its control pipe.
    while answer=$(alive_ask native:dialogs $first); do
      first=5000
      texts=$(jq -r "[.value[]? | select(.box > 0) | \"\\(.box) \" + (.texts | join(\" \"))] | join(\" | \") | gsub(\"\\n\"; \" \")" <<<"$answer")
      echo "$(($(ms) - start)) $texts" >>"$WORK/$case.boxes"
      on_boxes "$texts"
      if [ "$texts" != "$shown" ]; then
        shown=$texts
        answer=$(alive_ask "$PAGE_READY" 10000) || break
        page=$(jq -r .value <<<"$answer")
        [[ "$page" == interactive || "$page" == complete ]] || fail "$case: the page answered $answer"
      fi
      [ $(($(ms) - start)) -lt 150000 ] || fail "$case: the window still runs after 150 s"
      sleep 0.2
    done
    [ "$page" == complete ] || fail "$case: the page was still loading when the last box came or went: $page"
    ended "$pid" 10
    [ "$result" != running ] || fail "$case: the window did not end"
    exit_status=$result
    exec 3>&-
    pid=""
  }
  # boxes PATTERN...: the boxes shown, in order, each in one line; each must
  # match its PATTERN (grep -E), and each must show within 15 s of the one
  # before it going (the first within 30 s of the window'"'"'s start, which
  # starts its web view first).
  boxes() {
    awk "{ t = \$1; \$1 = \"\"; sub(/^ /, \"\"); if (\$0 != last) { if (\$0 != \"\") print (last == \"\" ? t - gone : 0) \" \" \$0; else gone = t; last = \$0 } }" \
      "$WORK/$case.boxes" >"$WORK/$case.shown"
    [ "$(wc -l <"$WORK/$case.shown")" -eq $# ] ||
      fail "$case: the boxes shown: $(cat "$WORK/$case.shown"); the window started at $started_at: $(grep -E "starting|start-up|photos folder" "$log")"
    local n=0 pattern line wait
    for pattern; do
      n=$((n + 1))
      line=$(sed -n "${n}p" "$WORK/$case.shown")
      wait=${line%% *}
      grep -qE -- "$pattern" <<<"$line" || fail "$case: box $n does not match $pattern: $line"
      [ "$wait" -le $([ $n -eq 1 ] && echo 30000 || echo 15000) ] || fail "$case: box $n came after $wait ms: $line"
      echo "$case: box $n after $wait ms"
    done
  }
  # start CASE ANSWERS DELAY_MS [held [step-held]]: the window on the office
  # of CASE with its boxes answered by ANSWERS, each DELAY_MS after it
  # shows; held, none before `let_answer` (a test that makes the disk silent
  # while a box shows holds its answer until the disk is silent); step-held,
  # its steps never begin.
  start() {
    case=$1
    export XDG_DATA_HOME=$WORK/$1 HESTO_TEST_STARTUP_ANSWERS=$2 HESTO_TEST_STARTUP_ANSWER_DELAY_MS=$3 HESTO_TEST_STARTUP_ANSWER_SEEN=1
    rm -f "$WORK/$1.answer"
    if [ -n "${4:-}" ]; then
      export HESTO_TEST_STARTUP_ANSWER_WHEN=$WORK/$1.answer
    else
      unset HESTO_TEST_STARTUP_ANSWER_WHEN
    fi
    # The step that starts a new photos folder waits on the silent disk at
    # most a few seconds: held, it waits as long as the close takes to come.
    if [ "${5:-}" = step-held ]; then
      export HESTO_TEST_STARTUP_STEP_WHEN=$WORK/$1.step
    else
      unset HESTO_TEST_STARTUP_STEP_WHEN
    fi
    log="$XDG_DATA_HOME/com.hesto.realestate/logs/hesto.log"
    cp "$XAUTHORITY" "$WORK/home/xauth"
    chown nobody "$WORK/home/xauth" 2>/dev/null || true
    exec 3<>"$HESTO_TEST_CONTROL/in"
    : >"$HESTO_TEST_CONTROL/out"
    chown nobody "$HESTO_TEST_CONTROL/out" 2>/dev/null || true
    started_at=$(date -u +%H:%M:%S.%N)
    "$HESTO_BIN" "$HESTO_PROGRAM" 2>"$WORK/stderr" &
    pid=$!
  }
  let_answer() { : >"$WORK/$case.answer"; }
  silent="لا يستجيب"

  # Silent from the start: each way of the photos box.
  stop_office_disk away
  on_boxes() { :; }
  start away "$new_folder|$confirm|رجوع|إعادة المحاولة|إغلاق" 7000
  watch
  [ "$exit_status" -eq 1 ] || fail "away: the program ended with $exit_status"
  boxes "$silent.*$new_folder" "هل تريد بدء مجلد صور جديد" "تعذر بدء مجلد صور جديد.*$silent" "$silent.*$new_folder" \
    "$silent.*$new_folder"
  [ "$(grep -c "WARN start-up diagnosis: PhotosAway" "$log")" -eq 3 ] || fail "away: not three photos boxes: $(grep diagnosis "$log")"
  grep -q "closed by the user after a start-up failure" "$log" || fail "away: closed otherwise"

  # The office'"'"'s photos folder without its mark: the disk falls silent
  # while the box waits, then «متابعة بمجلد الصور هذا».
  stopped=""
  on_boxes() {
    if [ -z "$stopped" ] && [[ "$1" == *"فقد العلامة"* ]]; then
      stop_office_disk known
      stopped=$(ms)
      [[ "$(jq -r "[.value[]?.texts | join(\" \")] | join(\" | \")" <<<"$(alive_ask native:dialogs)")" == *"فقد العلامة"* ]] ||
        fail "known: the box was answered before the disk was silent"
      let_answer
    fi
  }
  start known "$keep|رجوع|إغلاق" 9000 held
  watch
  [ -n "$stopped" ] || fail "known: the box of the folder that lost its mark never showed"
  [ "$exit_status" -eq 1 ] || fail "known: the program ended with $exit_status"
  boxes "فقد العلامة" "تعذر اعتماد مجلد الصور.*$silent" "$silent.*$new_folder"

  # A photos disk not connected that falls silent while the box waits: a
  # close request while the new photos folder waits on it ends the program.
  stopped=""
  asked_close=""
  on_boxes() {
    if [ -z "$stopped" ] && [[ "$1" == *"غير موصول"* ]]; then
      stop_office_disk closed
      stopped=$(ms)
      [[ "$(jq -r "[.value[]?.texts | join(\" \")] | join(\" | \")" <<<"$(alive_ask native:dialogs)")" == *"غير موصول"* ]] ||
        fail "closed: the box was answered before the disk was silent"
      let_answer
    elif [ -z "$asked_close" ] && [ -z "$1" ] && grep -q "هل تريد بدء مجلد صور جديد" "$WORK/$case.boxes"; then
      request_close "$pid"
      asked_close=$(ms)
    fi
  }
  start closed "$new_folder|$confirm|رجوع|إغلاق" 9000 held step-held
  watch
  [ -n "$asked_close" ] || fail "closed: no moment without a box after the question"
  took=$(($(ms) - asked_close))
  [ "$exit_status" -eq 1 ] || fail "closed: the program ended with $exit_status"
  grep -q "INFO closed by the user while the office data were opening" "$log" ||
    fail "closed: the close while the new photos folder waited did not end it: $(tail -n 5 "$log")"
  grep -q "start-up: no new photos folder" "$log" && fail "closed: the new photos folder ended before the close"
  [ "$took" -le 10000 ] || fail "closed: the program ended ${took} ms after the close request"
  echo "closed: ended ${took} ms after the close request"
  echo "a silent photos disk never holds the window: ok"
'
passed "window on a silent photos disk: ok"
