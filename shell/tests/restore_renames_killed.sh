#!/usr/bin/env bash
# Black-box test through hesto-testhost, run as an ordinary user (as root:
# nobody): restores killed at every rename they make, by strace injecting
# SIGKILL at the n-th call of each rename system call (rename, renameat,
# renameat2), one kill a run.
#
# A settings restore with `media` on a disk that knows no rename flags (an
# NTFS image mounted by ntfs-3g, a bindfs mount), one photo damaged since
# the backup (cut short on that disk), which the restore mends by three
# renames through a spare name: after each kill the next start finds the
# office all old or all new, and every photo its data list is served: byte
# for byte, the damaged one in the office as it was whole or as damaged as it
# was; the photo stored after the backup is served in the old office only.
#
# A start-up restore over damaged data whose photos disk takes no writes (a
# read-only bind mount at `media`), the photos folder without its mark (an
# office from before the mark): the office opens on the backup's data with
# the photos waiting, and the box says why; so it does where the folder
# refuses this user (mode 555). Killed at each rename of such a restore, the
# next start finds the old data (the restore offered again) or the backup's,
# and once the disk takes writes every photo is served whole: the copies of
# the photos that waited are never lost.
#
# The mounts need root, in a mount namespace of the test's own: elsewhere
# the test says why and ends with 77 (skipped). A missing tool fails.
# Usage: restore_renames_killed.sh <hesto-testhost>
set -Eeuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (exit $?)" >&2' ERR
host_bin="$1"
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
source "$(dirname "$0")/testhost_lib.sh"

export PATH="$PATH:/usr/sbin:/sbin"
need_tools strace mkntfs ntfs-3g bindfs mount umount mountpoint unshare setpriv sqlite3 jq curl cmp timeout
[ -n "${HESTO_TEST_MOUNT_NAMESPACE:-}" ] || [ -c /dev/fuse ] || skip "there is no FUSE device (/dev/fuse) on this machine"
own_mount_namespace "mounting an NTFS image, a bindfs disk and a read-only bind mount" "$self" "$@"

scratch
trap unmount_all EXIT
ordinary_user
mkdir -p "$work/out"
make_own "$work/out"
renames="rename,renameat,renameat2"

# Photos: two in a house, one more big enough to be copied in pieces.
{ printf '\x89PNG\r\n\x1a\n'; head -c 300000 /dev/urandom; } >"$work/d.png"
chmod 644 "$work/d.png"
filler_png "$work/c.png" 2991 C
head -c 100 "$work/d.png" >"$work/d-cut.png"

# calls_in FILE SYSCALL: how many calls of SYSCALL the strace output FILE holds.
calls_in() { grep -cE "^[0-9]+ +$2\(" "$1" || true; }

# ---------------------------------------------------------------------------
# The settings restore on ntfs-3g and on bindfs.

