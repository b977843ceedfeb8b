#!/usr/bin/env bash
# The install step (packaging/install.sh) in the layouts where it could take
# what is not its own, each in a home folder of its own (a space and Arabic
# letters in its path) as an ordinary user runs it:
# - the office's data folder inside the program folder (XDG_DATA_HOME under
#   ~/.local/opt/hesto), or reached from the data folder by a link into it:
#   the install and the removal are refused and the data stay;
# - a .hesto-program marker that is a link: the folder is not HESTO's and
#   its files stay;
# - the new program cannot be put in place and the old one cannot be moved
#   back: the old program is kept and named;
# - what updates and interrupted installs left beside the program folder:
#   an install and --remove remove an update's marked scratch, an earlier
#   release's download and unmarked scratch, a part-made copy and a program
#   set aside, by their exact names, and nothing else (no link, no look-alike);
# - an install stopped between its two moves by a signal it can catch puts
#   the old program back at once; one killed there or while its copy is
#   flushed leaves the old program set aside, which the next run puts back
#   before anything else, clearing what the killed run left;
# - the old program an update left in its scratch is kept beside the program
#   folder under a plain name, and the run says where (not a copy of the very
#   release it installs); the record of that update goes with the install
#   lock a cut left, and the update is recorded as put back, unless an update
#   still holds the lock;
# - a run killed while it removes a program set aside or an update's scratch
#   leaves nothing that the next run does not remove;
# - the two moves and the menu entry are flushed once made.
# Usage: install_layouts.sh <source folder>
set -euo pipefail
source "$(dirname "$0")/install_lib.sh" "$1"
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

echo "== the data folder inside the program folder"
fresh_home
run_install || fail "the first install failed: $(cat "$work/out")"
export XDG_DATA_HOME="$program/share"
data="$XDG_DATA_HOME/$app"
mkdir -p "$data/media"
echo "the office's database" >"$data/hesto.sqlite"
echo "a photo" >"$data/media/photo"
for arg in "" --remove; do
  if run_install $arg; then fail "install${arg:+ $arg} went on with the data inside the program folder"; fi
  grep -q "overlap" "$work/out" || fail "install${arg:+ $arg} said: $(cat "$work/out")"
  [ "$(cat "$data/hesto.sqlite")" == "the office's database" ] && [ "$(cat "$data/media/photo")" == "a photo" ] \
    || fail "install${arg:+ $arg} lost the office's data"
done
# A first install whose data folder would lie inside the program folder.
fresh_home
export XDG_DATA_HOME="$program/data"
if run_install; then fail "a first install went on with the data folder inside the program folder"; fi
[ ! -e "$program" ] || fail "a program folder was made around the data folder"

echo "== the office's photos reached by a link into the program folder"
fresh_home
run_install || fail "the first install failed: $(cat "$work/out")"
mkdir -p "$program/photos" "$HOME/.local/share/$app"
echo "a photo" >"$program/photos/p1"
ln -s "$program/photos" "$HOME/.local/share/$app/media"
for arg in "" --remove; do
  if run_install $arg; then fail "install${arg:+ $arg} went on with the photos inside the program folder"; fi
  [ "$(cat "$program/photos/p1")" == "a photo" ] || fail "install${arg:+ $arg} lost the photos"
done

echo "== a marker that is a link"
fresh_home
mkdir -p "$program"
echo "the user's letter" >"$program/letter"
: >"$HOME/some file"
ln -s "$HOME/some file" "$program/.hesto-program"
for arg in "" --remove; do
  if run_install $arg; then fail "install${arg:+ $arg} took a folder whose marker is a link"; fi
  grep -q "is not a HESTO program folder" "$work/out" || fail "install${arg:+ $arg} said: $(cat "$work/out")"
  [ "$(cat "$program/letter")" == "the user's letter" ] || fail "install${arg:+ $arg} removed the user's file"
done

echo "== neither the new program in place nor the old one back"
fresh_home
run_install || fail "the first install failed: $(cat "$work/out")"
echo "the old program" >"$program/hesto-old-copy"
# mv fails whenever it would put something at the program's place.
mkdir -p "$work/bin"
cat >"$work/bin/mv" <<MV
#!/bin/sh
for last; do :; done
[ "\$last" = "\$HOME/.local/opt/hesto" ] && { echo "mv: cannot move to \$last" >&2; exit 1; }
exec /bin/mv "\$@"
MV
chmod +x "$work/bin/mv"
if PATH="$work/bin:$PATH" run_install; then fail "the install reported success"; fi
kept=$(sed -n 's/.*it is kept in \(.*\)$/\1/p' "$work/out")
[ -n "$kept" ] || fail "the install did not say where the old program is: $(cat "$work/out")"
[ "$(cat "$kept/hesto-old-copy" 2>/dev/null)" == "the old program" ] || fail "the old program is gone from $kept"
[ -f "$kept/.hesto-program" ] || fail "the old program at $kept is not whole"

