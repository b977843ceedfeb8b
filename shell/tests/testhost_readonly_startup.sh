#!/usr/bin/env bash
# The read-only start-up class, end to end: the test host runs as a user who
# can read the data folder but not write in it (as root the test switches to
# nobody, since root writes anyway), shows the read-only box with its
# buttons on standard error, and closing ends with exit code 1. Two folders:
# one of another owner (the write probe fails; the log cannot be opened
# either), and one of the user's own without write permission, holding a
# database without write permission and a writable log folder.
# Usage: testhost_readonly_startup.sh <hesto-testhost> <make_startup_fixture>
set -euo pipefail
host="$1"
fixture="$2"
fail() { echo "FAIL: $*" >&2; exit 1; }

runner=()
user="$(id -un)"
if [ "$(id -u)" -eq 0 ]; then
  command -v setpriv >/dev/null || fail "setpriv (util-linux) is not installed"
  id nobody >/dev/null 2>&1 || fail "there is no user nobody"
  group=$(id -gn nobody)
  runner=(setpriv --reuid=nobody --regid="$group" --clear-groups)
  user=nobody
fi

# Under /tmp, which every user can pass through: the host is copied there,
# since the build tree may sit below folders other users cannot enter.
work=$(mktemp -d /tmp/hesto-readonly.XXXXXX)
cleanup() {
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
cp "$host" "$work/hesto-testhost"
chmod 755 "$work/hesto-testhost"

readonly_text="HESTO (error): لا يستطيع البرنامج الكتابة في مجلد بياناته (الملف أو المجلد للقراءة فقط)."
buttons="HESTO buttons: [إعادة المحاولة][فتح مجلد البيانات][إغلاق]"

# Another owner's folder (when run as root: root's), readable by all.
"$fixture" "$work/others" whole >/dev/null 2>&1 || fail "others: fixture"
chmod -R a+rX,go-w "$work/others"
# The user's own folder and database, both without write permission; only
# its log folder is writable.
"$fixture" "$work/own" readonly >/dev/null 2>&1 || fail "own: fixture"
mkdir -p "$work/own/logs"
chmod 700 "$work/own/logs"
chmod 400 "$work/own/hesto.sqlite"
[ "$user" == nobody ] && chown -R nobody "$work/own"
chmod 500 "$work/own"

for name in others own; do
  data="$work/$name"
  # The set-up must really deny the user writing: else the case shows nothing.
  if "${runner[@]}" touch "$data/probe" 2>/dev/null; then fail "$name: $user can write in the data folder"; fi
  "${runner[@]}" test -r "$data/hesto.sqlite" || fail "$name: $user cannot read the database"
  status=0
  timeout 60 "${runner[@]}" "$work/hesto-testhost" --data-dir "$data" --startup-answers "" \
    >"$work/$name.out" 2>"$work/$name.err" || status=$?
  [ "$status" -eq 1 ] || fail "$name: the host ended with $status, not 1: $(cat "$work/$name.err")"
  grep -qF -- "$readonly_text" "$work/$name.err" || fail "$name: no read-only box: $(cat "$work/$name.err")"
  grep -qF -- "$buttons" "$work/$name.err" || fail "$name: not the read-only buttons: $(cat "$work/$name.err")"
  grep -q '^listening on' "$work/$name.out" && fail "$name: the host served the data"
done
grep -qF "[hesto] log file unavailable: PermissionDenied" "$work/others.err" || fail "others: the log was opened"
grep -qF "WARN start-up diagnosis: ReadOnly, restore offered: false" "$work/own/logs/hesto.log" \
  || fail "own: no diagnosis line in the log"
echo "test host read-only start-up as $user: ok"
