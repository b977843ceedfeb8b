#!/usr/bin/env bash
# The install step (packaging/install.sh) with a second mount (a bind mount
# of the same disk) joining the office's data and what the step replaces or
# removes: rm's --one-file-system tells disks apart by device only, so it
# would enter such a mount and empty what it shows. In a mount namespace of
# the test's own, each case in a home folder of its own (a space and Arabic
# letters in its path, and in the mount's), as an ordinary user (nobody)
# runs the step: an install, then --remove. The data folder mounted inside
# the program folder, the data folder being a mount of a folder of the
# program, the program folder mounted inside the data folder, or a folder on
# the program folder's way up being a mount of one in the data folder: both
# are refused. The data folder mounted inside an update's marked scratch, an
# earlier release's unmarked scratch, a program an interrupted install set
# aside, or at the name of its part-made copy: that leftover is kept and the
# step goes on. Either way the step names the mount, and every data file
# stays byte for byte.
#
# Mounting needs root and a mount namespace: where the machine denies them,
# the test says why and ends with 77 (skipped). A missing tool fails.
# Usage: install_mounts.sh <source folder>
set -euo pipefail
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
skip() {
  echo "SKIPPED: $*"
  exit 77
}
for tool in unshare setpriv mount umount sha256sum; do
  command -v "$tool" >/dev/null || PATH="$PATH:/usr/sbin:/sbin" command -v "$tool" >/dev/null ||
    { echo "FAIL: $tool is not installed" >&2; exit 1; }
done
export PATH="$PATH:/usr/sbin:/sbin"

# The test runs again inside a mount namespace of its own, so that its
# mounts are seen by no other process and go with it.
if [ -z "${HESTO_INSTALL_MOUNTS_NAMESPACE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "a bind mount needs root, and this user is $(id -un)"
  if ! said=$(unshare --mount --propagation private true 2>&1); then
    case ${said,,} in
      *"operation not permitted"* | *"permission denied"*) skip "no mount namespace may be made here ($said)" ;;
      *) echo "FAIL: no mount namespace could be made, and not for want of a privilege: $said" >&2; exit 1 ;;
    esac
  fi
  HESTO_INSTALL_MOUNTS_NAMESPACE=1 exec unshare --mount --propagation private "$self" "$@"
fi

id nobody >/dev/null 2>&1 || { echo "FAIL: there is no user nobody" >&2; exit 1; }
install_user=nobody
source "$(dirname "$0")/install_lib.sh" "$1"
# The whole work folder is a mount of its own, so that one recursive unmount
# takes every mount the cases made (wherever a step moved them) before the
# folder is removed.
mount --bind "$work" "$work" || skip "the machine denies a bind mount"
cleanup() {
  if umount -R "$work" 2>/dev/null || umount -R -l "$work" 2>/dev/null; then
    rm -rf --one-file-system "$work"
  else
    echo "mounts are left in $work" >&2
  fi
}
trap cleanup EXIT

# manifest DATA: every file of the data folder with its checksum
manifest() { (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum); }

# The cases: what is mounted again (the data folder, or a folder under
# ~/.local), where (under ~/.local), what the step does, and where its
# message names the mount (%s).
cases=$'data\topt/hesto/مجلد البيانات\tthe data folder in the program folder\trefused\tmounted at %s
data\topt/.hesto.update-0a1b2c3d/program/نسخة ثانية\tthe data folder in an update\'s marked scratch\tgoes on\tmounted at %s
data\topt/.hesto.update-0a1b2c3d/قديم \\ سابق\tthe data folder in an earlier release\'s scratch\tgoes on\tmounted at %s
data\topt/.hesto.previous.4242/بيانات\tthe data folder in a program set aside\tgoes on\tmounted at %s
data\topt/.hesto.install.Ab12Cd\tthe data folder at a part-made copy\'s name\tgoes on\tmounted at %s
opt/hesto/بيانات المكتب\tshare/com.hesto.realestate\tthe data folder shown from the program folder\trefused\t(%s is
opt/hesto\tshare/com.hesto.realestate/البرنامج\tthe program folder shown in the data folder\trefused\t(%s is
share/com.hesto.realestate/برامج\topt\tthe program folder in the data folder, shown on its way\trefused\tis %s, mounted'
while IFS=$'\t' read -r source where title outcome said; do
  echo "== $title"
  fresh_home
  run_install || fail "$title: the first install failed: $(cat "$work/out")"
  data=$HOME/.local/share/$app
  point=$HOME/.local/$where
  [ "$source" == data ] && source=$data || source=$HOME/.local/$source
  # shellcheck disable=SC2059 # the case's message, with the mount in it
  said=$(printf "$said" "$point")
  # The office's files, wherever they are first put.
  files=$data
  [ "$point" != "$data" ] || files=$source
  mkdir -p "$files/media/ab" "$files/logs"
  head -c 65536 /dev/urandom >"$files/hesto.sqlite"
  head -c 20000 /dev/urandom >"$files/media/ab/صورة 1.jpg"
  echo "a log line" >"$files/logs/hesto.log"
  case $title in
    *"marked scratch") mkdir -p "$point" && : >"$HOME/.local/opt/.hesto.update-0a1b2c3d/.hesto-update-scratch" ;;
    *"program set aside") cp -a "$program" "$HOME/.local/opt/.hesto.previous.4242" && mkdir -p "$point" ;;
    *"on its way") mkdir -p "$source" && mv "$program" "$source/" ;;
    *) mkdir -p "$point" ;;
  esac
  chown -R nobody: "$HOME/.local"
  # The namespace was shown to allow bind mounts above: one that fails here
  # is a fault of the case, not a privilege the machine denies.
  mount --bind "$source" "$point" || fail "$title: the bind mount of $source at $point failed"
  before=$(manifest "$data")
  shown=$(manifest "$point")
  for arg in "" --remove; do
    what="$title, install${arg:+ $arg}"
    if run_install $arg; then status="goes on"; else status=refused; fi
    [ "$(manifest "$data")" == "$before" ] || fail "$what: the office's data changed"
    [ "$(manifest "$point")" == "$shown" ] || fail "$what: the mount no longer shows what it showed"
    [ "$status" == "$outcome" ] || fail "$what: the step $status: $(cat "$work/out")"
    grep -qF "$said" "$work/out" || fail "$what: the step did not name the mount: $(cat "$work/out")"
  done
  umount "$point"
done <<<"$cases"

echo "install mounts: ok"