echo "== what updates and interrupted installs left beside the program folder"
# name<TAB>what lies there<TAB>removed|kept
leftovers=$'.hesto.update\tmarked scratch\tremoved
.hesto.update-0a1b2c3d\tmarked scratch\tremoved
.hesto.update-deadbeef\tfolder\tremoved
.hesto.update.zip\tfile\tremoved
.hesto.update-0a1b2c3d.zip\tfile\tremoved
.hesto.install.Ab12Cd\tfolder\tremoved
.hesto.previous.4242\tprogram\tremoved
.hesto.update-0A1B2C3D\tmarked scratch\tkept
.hesto.update-0a1b2c3\tmarked scratch\tkept
.other.update\tmarked scratch\tkept
.hesto.update-cafebabe\tscratch marked by a link\tkept
.hesto.update-feedface\tlink to a marked scratch\tkept
.hesto.update-0A1B2C3D.zip\tfile\tkept
.hesto.update-12345678.zip\tlink to a file\tkept
.hesto.update-1234567.zip\tfile\tkept
.hesto.install.Ab12C\tfolder\tkept
.hesto.install.Zz99Yy\tlink to a folder\tkept
.hesto.previous.x1\tprogram\tkept
.hesto.previous.777\tfolder\tkept
.hesto.previous.778\tlink to a program\tkept'
for arg in "" --remove; do
  fresh_home
  run_install || fail "the first install failed: $(cat "$work/out")"
  beside=$(dirname "$program")
  mkdir -p "$HOME/elsewhere/program" "$HOME/data-to-keep"
  : >"$HOME/elsewhere/.hesto-update-scratch"
  : >"$HOME/elsewhere/.hesto-program"
  echo "kept" >"$HOME/data-to-keep/file"
  : >"$HOME/some file"
  expected=""
  while IFS=$'\t' read -r name what fate; do
    place="$beside/$name"
    case $what in
      "marked scratch")
        mkdir -p "$place/program"
        : >"$place/.hesto-update-scratch"
        echo "a package" >"$place/package.zip"
        ;;
      "scratch marked by a link") mkdir "$place" && ln -s "$HOME/some file" "$place/.hesto-update-scratch" ;;
      folder) mkdir "$place" && echo "a file" >"$place/file" ;;
      file) echo "a download" >"$place" ;;
      program) cp -a "$program" "$place" ;;
      "link to a marked scratch" | "link to a folder" | "link to a program") ln -s "$HOME/elsewhere" "$place" ;;
      "link to a file") ln -s "$HOME/some file" "$place" ;;
      *) fail "no such leftover: $what" ;;
    esac
    # Whatever is removed is removed without following a link in it.
    [ "$fate" != removed ] || [ ! -d "$place" ] || ln -s "$HOME/data-to-keep" "$place/link"
    [ "$fate" == removed ] || expected+="$name "
  done <<<"$leftovers"
  [ -n "$arg" ] || expected+="hesto "
  expected=$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ')
  run_install $arg || fail "install${arg:+ $arg} failed: $(cat "$work/out")"
  left=$(cd "$beside" && ls -A | LC_ALL=C sort | tr '\n' ' ')
  [ "$left" == "$expected" ] || fail "install${arg:+ $arg} left beside the program: $left (expected $expected)"
  [ "$(cat "$HOME/data-to-keep/file")" == "kept" ] || fail "install${arg:+ $arg} followed a link out of a leftover"
  [ -f "$HOME/elsewhere/.hesto-update-scratch" ] && [ -f "$HOME/elsewhere/.hesto-program" ] && [ -f "$HOME/some file" ] ||
    fail "install${arg:+ $arg} followed a link at a leftover's name"
done

