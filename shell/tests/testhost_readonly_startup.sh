#!/usr/bin/env bash
# The read-only start-up class, end to end: the test host runs as a user who
# can read the data folder but not write in it (as root the test switches to
# nobody, since root writes anyway), shows the read-only box with its
# buttons on standard error, and closing ends with exit code 1. Two folders:
# one of another owner (the write probe fails; the log cannot be opened
# either), and one of the user's own without write permission, holding a
# database without write permission and a writable log folder. An ordinary
# user owns whatever it makes, so for the other owner's folder the host runs
# in a user namespace of the test's own, where this user is root (and owns
# the folder) and the host runs as one of its subordinate user ids (another
# owner): skipped, saying why, where the machine grants this user no such
# namespace. Then the database on a read-only second disk behind a link from
# a writable data folder: told read-only too, with no restore offered (a
# read-only mount: skipped, saying why, where the machine denies it).
# Usage: testhost_readonly_startup.sh <hesto-testhost> <make_startup_fixture>
set -euo pipefail
host="$1"
fixture="$2"
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v setpriv >/dev/null || fail "setpriv (util-linux) is not installed"
runner=()
skipped=""
user="$(id -un)"
others_runner=()
others_user=$user
if [ "$(id -u)" -eq 0 ]; then
  id nobody >/dev/null 2>&1 || fail "there is no user nobody"
  group=$(id -gn nobody)
  runner=(setpriv --reuid=nobody --regid="$group" --clear-groups)
  user=nobody
  others_runner=("${runner[@]}")
  others_user=nobody
else
  command -v newuidmap >/dev/null || fail "newuidmap (uidmap) is not installed"
  others_runner=(unshare --map-root-user --map-auto setpriv --reuid=1 --regid=1 --clear-groups)
  others_user="uid 1 of a user namespace of $user"
  if ! grep -q "^$user:" /etc/subuid 2>/dev/null || ! grep -q "^$user:" /etc/subgid 2>/dev/null; then
    others_runner=()
    skipped=1
    echo "SKIPPED: another owner's folder: $user has no subordinate user and group ids" \
      "(/etc/subuid, /etc/subgid) for a user namespace with another owner"
  elif ! said=$("${others_runner[@]}" true 2>&1); then
    case ${said,,} in
      *"operation not permitted"* | *"permission denied"* | *"no space left on device"*)
        others_runner=()
        skipped=1
        echo "SKIPPED: another owner's folder: this user may make no user namespace with another owner here ($said)"
        ;;
      *) fail "others: no user namespace with another owner could be made, and not for want of a privilege: $said" ;;
    esac
  fi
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