# lay_office WHERE: an office at $data whose `media` is the disk at
# $store (mounted by WHERE's own means), a backup of it in
# $work/out/WHERE.hestobak, then a client and a photo added and photo d cut
# short on the disk; the office kept as the template of every run.
lay_office() {
  start_host "$work/$1-lay.out" "$work/$1-lay.err" "${runner[@]}"
  sign_in office_code_create "" "$1: a new office"
  save_house_with_two_photos
  photo_d=$(stored_photo "$work/d.png")
  backup_grant
  dialog "$work/out/$1.hestobak"
  saved "$1: the backup" "$(call backup_create '{}')"
  add_client "after"
  photo_c=$(stored_photo "$work/c.png")
  stop_host
  pid=""
  cp "$work/d-cut.png" "$data/media/$photo_d"
  keep_template "$1"
}
# keep_template WHERE: the office at $data kept as WHERE's template, its
# photos in the template's folder `photos`.
keep_template() {
  rm -rf "$work/$1-template" && mkdir -p "$work/$1-template/photos"
  (cd "$data" && find . -mindepth 1 -maxdepth 1 ! -name media -exec cp -a {} "$work/$1-template/" \;)
  find "$data/media" -mindepth 1 -maxdepth 1 -exec cp -a {} "$work/$1-template/photos/" \;
}
# lay_again WHERE: the office as its template holds it (the entries copied
# one by one: the folders themselves keep their owner and mode).
lay_again() {
  find "$data" -mindepth 1 -maxdepth 1 ! -name media -exec rm -rf {} +
  find "$data/media" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
  find "$work/$1-template" -mindepth 1 -maxdepth 1 ! -name photos -exec cp -a {} "$data/" \;
  find "$work/$1-template/photos" -mindepth 1 -maxdepth 1 -exec cp -a {} "$data/media/" \;
}
# traced_host ERR STRACE-OPTIONS...: the host started on $host_data as the
# ordinary user under strace (its pid in `tracer`; the host, its child, in
# `pid`), its rename calls written to $work/trace; waits (60 s at most)
# until it listens (base set), or answers 1 where it ends or says anything
# else first. Every thread is traced from its start, and strace counts each
# thread's calls apart: a restore's thread is new, so the n-th call counted
# is the n-th of the restore.
traced_host() {
  local err=$1 line
  shift
  fresh_files "$work/traced.out" "$err" "$work/trace"
  strace -f -qq -e signal=none -e trace="$renames" -o "$work/trace" "$@" \
    "${runner[@]}" "$host_bin" --data-dir "$host_data" ${answers:+--startup-answers "$answers"} \
    >"$work/traced.out" 2>"$err" &
  tracer=$!
  stop_at_exit="$tracer"
  first_line "$work/traced.out" "$tracer" 1200 || return 1
  [[ "$line" =~ ^listening\ on\ (http://127\.0\.0\.1:[0-9]+)$ ]] || return 1
  base="${BASH_REMATCH[1]}"
  pid=$(pgrep -P "$tracer") || fail "the host is not strace's child"
}
# traced_host_ended WHAT: waits until the traced host and its strace ended.
traced_host_ended() {
  timeout 120 tail --pid="$tracer" -f /dev/null || fail "$1: the host did not end"
  wait "$tracer" 2>/dev/null || true
  pid=""
}
# restore_traced WHERE STRACE-OPTIONS...: the restore of WHERE's backup,
# the host traced (traced_host); its answer in `answer`.
restore_traced() {
  local where=$1
  shift
  lay_again "$where"
  traced_host "$work/$where-run.err" "$@" || fail "$where: the host did not start: $(tail -n 5 "$work/$where-run.err")"
  sign_in session_login "" "$where: before the restore"
  backup_grant
  dialog "$work/out/$where.hestobak"
  answer=$(call backup_restore '{}' || true)
}
# traced_renames: the trace's rename calls, one per line. strace also
# writes a line for a thread it lets go while the host ends ("???(
# <detached ...>"), which names no call.
traced_renames() {
  grep -E '^[0-9]+ +rename(at|at2)?\(' "$work/trace" || true
}
# show_renames WHAT: the traced renames in order, each as its call and the
# last part of its first path.
show_renames() {
  echo "$1: the renames traced:"
  traced_renames | sed -E 's/^[0-9]+ +([a-z0-9]+)\([^"]*"([^"]*)".*/  \1 \2/' | sed -E 's#  ([a-z0-9]+) .*/#  \1 #'
}
# one_thread WHAT: the traced renames were all made by one thread.
one_thread() {
  [ "$(traced_renames | awk '{ print $1 }' | sort -u | wc -l)" -eq 1 ] ||
    fail "$1: renames were made outside one thread: $(traced_renames | cut -c 1-160)"
}

settings_restore_killed() {
  local where=$1 counts=() sys n total ids
  lay_office "$where"
  # A run without a kill: how many calls of each kind the restore makes.
  restore_traced "$where"
  [ "$(code_of "$answer")" == saved ] ||
    fail "$where: the restore without a kill: $answer (log: $(tail -n 12 "$data/logs/hesto.log" | tr '\n' ' '))"
  stop_host
  traced_host_ended "$where: the restore without a kill"
  grep -qF ".swap" "$work/trace" || fail "$where: the damaged photo was not mended by three renames: $(cat "$work/trace")"
  one_thread "$where"
  show_renames "$where"
  total=0
  for sys in ${renames//,/ }; do
    counts+=("$sys $(calls_in "$work/trace" "$sys")")
    total=$((total + $(calls_in "$work/trace" "$sys")))
  done
  echo "$where: the restore makes ${counts[*]}"
  [ "$total" -gt 0 ] || fail "$where: no rename was seen"
  for entry in "${counts[@]}"; do
    set -- $entry
    sys=$1
    for n in $(seq 1 "$2"); do
      restore_traced "$where" -e inject="$sys:signal=SIGKILL:when=$n"
      traced_host_ended "$where, killed at $sys $n"
      [ "$(code_of "$answer")" != saved ] || fail "$where, killed at $sys $n: the restore was not killed"
      start_host "$work/$where-next.out" "$work/$where-next.err" "${runner[@]}"
      sign_in session_login "" "$where, killed at $sys $n: the next start"
      ids=$(client_ids)
      served "$where, killed at $sys $n" "$photo_a" "$work/a.png"
      served "$where, killed at $sys $n" "$photo_b" "$work/b.png"
      case $ids in
        *'"after"'*)
          served "$where, killed at $sys $n, all old" "$photo_d" "$work/d.png" "$work/d-cut.png"
          served "$where, killed at $sys $n, all old" "$photo_c" "$work/c.png"
          echo "$where, killed at $sys $n: all old"
          ;;
        *)
          served "$where, killed at $sys $n, all new" "$photo_d" "$work/d.png"
          not_served "$where, killed at $sys $n, all new" "$photo_c"
          echo "$where, killed at $sys $n: all new"
          ;;
      esac
      stop_host
      pid=""
    done
  done
}

# NTFS, mounted by ntfs-3g with the ordinary user as the owner of its files.
data="$work/ntfs/data"
host_data=$data
mkdir -p "$data/media"
make_own "$work/ntfs" "$data"
truncate -s 384M "$work/ntfs.img"
mkntfs -q -F -f "$work/ntfs.img" >/dev/null 2>&1 || fail "mkntfs could not make the NTFS image"
owner=$(stat -c %u "$data")
group=$(stat -c %g "$data")
mount_or_skip "ntfs-3g" ntfs-3g -o "uid=$owner,gid=$group,umask=077" "$work/ntfs.img" "$data/media"
[[ "$(stat -f -c %T "$data/media")" == fuse* ]] || fail "ntfs: media is no FUSE mount"
settings_restore_killed ntfs

# bindfs over a folder of the home disk.
data="$work/bindfs/data"
host_data=$data
mkdir -p "$data/media" "$work/bindfs-store"
make_own "$work/bindfs" "$data" "$work/bindfs-store"
bindfs_mount "$work/bindfs-store" "$data/media"
settings_restore_killed bindfs

# ---------------------------------------------------------------------------
# The start-up restore over damaged data, its photos disk taking no writes.

restore_auto="استعادة آخر نسخة احتياطية تلقائية"
data="$work/startup/data"
host_data=$data
store="$work/startup-store"
mkdir -p "$data/media" "$store"
make_own "$work/startup" "$data" "$store"
mount_or_skip "bind mount" mount --bind "$store" "$data/media"
start_host "$work/startup-lay.out" "$work/startup-lay.err" "${runner[@]}"
sign_in office_code_create "" "start-up: a new office"
save_house_with_two_photos
photo_d=$(stored_photo "$work/d.png")
backup_grant
dialog "$work/out/startup.hestobak"
saved "start-up: the backup" "$(call backup_create '{}')"
stop_host
pid=""
mkdir -p "$data/backups"
cp "$work/out/startup.hestobak" "$data/backups/auto-20260101-090000.hestobak"
make_own "$data/backups" "$data/backups/auto-20260101-090000.hestobak"
# An office from before the mark, damaged: its database, photo d cut short,
# photo b gone.
rm -f "$data/media/.hesto-photos-folder"
sqlite3 "$data/hesto.sqlite" "DELETE FROM meta WHERE key = 'media.folder_id'" || fail "the mark's id was not removed"
damage_database "$data"
cp "$work/d-cut.png" "$data/media/$photo_d"
rm "$data/media/$photo_b"
keep_template startup
damaged_db="$work/startup-template/hesto.sqlite"
startup_again() {
  lay_again startup
  make_own "$data/media"/*
}
read_only() { mount -o remount,bind,ro "$data/media" || fail "the photos disk could not be made read-only"; }
writable() { mount -o remount,bind,rw "$data/media" || fail "the photos disk could not be made writable"; }
# started WHAT ANSWERS: the host started with its start-up boxes answered
# (as start_answering starts it, as the ordinary user), whether it opens or
# ends: answers 1 where it ends or says anything else first (the host
# ended then, and pid is empty).
started() {
  local line
  fresh_files "$work/$1.out" "$work/$1.err"
  "${runner[@]}" "$host_bin" --data-dir "$host_data" --startup-answers "$2" >"$work/$1.out" 2>"$work/$1.err" &
  pid=$!
  first_line "$work/$1.out" "$pid" 1200 || true
  if [[ "$line" =~ ^listening\ on\ (http://127\.0\.0\.1:[0-9]+)$ ]]; then
    base="${BASH_REMATCH[1]}"
    return 0
  fi
  wait "$pid" 2>/dev/null || true
  pid=""
  return 1
}

# The unmarked folder read-only, then closed to this user: the office opens
# on the backup's data, the photos wait, and the box says why.
for refusal in read-only permissions; do
  startup_again
  if [ "$refusal" == read-only ]; then read_only; else chmod 555 "$data/media"; fi
  started "unmarked-$refusal" "$restore_auto|متابعة|متابعة" ||
    fail "unmarked, $refusal: the office did not open: $(cat "$work/unmarked-$refusal.err")"
  sign_in session_login "" "unmarked, $refusal"
  grep -qF "HESTO (info): تمت استعادة النسخة الاحتياطية التلقائية من " "$work/unmarked-$refusal.err" ||
    fail "unmarked, $refusal: the restore did not happen: $(cat "$work/unmarked-$refusal.err")"
  grep -qF "لم توضع صورتان من صور النسخة الاحتياطية في مجلد الصور" "$work/unmarked-$refusal.err" ||
    fail "unmarked, $refusal: the box does not say two photos wait: $(cat "$work/unmarked-$refusal.err")"
  case $refusal in
    read-only) grep -qF "قرص الصور لا يقبل الكتابة الآن (للقراءة فقط)" "$work/unmarked-$refusal.err" ;;
    permissions) grep -qF "لا يسمح مجلد الصور لهذا المستخدم بالكتابة فيه" "$work/unmarked-$refusal.err" ;;
  esac || fail "unmarked, $refusal: the box does not say why: $(cat "$work/unmarked-$refusal.err")"
  grep -qF "could not be marked" "$data/logs/hesto.log" ||
    fail "unmarked, $refusal: the log does not say the folder stays unmarked"
  [ "$(grep -c "^HESTO (error)" "$work/unmarked-$refusal.err")" -eq 1 ] ||
    fail "unmarked, $refusal: the data failed to open again: $(cat "$work/unmarked-$refusal.err")"
  served "unmarked, $refusal: a whole photo" "$photo_a" "$work/a.png"
  stop_host
  pid=""
  if [ "$refusal" == read-only ]; then writable; else chmod 755 "$data/media"; fi
  started "unmarked-$refusal-after" "" || fail "unmarked, $refusal: the next start did not open"
  sign_in session_login "" "unmarked, $refusal: the next start"
  served "unmarked, $refusal: the next start" "$photo_b" "$work/b.png"
  served "unmarked, $refusal: the next start" "$photo_d" "$work/d.png"
  [ -f "$data/media/.hesto-photos-folder" ] || fail "unmarked, $refusal: the folder is not marked once it takes writes"
  stop_host
  pid=""
done

# Killed at each rename of the start-up restore, the photos waiting.
startup_again
read_only
answers="$restore_auto|متابعة|متابعة" traced_host "$work/count.err" ||
  fail "start-up, counted: the host ended: $(cat "$work/count.err")"
stop_host
traced_host_ended "start-up, counted"
grep -qF "their copies are kept in" "$data/logs/hesto.log" || fail "start-up, counted: no photo waited"
one_thread "start-up"
show_renames "start-up"
counts=()
for sys in ${renames//,/ }; do counts+=("$sys $(calls_in "$work/trace" "$sys")"); done
echo "start-up restore: the start makes ${counts[*]}"
writable
for entry in "${counts[@]}"; do
  set -- $entry
  sys=$1
  for n in $(seq 1 "$2"); do
    what="start-up, killed at $sys $n"
    startup_again
    read_only
    if answers="$restore_auto|متابعة|متابعة" traced_host "$work/killed.err" -e inject="$sys:signal=SIGKILL:when=$n"; then
      fail "$what: the host was not killed during the start-up restore"
    fi
    traced_host_ended "$what"
    writable
    if started "next" ""; then
      sign_in session_login "" "$what: the next start"
      for pair in "$photo_a a" "$photo_b b" "$photo_d d"; do
        set -- $pair
        served "$what, all new" "$1" "$work/$2.png"
      done
      echo "$what: all new"
      stop_host
      pid=""
    else
      cmp -s "$data/hesto.sqlite" "$damaged_db" || fail "$what: neither the backup's data nor the damaged data"
      grep -qF "HESTO buttons: [$restore_auto]" "$work/next.err" ||
        fail "$what: the restore is not offered again: $(cat "$work/next.err")"
      cmp -s "$data/media/$photo_d" "$work/d-cut.png" || cmp -s "$data/media/$photo_d" "$work/d.png" ||
        fail "$what: photo d is lost"
      echo "$what: all old"
    fi
  done
done
passed "restores killed at every rename: ok"