echo "== an install stopped between its two moves or while its copy is flushed"
# Stand-ins on PATH: mv sends $STOP_SIGNAL to the install once it has set
# the old program aside (STOP_AT=move), sync sends it instead of flushing
# (STOP_AT=sync).
mkdir -p "$work/stop" "$work/refuse"
cat >"$work/stop/mv" <<'MV'
#!/bin/sh
/bin/mv "$@" || exit
for last; do :; done
case $last in */.hesto.previous.*) [ "$STOP_AT" != move ] || kill -"$STOP_SIGNAL" "$PPID" ;; esac
MV
cat >"$work/stop/sync" <<'SYNC'
#!/bin/sh
[ "$STOP_AT" != sync ] || kill -"$STOP_SIGNAL" "$PPID"
SYNC
# mv refuses to put a new copy in place.
cat >"$work/refuse/mv" <<'MV'
#!/bin/sh
case $* in *.hesto.install.*) echo "mv: cannot move a new copy" >&2; exit 1 ;; esac
exec /bin/mv "$@"
MV
chmod +x "$work/stop/mv" "$work/stop/sync" "$work/refuse/mv"
# only_program WHAT: the program folder is the only entry beside it
only_program() {
  local left
  left=$(cd "$(dirname "$program")" && ls -A | tr '\n' ' ')
  [ "$left" == "hesto " ] || fail "$1: beside the program folder: $left"
}
for stop in "move INT" "move HUP" "move TERM" "move KILL" "sync KILL"; do
  at=${stop% *}
  signal=${stop#* }
  fresh_home
  run_install || fail "the first install failed: $(cat "$work/out")"
  echo "the old program" >"$program/hesto-old-copy"
  if PATH="$work/stop:$PATH" STOP_AT=$at STOP_SIGNAL=$signal run_install; then
    fail "$stop: the install went on"
  fi
  if [ "$signal" != KILL ]; then
    [ "$(cat "$program/hesto-old-copy" 2>/dev/null)" == "the old program" ] || fail "$stop: the old program is not back"
    only_program "$stop"
  else
    # What the kill left, then the next run: its new copy cannot be put in
    # place, so the program that stands there after it is the one it put back.
    case $at in
      move) [ ! -e "$program" ] && compgen -G "$(dirname "$program")/.hesto.previous.*" >/dev/null ;;
      sync) compgen -G "$(dirname "$program")/.hesto.install.*" >/dev/null ;;
    esac || fail "$stop: the kill did not leave what it should: $(ls -A "$(dirname "$program")")"
    if PATH="$work/refuse:$PATH" run_install; then fail "$stop: the next install put a copy that mv refused"; fi
    grep -q "could not be put in" "$work/out" || fail "$stop: the next install said: $(cat "$work/out")"
    [ "$(cat "$program/hesto-old-copy" 2>/dev/null)" == "the old program" ] ||
      fail "$stop: the next install did not put the old program back: $(cat "$work/out")"
    only_program "$stop, the next install"
  fi
  run_install || fail "$stop: the install after it failed: $(cat "$work/out")"
  [ -f "$program/.hesto-program" ] && [ ! -e "$program/hesto-old-copy" ] || fail "$stop: the new program is not in place"
  only_program "$stop, the install after it"
done
# A first install killed while its copy is flushed: the next one clears it.
fresh_home
if PATH="$work/stop:$PATH" STOP_AT=sync STOP_SIGNAL=KILL run_install; then fail "a first install went on"; fi
run_install || fail "the install after a killed first one failed: $(cat "$work/out")"
only_program "the install after a killed first one"