names=(own)
[ ${#others_runner[@]} -gt 0 ] && names=(others own)
for name in "${names[@]}"; do
  data="$work/$name"
  as=("${runner[@]}")
  who=$user
  if [ "$name" == others ]; then
    as=("${others_runner[@]}")
    who=$others_user
  fi
  # The set-up must really deny the user writing: else the case shows nothing.
  if "${as[@]}" touch "$data/probe" 2>/dev/null; then fail "$name: $who can write in the data folder"; fi
  "${as[@]}" test -r "$data/hesto.sqlite" || fail "$name: $who cannot read the database"
  status=0
  timeout -k 10 60 "${as[@]}" "$work/hesto-testhost" --data-dir "$data" --startup-answers "" \
    >"$work/$name.out" 2>"$work/$name.err" || status=$?
  [ "$status" -eq 1 ] || fail "$name: the host ended with $status, not 1: $(cat "$work/$name.err")"
  grep -qF -- "$readonly_text" "$work/$name.err" || fail "$name: no read-only box: $(cat "$work/$name.err")"
  grep -qF -- "$buttons" "$work/$name.err" || fail "$name: not the read-only buttons: $(cat "$work/$name.err")"
  grep -q '^listening on' "$work/$name.out" && fail "$name: the host served the data"
done
if [ ${#others_runner[@]} -gt 0 ]; then
  grep -qF "[hesto] log file unavailable: PermissionDenied" "$work/others.err" || fail "others: the log was opened"
fi
grep -qF "WARN start-up diagnosis: ReadOnly, restore offered: false" "$work/own/logs/hesto.log" \
  || fail "own: no diagnosis line in the log"

# The database on a second disk that is read-only (remounted read-only after
# errors, a write-protected stick), reached by a link from a data folder that
# can be written, beside sound automatic backups: the read-only box, no
# restore offered, the link and the database untouched. Once as a clean close
# leaves it, once with the companion files beside it (the engine then opens
# it read-only without a word). The disk is a read-only bind mount in a mount
# namespace of the test's own (root's own, else inside a user namespace).
# The mount, in a shell of its own: its arguments are the folder and what
# runs there.
# shellcheck disable=SC2016
ro_mount=(bash -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && exec "$@"' _)
namespace=()
said=""
mkdir -p "$work/probe"
for try in "unshare --mount --propagation private" "unshare --user --map-root-user --mount --propagation private"; do
  read -ra each <<<"$try"
  if said=$("${each[@]}" "${ro_mount[@]}" "$work/probe" true 2>&1); then
    namespace=("${each[@]}")
    break
  fi
done
if [ ${#namespace[@]} -eq 0 ]; then
  case ${said,,} in
    *"operation not permitted"* | *"permission denied"* | *"no space left on device"* | *"invalid argument"*)
      skipped=1
      echo "SKIPPED: the database on a read-only disk: this user may make no read-only mount here ($said)"
      ;;
    *) fail "disk: no read-only mount could be made, and not for want of a privilege: $said" ;;
  esac
else
  for name in disk disk-companions; do
    data="$work/$name"
    disk="$work/$name-second"
    "$fixture" "$data" aged-autos >/dev/null 2>&1 || fail "$name: fixture"
    mkdir -p "$disk"
    mv "$data/hesto.sqlite" "$disk/hesto.sqlite"
    ln -s "$disk/hesto.sqlite" "$data/hesto.sqlite"
    if [ "$name" == disk-companions ]; then
      python3 - "$disk/hesto.sqlite" <<'PY' || fail "$name: companion files"
import os, sqlite3, sys
connection = sqlite3.connect(sys.argv[1])
connection.execute("INSERT INTO meta (key, value) VALUES ('left', 'open')")
connection.commit()
os._exit(0)  # as a stop leaves it: the write-ahead log and its index stay
PY
      [ -s "$disk/hesto.sqlite-wal" ] || fail "$name: no write-ahead log"
      [ -s "$disk/hesto.sqlite-shm" ] || fail "$name: no index of the write-ahead log"
    fi
    before=$(cat "$disk"/* | sha256sum)
    status=0
    timeout -k 10 60 "${namespace[@]}" "${ro_mount[@]}" "$disk" "$work/hesto-testhost" --data-dir "$data" \
      --startup-answers "استعادة آخر نسخة احتياطية تلقائية|متابعة" >"$work/$name.out" 2>"$work/$name.err" || status=$?
    grep -q '^listening on' "$work/$name.out" && fail "$name: the host served the data: $(cat "$work/$name.err")"
    [ "$status" -eq 1 ] || fail "$name: the host ended with $status, not 1: $(cat "$work/$name.err")"
    grep -qF -- "$readonly_text" "$work/$name.err" || fail "$name: no read-only box: $(cat "$work/$name.err")"
    grep -qF -- "$buttons" "$work/$name.err" || fail "$name: not the read-only buttons: $(cat "$work/$name.err")"
    grep -qF "WARN start-up diagnosis: ReadOnly, restore offered: false" "$data/logs/hesto.log" \
      || fail "$name: not told read-only: $(grep diagnosis "$data/logs/hesto.log")"
    [ -L "$data/hesto.sqlite" ] || fail "$name: the link was replaced"
    [ "$(cat "$disk"/* | sha256sum)" == "$before" ] || fail "$name: the database on the second disk changed"
    set -- "$data"/broken-*
    [ ! -e "$1" ] || fail "$name: data were set aside"
  done
  grep -qF "ERROR start-up: the database can only be read; not opening it" "$work/disk-companions/logs/hesto.log" \
    || fail "disk-companions: the read-only open was not refused"
fi
echo "test host read-only start-up as $user: ok"
# 77: the test's SKIP_RETURN_CODE, so that ctest shows the skipped folder.
[ -z "$skipped" ] || { echo "a folder was skipped (see SKIPPED above)"; exit 77; }
