#!/usr/bin/env bash
# The test host's start-up on prepared data folders: each failure class is
# logged with its diagnosis and shown with its text and buttons (the test
# host writes its boxes to standard error and answers them from
# --startup-answers), a restore puts the newest sound backup in place and the
# data open, the damaged data are kept aside, and closing ends with exit 1.
# Usage: testhost_startup.sh <hesto-testhost> <make_startup_fixture>
set -euo pipefail
# fail and hold_database (another program holding a database) come from here.
source "$(dirname "$0")/testhost_lib.sh"
host="$1"
fixture="$2"
work=$(mktemp -d)
held_by=""
cleanup() {
  # The holder has usually ended already when its pipe closed.
  if [ -n "$held_by" ]; then kill "$held_by" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
[ -n "${KEEP_WORK:-}" ] && trap - EXIT

restore_auto="استعادة آخر نسخة احتياطية تلقائية"
restore_pre="استعادة نسخة ما قبل التحديث"
retry_open_close="HESTO buttons: [إعادة المحاولة][فتح مجلد البيانات][إغلاق]"
restore_open_close="HESTO buttons: [$restore_auto][فتح مجلد البيانات][إغلاق]"

# run_case NAME ANSWERS: starts the host on "$work/NAME" and sets $outcome to
# "open" (it listened; then it is stopped) or "exit N".
run_case() {
  local name="$1" answers="$2"
  "$host" --data-dir "$work/$name" --startup-answers "$answers" >"$work/$name.out" 2>"$work/$name.err" &
  local pid=$!
  outcome="timeout"
  for _ in $(seq 1 600); do
    if grep -q '^listening on' "$work/$name.out"; then
      kill -TERM "$pid"
      wait "$pid" || true
      outcome="open"
      return
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      local status=0
      wait "$pid" || status=$?
      outcome="exit $status"
      return
    fi
    sleep 0.1
  done
  kill "$pid"
  fail "$name: the host neither opened nor ended"
}
expect() {  # expect NAME FILE TEXT
  grep -qF -- "$3" "$work/$1$2" || fail "$1: no \"$3\" in $1$2"
}
prepare() { "$fixture" "$work/$1" "$2" >/dev/null 2>&1 || fail "$1: fixture $2"; }

# Damaged data and a photo cut short on the same morning: the newest
# automatic backup is damaged and skipped, the sound one restored; the
# damaged file is kept in a broken- folder, and the cut photo, whose whole
# copy the backup put back, in the restore's aside folder beside the photos
# (the check of the photos shown as it goes).
prepare damaged damaged
run_case damaged "$restore_auto|متابعة"
[ "$outcome" == open ] || fail "damaged: $outcome"
photo=aaaaaaaa-0000-4000-8000-000000000001
expect damaged .err "HESTO (progress): جارٍ التحقق من صور النسخة الاحتياطية: 0 من 1"
expect damaged .err "HESTO (progress): جارٍ التحقق من صور النسخة الاحتياطية: 1 من 1"
expect damaged /logs/hesto.log "WARN start-up restore: 1 photo(s) checked, 1 damaged replaced from the backup"
cmp -s "$work/damaged/media/$photo" "$work/damaged.photo" || fail "damaged: the photo is not whole"
[ "$(stat -c %s "$work"/damaged/media/.restore-aside-broken-*/$photo)" == 10 ] ||
  fail "damaged: the cut photo is not in the aside folder"
expect damaged .err "HESTO (error): تعذر فتح بيانات HESTO لأن ملف قاعدة البيانات تالف أو غير مكتمل."
expect damaged .err "$restore_open_close"
expect damaged .err "HESTO (info): تمت استعادة النسخة الاحتياطية التلقائية من "
expect damaged /logs/hesto.log "WARN start-up diagnosis: Corrupt, restore offered: true"
expect damaged /logs/hesto.log "WARN start-up: an automatic backup is damaged and is not offered"
expect damaged /logs/hesto.log "auto-1-day.hestobak put in place; the previous database is kept aside"
expect damaged /logs/hesto.log "INFO data opened: schema 4, restore recovery None"
ls "$work"/damaged/broken-*/hesto.sqlite >/dev/null 2>&1 || fail "damaged: the damaged file was not kept aside"

# The same without an answer: closing ends with exit code 1.
prepare damaged-closed damaged
run_case damaged-closed ""
[ "$outcome" == "exit 1" ] || fail "damaged-closed: $outcome"
expect damaged-closed /logs/hesto.log "INFO closed by the user after a start-up failure"

# An empty database beside a write-ahead log that holds data: damaged, and
# the log is kept aside with it.
prepare emptied emptied
run_case emptied "$restore_auto|متابعة"
[ "$outcome" == open ] || fail "emptied: $outcome"
expect emptied /logs/hesto.log "WARN start-up diagnosis: Corrupt, restore offered: true"
[ "$(stat -c %s "$work"/emptied/broken-*/hesto.sqlite-wal)" == 8192 ] || fail "emptied: the log was not kept"

# Missing data beside a backup.
prepare missing missing
run_case missing "$restore_auto|متابعة"
[ "$outcome" == open ] || fail "missing: $outcome"
expect missing .err "HESTO (error): ملف بيانات HESTO غير موجود في مجلد البيانات"
expect missing /logs/hesto.log "WARN start-up diagnosis: Missing, restore offered: true"

# The database on a second disk that is not mounted (its mount point is
# there, empty), and photos left alone: the data are missing, and nothing is
# made in their place.
mkdir -p "$work/disk2" "$work/unmounted" "$work/unmounted-photos" "$work/photos/media"
ln -s "$work/disk2/hesto.sqlite" "$work/unmounted/hesto.sqlite"
ln -s "$work/disk2/media" "$work/unmounted-photos/media"
echo photo >"$work/photos/media/11111111-0000-4000-8000-000000000001"
for name in unmounted unmounted-photos photos; do
  run_case "$name" ""
  [ "$outcome" == "exit 1" ] || fail "$name: $outcome"
  expect "$name" .err "HESTO (error): ملف بيانات HESTO غير موجود في مجلد البيانات"
  expect "$name" /logs/hesto.log "WARN start-up diagnosis: Missing, restore offered: false"
done
expect unmounted /logs/hesto.log "ERROR start-up: hesto.sqlite is a link to $work/disk2/hesto.sqlite, which leads nowhere"
expect unmounted-photos /logs/hesto.log "ERROR start-up: media is a link to $work/disk2/media, which leads nowhere"
[ ! -e "$work/disk2/hesto.sqlite" ] || fail "unmounted: a database was made at the link's end"
[ ! -e "$work/disk2/media" ] || fail "unmounted-photos: a folder was made at the link's end"
for name in photos unmounted-photos; do
  [ ! -e "$work/$name/hesto.sqlite" ] || fail "$name: a database was made"
done

# Damaged data on a second disk, reached by a link: a restore would put a
# local file in the link's place, so none is offered, and the box says why;
# the link and the data on the second disk stay.
prepare linked damaged
mkdir -p "$work/linked-disk"
mv "$work/linked/hesto.sqlite" "$work/linked-disk/hesto.sqlite"
ln -s "$work/linked-disk/hesto.sqlite" "$work/linked/hesto.sqlite"
before=$(sha256sum <"$work/linked-disk/hesto.sqlite")
run_case linked ""
[ "$outcome" == "exit 1" ] || fail "linked: $outcome"
expect linked /logs/hesto.log "WARN start-up diagnosis: Corrupt, restore offered: false"
expect linked /logs/hesto.log "WARN start-up: no restore offered: hesto.sqlite in the data folder is a link"
expect linked .err "HESTO (error): تعذر فتح بيانات HESTO لأن ملف قاعدة البيانات تالف أو غير مكتمل."
expect linked .err "لا يمكن استعادة نسخة احتياطية هنا لأن ملف البيانات في مجلد البيانات اختصار إلى مكان آخر (قرص آخر مثلاً)، ولا يستبدل البرنامج هذا الاختصار. لا تحذف شيئاً من مجلد البيانات وراجع الدعم."
expect linked .err "$retry_open_close"
[ -L "$work/linked/hesto.sqlite" ] || fail "linked: the link was replaced"
[ "$(sha256sum <"$work/linked-disk/hesto.sqlite")" == "$before" ] || fail "linked: the data on the second disk changed"
for each in "$work"/linked/broken-* "$work"/linked/restore-*; do
  [ ! -e "$each" ] || fail "linked: data were set aside ($each)"
done

# Data of a newer version: the pre-update copy, after the office code.
prepare newer newer
run_case newer "$restore_pre|4321|متابعة"
[ "$outcome" == open ] || fail "newer: $outcome"
expect newer .err "HESTO (error): هذه البيانات من إصدار أحدث من HESTO. ثبّت أحدث إصدار."
expect newer .err "HESTO buttons: [$restore_pre][فتح مجلد البيانات][إغلاق]"
expect newer .err "HESTO (code): أدخل رمز المكتب للاستعادة."
expect newer /logs/hesto.log "WARN start-up diagnosis: NewerVersion, restore offered: true"

# Protected damaged data: restored without asking for the office code.
prepare protected damaged-protected
run_case protected "$restore_auto|متابعة"
[ "$outcome" == open ] || fail "protected: $outcome"
expect protected /logs/hesto.log "WARN start-up diagnosis: Corrupt, restore offered: true"
expect protected .err "HESTO (info): تمت استعادة النسخة الاحتياطية التلقائية من "
! grep -qF "HESTO (code):" "$work/protected.err" || fail "protected: the office code was asked"

# A database held by another program: four attempts, then the dialog.
prepare busy whole
command -v sqlite3 >/dev/null || fail "sqlite3 is needed to hold the database"
hold_database "$work/busy/hesto.sqlite" busy
run_case busy ""
exec {held_fd}>&-
[ "$outcome" == "exit 1" ] || fail "busy: $outcome"
[ "$(grep -c 'ERROR start-up: the data could not be opened: STORAGE_ERROR' "$work/busy/logs/hesto.log")" -eq 4 ] \
  || fail "busy: not four attempts"
expect busy .err "HESTO (error): ملف بيانات HESTO مفتوح في برنامج آخر."
expect busy .err "$retry_open_close"

# A restore interrupted after the live photos were set aside: the start-up
# recovery rolls it back before the data are looked at, and they open.
prepare interrupted whole
mkdir -p "$work/interrupted/restore-old-aa11/media" "$work/interrupted/restore-work-bb22"
echo photo >"$work/interrupted/restore-old-aa11/media/11111111-0000-4000-8000-000000000001"
cp "$work/interrupted/hesto.sqlite" "$work/interrupted/restore-work-bb22/hesto.sqlite"
rm -rf "$work/interrupted/media"
printf '{"old":"restore-old-aa11","work":"restore-work-bb22"}' >"$work/interrupted/restore.journal"
run_case interrupted ""
[ "$outcome" == open ] || fail "interrupted: $outcome"
expect interrupted /logs/hesto.log "WARN interrupted restore found at start-up: "
expect interrupted /logs/hesto.log "INFO data opened: schema 4, restore recovery Some(RolledBack)"
[ -f "$work/interrupted/media/11111111-0000-4000-8000-000000000001" ] || fail "interrupted: photos not back"
[ ! -e "$work/interrupted/restore.journal" ] || fail "interrupted: journal left"

echo "test host start-up: ok"