echo "== the old program an update left in its scratch is kept"
# old_program FOLDER VERSION: a program of that version, as an update leaves it
old_program() {
  mkdir -p "$1"
  cp -a "$package/." "$1/"
  echo "the program of $2" >"$1/hesto"
  chmod 0755 "$1/hesto"
  echo "<release version=\"$2\" date=\"2026-11-01\"/>" >"$1/$app.metainfo.xml"
}
for arg in "" --remove; do
  fresh_home
  run_install || fail "the first install failed: $(cat "$work/out")"
  beside=$(dirname "$program")
  # After the exchange, at the usual name; set aside without the exchange, at a fresh name.
  mkdir -p "$beside/.hesto.update" "$beside/.hesto.update-0a1b2c3d" "$beside/.hesto.update-1b2c3d4e"
  : >"$beside/.hesto.update/.hesto-update-scratch"
  : >"$beside/.hesto.update-0a1b2c3d/.hesto-update-scratch"
  : >"$beside/.hesto.update-1b2c3d4e/.hesto-update-scratch"
  echo "a package" >"$beside/.hesto.update/package.zip"
  old_program "$beside/.hesto.update/program" 1.0.19
  old_program "$beside/.hesto.update-0a1b2c3d/previous" 1.0.19
  # Neither a newer release unpacked before the exchange, nor a folder
  # without the marker, nor a link is a program to keep.
  mkdir -p "$beside/.hesto.update-2c3d4e5f"
  : >"$beside/.hesto.update-2c3d4e5f/.hesto-update-scratch"
  old_program "$beside/.hesto.update-2c3d4e5f/program" 10.0.0
  mkdir -p "$beside/.hesto.update-1b2c3d4e/program"
  echo "half unpacked" >"$beside/.hesto.update-1b2c3d4e/program/hesto"
  old_program "$HOME/elsewhere" 1.0.18
  ln -s "$HOME/elsewhere" "$beside/.hesto.update-1b2c3d4e/previous"
  run_install $arg || fail "install${arg:+ $arg} failed: $(cat "$work/out")"
  left=$(cd "$beside" && ls -A | LC_ALL=C sort | tr '\n' ' ')
  expected="hesto hesto-kept-1.0.19 hesto-kept-1.0.19-2 "
  [ -z "$arg" ] || expected="hesto-kept-1.0.19 hesto-kept-1.0.19-2 "
  [ "$left" == "$expected" ] || fail "install${arg:+ $arg} left beside the program: $left (expected $expected)"
  for kept in "$beside/hesto-kept-1.0.19" "$beside/hesto-kept-1.0.19-2"; do
    [ "$(cat "$kept/hesto")" == "the program of 1.0.19" ] && [ -f "$kept/.hesto-program" ] ||
      fail "install${arg:+ $arg}: the old program is not whole in $kept"
    grep -qF "is kept in $kept." "$work/out" || fail "install${arg:+ $arg} did not say where the old program lies: $(cat "$work/out")"
    grep -qF "To go back to it: \"$kept/install.sh\"" "$work/out" || fail "install${arg:+ $arg} did not say how to go back: $(cat "$work/out")"
  done
  [ "$(cat "$HOME/elsewhere/hesto")" == "the program of 1.0.18" ] || fail "install${arg:+ $arg} followed a link in a scratch"
  # The kept copy's own install step brings that release back in place of the installed one.
  if [ -z "$arg" ]; then
    (cd "$HOME" && env -u SUDO_USER "$beside/hesto-kept-1.0.19/install.sh") >"$work/out" 2>&1 || fail "going back failed: $(cat "$work/out")"
    [ "$(cat "$program/hesto")" == "the program of 1.0.19" ] || fail "going back did not put the kept program in place"
  fi
done

echo "== the way back after an update that never came up"
# An update from 1.0.19 to 9.9.9 (this package) whose new program never said
# that it came up, and whose guard is gone: the old program in the scratch,
# its record beside, the install lock a cut left. The README's way back: this
# package's install.sh, then the kept folder's.
fresh_home
run_install || fail "the first install failed: $(cat "$work/out")"
beside=$(dirname "$program")
mkdir -p "$beside/.hesto.update-3c4d5e6f"
: >"$beside/.hesto.update-3c4d5e6f/.hesto-update-scratch"
old_program "$beside/.hesto.update-3c4d5e6f/program" 1.0.19
printf '9.9.9\n%s\n1:2\n' "$beside/.hesto.update-3c4d5e6f" >"$beside/.hesto.update.waiting"
: >"$beside/.hesto.update.lock"
# While an update holds the install lock, nothing of it is touched. The
# holder takes the lock, says so in $work/held, and keeps it until its input
# closes.
rm -f "$work/held"
exec 9> >(exec flock -o "$beside/.hesto.update.lock" sh -c ': >"$1"; exec cat >/dev/null' sh "$work/held")
holder=$!
for _ in $(seq 1 200); do
  [ -e "$work/held" ] && break
  kill -0 "$holder" 2>/dev/null || fail "the stand-in update could not take the install lock"
  sleep 0.05
done
[ -e "$work/held" ] || fail "the stand-in update did not take the install lock within 10 s"
run_install || fail "the install beside a running update failed: $(cat "$work/out")"
[ -f "$beside/.hesto.update.waiting" ] && [ -f "$beside/.hesto.update.lock" ] && [ ! -e "$beside/.hesto.put-back.json" ] ||
  fail "the install cleared the records of a running update: $(ls -A "$beside")"
