#!/usr/bin/env bash
# Black-box test through hesto-testhost, as an ordinary user: the photos on
# a disk of their own, while the staging folder stays on the data folder's
# disk. Once with a memory file system (tmpfs) mounted at `media`, once with
# `media` a link to a folder on one. Each time a photo of a few chunks is
# uploaded, stored whole on that disk and read back byte for byte through
# the media entry, with no part file left beside it and the link still a
# link. With the disk mounted at `media`, a restore of a backup of these
# data leaves the disk mounted there, and the photo is served whole.
#
# The mounts are made in a mount namespace of the test's own (as root:
# plainly, and the host then runs as nobody; else inside a user namespace of
# its own, as this user). Where the machine lets this user mount nothing,
# the test says why and ends with 77 (skipped).
# Usage: media_on_another_disk.sh <hesto-testhost>
set -euo pipefail
host_bin="$1"
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
source "$(dirname "$0")/testhost_lib.sh"

need_tools unshare setpriv jq curl cmp

# The test runs again inside a mount namespace of its own, so that its
# mounts are seen by no other process and go with it.
if [ -z "${HESTO_DISK_TEST_NAMESPACE:-}" ]; then
  probe=$(mktemp -d)
  namespace=""
  said=""
  for try in "unshare --mount --propagation private" "unshare --user --map-root-user --mount --propagation private"; do
    if said=$($try mount -t tmpfs tmpfs "$probe" 2>&1); then
      namespace=$try
      break
    fi
  done
  rmdir "$probe"
  if [ -z "$namespace" ]; then
    case ${said,,} in
      *"operation not permitted"* | *"permission denied"* | *"no space left on device"* | *"invalid argument"*)
        echo "SKIPPED: this user may mount no memory file system in a mount namespace of its own here ($said)"
        exit 77
        ;;
      *) fail "no memory file system could be mounted in a mount namespace, and not for want of a privilege: $said" ;;
    esac
  fi
  as_nobody=""
  [ "$(id -u)" -eq 0 ] && as_nobody=1
  # shellcheck disable=SC2086
  HESTO_DISK_TEST_NAMESPACE=1 HESTO_DISK_TEST_AS_NOBODY=$as_nobody exec $namespace "$self" "$@"
fi

runner=()
if [ -n "${HESTO_DISK_TEST_AS_NOBODY:-}" ]; then
  id nobody >/dev/null 2>&1 || fail "there is no user nobody"
  runner=(setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups)
fi
as_user() { "${runner[@]}" "$@"; }

scratch
chmod 755 "$work"
mounted=()
unmount_all() {
  local each
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  for each in "${mounted[@]}"; do umount "$each" 2>/dev/null || umount -l "$each" 2>/dev/null || true; done
  cleanup
}
trap unmount_all EXIT

# A photo of three and a half chunks, readable by the host's user.
python3 -c "import os, sys; sys.stdout.buffer.write(b'\x89PNG\r\n\x1a\n' + os.urandom(3670016))" >"$work/photo.png"
chmod 644 "$work/photo.png"

# on_disk CASE: the data folder "$work/CASE" whose photos lie on a tmpfs,
# mounted at its `media` ("mounted") or behind a link there ("linked").
on_disk() {
  local data="$work/$1" disk="$work/$1-disk"
  mkdir -p "$data/media" "$disk"
  if [ "$1" == mounted ]; then
    mount -t tmpfs -o size=320m,mode=0700 tmpfs "$data/media"
    mounted+=("$data/media")
    mountpoint -q "$data/media" || fail "$1: nothing is mounted at media"
  else
    mount -t tmpfs -o size=320m,mode=0700 tmpfs "$disk"
    mounted+=("$disk")
    rmdir "$data/media"
    mkdir "$disk/media"
    ln -s "$disk/media" "$data/media"
  fi
  [ ${#runner[@]} -eq 0 ] || chown -R nobody "$data" "$disk"
  [ "$(stat -f -c %T "$data/media/")" == tmpfs ] || fail "$1: the photos' folder is not on the memory file system"
  [ "$(stat -f -c %T "$data")" != tmpfs ] || fail "$1: the data folder is on the memory file system too"
}

mkdir -p "$work/out"
[ ${#runner[@]} -eq 0 ] || chown nobody "$work/out"

for case in mounted linked; do
  on_disk "$case"
  host_data="$work/$case"
  start_host "$work/$case.out" "$work/$case.err" "${runner[@]}"
  sign_in office_code_create
  item=$(upload "$work/photo.png" image/png public)
  photo=$(jq -r .id <<<"$item")
  [ -n "$photo" ] && [ "$photo" != null ] || fail "$case: the photo was not stored: $item"
  expect "$case: the stored size" "$(jq -r .bytes <<<"$item")" "$(stat -c %s "$work/photo.png")"
  cmp -s "$host_data/media/$photo" "$work/photo.png" || fail "$case: the stored photo is not the photo"
  curl -s --max-time 60 -o "$work/$case.read" "$base/media/$photo"
  cmp -s "$work/$case.read" "$work/photo.png" || fail "$case: the photo read back is not the photo"
  # The photo and the mark that names this folder the office's photos folder.
  expect "$case: what the photos' folder holds" "$(as_user ls -A "$host_data/media" | LC_ALL=C sort)" \
    "$(printf '%s\n%s' .hesto-photos-folder "$photo")"
  expect "$case: what the staging folder holds" "$(as_user ls -A "$host_data/staging")" ""
  if [ "$case" == linked ]; then
    [ -L "$host_data/media" ] || fail "linked: the link was replaced"
    cmp -s "$work/linked-disk/media/$photo" "$work/photo.png" || fail "linked: the photo is not on the other disk"
  fi
  if grep -q "CrossesDevices" "$host_data/logs/hesto.log"; then
    fail "$case: a move across disks failed: $(grep CrossesDevices "$host_data/logs/hesto.log")"
  fi

  if [ "$case" == mounted ]; then
    # A restore of a backup of these very data, with the disk mounted.
    backup_grant
    dialog "$work/out/office.hestobak"
    expect "mounted: the backup" "$(code_of "$(call backup_create '{}')")" saved
    backup_grant
    dialog "$work/out/office.hestobak"
    restored=$(call backup_restore '{}')
    expect "mounted: the restore" "$(code_of "$restored")" saved
    grep -qF "restore refused" "$host_data/logs/hesto.log" && fail "mounted: the restore was refused"
    sign_in session_login
    mountpoint -q "$host_data/media" || fail "mounted: the disk is no longer at media"
    cmp -s "$host_data/media/$photo" "$work/photo.png" || fail "mounted: the photo changed"
    curl -s --max-time 60 -o "$work/$case.restored" "$base/media/$photo"
    cmp -s "$work/$case.restored" "$work/photo.png" || fail "mounted: the photo read after the restore is not the photo"
  fi
  stop_host
done
echo "photos on a disk of their own as $(as_user id -un): ok"