exec 9>&-
wait "$holder" 2>/dev/null || true
run_install || fail "the install after the update failed: $(cat "$work/out")"
left=$(cd "$beside" && ls -A | LC_ALL=C sort | tr '\n' ' ')
[ "$left" == ".hesto.put-back.json hesto hesto-kept-1.0.19 " ] || fail "the way back left beside the program: $left"
grep -qF "The update to HESTO 9.9.9 did not finish" "$work/out" || fail "the install did not say what happened: $(cat "$work/out")"
(cd "$HOME" && env -u SUDO_USER "$beside/hesto-kept-1.0.19/install.sh") >"$work/out" 2>&1 || fail "going back failed: $(cat "$work/out")"
[ "$(cat "$program/hesto")" == "the program of 1.0.19" ] || fail "going back did not put the kept program in place"
python3 - "$beside/.hesto.put-back.json" <<'PY' || fail "the put-back record is not the guard's form: $(cat "$beside/.hesto.put-back.json")"
import json, re, sys
record = json.load(open(sys.argv[1]))
assert set(record) == {"version", "reason", "at"}, record
assert record["version"] == "9.9.9", record
assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", record["at"]), record
PY
# The scratch's copy of the very release being installed is no program to keep.
fresh_home
run_install || fail "the first install failed: $(cat "$work/out")"
beside=$(dirname "$program")
mkdir -p "$beside/.hesto.update"
: >"$beside/.hesto.update/.hesto-update-scratch"
old_program "$beside/.hesto.update/program" 9.9.9
run_install || fail "the install failed: $(cat "$work/out")"
left=$(cd "$beside" && ls -A | LC_ALL=C sort | tr '\n' ' ')
[ "$left" == "hesto " ] || fail "the install kept a copy of its own release: $left"

echo "== a removal stopped part way"
# rm, removing a folder that holds the mark $CUT_MARK, takes the mark away
# first, as it may, and the run is killed there.
mkdir -p "$work/cut"
cat >"$work/cut/rm" <<'RM'
#!/bin/sh
for last; do :; done
if [ -f "$last/$CUT_MARK" ]; then
  /bin/rm -f "$last/$CUT_MARK"
  kill -KILL "$PPID"
  exit 1
fi
exec /bin/rm "$@"
RM
chmod +x "$work/cut/rm"
for removed in "the program set aside" "an interrupted install's program set aside" "an update's scratch"; do
  export CUT_MARK=.hesto-program
  [ "$removed" != "an update's scratch" ] || CUT_MARK=.hesto-update-scratch
  fresh_home
  run_install || fail "the first install failed: $(cat "$work/out")"
  beside=$(dirname "$program")
  case $removed in
    "an interrupted install's program set aside") cp -a "$program" "$beside/.hesto.previous.4242" ;;
    "an update's scratch")
      mkdir -p "$beside/.hesto.update/program"
      : >"$beside/.hesto.update/.hesto-update-scratch"
      echo "a package" >"$beside/.hesto.update/package.zip"
      ;;
  esac
  if PATH="$work/cut:$PATH" run_install; then fail "$removed: the install went on"; fi
  [ "$(ls -A "$beside" | wc -l)" -gt 1 ] || fail "$removed: the kill left nothing to clear"
  run_install || fail "$removed: the install after it failed: $(cat "$work/out")"
  only_program "$removed, the install after it"
done

echo "== the moves and the menu entry are flushed"
# mv and sync log what they do; a folder's entries are durable once a sync of
# the folder (or of everything) followed the move into it.
mkdir -p "$work/log"
for tool in mv sync; do
  printf '#!/bin/sh\nprintf "%%s\\0" %s "$@" "--end--" >>"$TOOL_LOG"\nexec /bin/%s "$@"\n' "$tool" "$tool" >"$work/log/$tool"
  chmod +x "$work/log/$tool"
done
fresh_home
run_install || fail "the first install failed: $(cat "$work/out")"
: >"$work/tools"
PATH="$work/log:$PATH" TOOL_LOG="$work/tools" run_install || fail "the logged install failed: $(cat "$work/out")"
entry_folder="$HOME/.local/share/applications"
# synced_after FOLDER FILE: a move into FOLDER of the file FILE (its last),
# then a sync of FOLDER or of everything
python3 - "$work/tools" "$(dirname "$program")" "$program" "$entry_folder" "$entry_folder/$app.desktop" <<'PY' || fail "a move is not flushed"
import sys, os
calls, call = [], []
for word in open(sys.argv[1], 'rb').read().split(b'\0')[:-1]:
    word = word.decode()
    if word == '--end--':
        calls.append(call); call = []
    else:
        call.append(word)
def synced_after(folder, target):
    moved = [i for i, c in enumerate(calls) if c[0] == 'mv' and c[-1] == target]
    if not moved:
        sys.exit(f'no move to {target}: {calls}')
    later = calls[moved[-1] + 1:]
    if not any(c[0] == 'sync' and (len(c) == 1 or folder in c[1:]) for c in later):
        sys.exit(f'the move to {target} is not followed by a sync of {folder}: {calls}')
    return moved[-1]
beside, program, entry_folder, entry = sys.argv[2:]
synced_after(beside, program)
at = synced_after(entry_folder, entry)
part = calls[at][-2]
if not any(c[0] == 'sync' and part in c[1:] for c in calls[:at]):
    sys.exit(f'the entry {part} is not flushed before it is moved in place: {calls}')
PY

echo "install layouts: ok"
