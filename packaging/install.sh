#!/usr/bin/env bash
# Installs HESTO for this user from the unpacked package; run it once.
#
#   ./install.sh           installs (or reinstalls) HESTO for this user
#   ./install.sh --remove  removes HESTO for this user; the office's data stay
#
# The program folder goes to ~/.local/opt/hesto, which this user owns, so that
# HESTO's updates can replace it; the menu entry, the icon and the AppStream
# metainfo go under the data home: $XDG_DATA_HOME when it is an absolute path,
# else ~/.local/share, as the program reads it. The office's data live apart,
# in <data home>/com.hesto.realestate, and neither the install nor the
# removal touches them: a data folder that is the program folder, lies inside
# it or holds it, by its path or through a second mount, is refused, as
# HESTO's updates refuse it, and so is a program folder that anything is
# mounted in (a second mount of the data, say).
#
# A run first puts back the program that an interrupted install had set aside
# when no program is in place, and clears what an interrupted install or an
# earlier release's update left beside the program folder. It removes no
# folder that anything is mounted in. The old program that an update cut
# short left in its scratch (the only copy that worked, when the new one
# does not start) is never removed: it is moved to hesto-kept-<its version>
# beside the program folder, and the run says where it lies.
#
# Run as root (sudo ./install.sh), it first installs the Debian packages the
# program needs, then installs HESTO for the user who called sudo.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
app=com.hesto.realestate
die() { echo "install: $*" >&2; exit 1; }

# is_marker FILE: a regular file, not a link (a link to a file anywhere would
# make any folder pass for HESTO's)
is_marker() { [ -f "$1" ] && [ ! -L "$1" ]; }
is_marker "$here/.hesto-program" && [ -x "$here/hesto" ] || die "run this from the unpacked HESTO package"
[ -n "${HOME:-}" ] || die "HOME is not set"
case "${XDG_DATA_HOME:-}" in
  /*) data_home=$XDG_DATA_HOME ;;
  *) data_home=$HOME/.local/share ;;
esac
program=$HOME/.local/opt/hesto
entry=$data_home/applications/$app.desktop
metainfo=$data_home/metainfo/$app.metainfo.xml
icons=$data_home/icons/hicolor
version=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$here/$app.metainfo.xml" | head -n 1)

# A folder at the program's place that does not hold the marker is not
# HESTO's: it is never replaced nor removed. Nor is one that is the office's
# data folder, lies inside it or holds it (judged where the links lead, as
# HESTO's updates judge it), or holds a folder or file that a link in the data
# folder leads to (photos kept there): replacing or removing it would take
# the office's data with it.
data=$data_home/$app
inside() { # inside A B: A is B or lies inside it
  case "$1/" in "$2"/*) return 0 ;; esac
  return 1
}
check_program_place() {
  if [ -L "$program" ] || { [ -e "$program" ] && ! is_marker "$program/.hesto-program"; }; then
    die "$program is not a HESTO program folder; move it away first"
  fi
  local program_real data_real target
  program_real=$(realpath -m "$program")
  data_real=$(realpath -m "$data")
  if inside "$program_real" "$data_real" || inside "$data_real" "$program_real"; then
    die "the office's data folder $data and the program folder $program overlap; move the data out of $program (or set XDG_DATA_HOME elsewhere) first"
  fi
  if [ -e "$program" ] && find_mount "$program"; then
    die "something is mounted at $mount_point in the program folder $program, and replacing or removing the program would empty it; unmount it first"
  fi
  # A second mount shows one folder at two paths, so the two folders are
  # judged by identity too: no folder on the data folder's way up is the
  # program folder or a folder in it, and no folder in the data folder is the
  # program folder or one on its way up.
  if [ -e "$program" ]; then
    local -A program_folders=() program_lineage=()
    local folder id
    while IFS=$'\t' read -r -d '' id folder; do
      program_folders[$id]=$folder
    done < <(find "$program" -xdev -type d -printf '%D:%i\t%p\0' 2>/dev/null)
    folder=$data_real
    while :; do
      if id=$(stat -c %d:%i -- "$folder" 2>/dev/null) && [ -n "${program_folders[$id]:-}" ]; then
        die "the office's data folder $data is reached through the program folder $program ($folder is ${program_folders[$id]}, mounted a second time); unmount it first"
      fi
      [ "$folder" != / ] || break
      folder=$(dirname "$folder")
    done
    folder=$program_real
    while :; do
      program_lineage[$(stat -c %d:%i -- "$folder")]=$folder
      [ "$folder" != / ] || break
      folder=$(dirname "$folder")
    done
    if [ -d "$data" ]; then
      while IFS=$'\t' read -r -d '' id folder; do
        if [ -n "${program_lineage[$id]:-}" ]; then
          die "the office's data folder $data holds the program folder $program ($folder is ${program_lineage[$id]}, mounted a second time); unmount it first"
        fi
      done < <(find "$data" -xdev -type d -printf '%D:%i\t%p\0' 2>/dev/null)
    fi
  fi
  if [ -d "$data" ] && [ -e "$program" ]; then
    while IFS= read -r -d '' link; do
      target=$(realpath -m "$link")
      if inside "$target" "$program_real"; then
        die "the office's data reach into $program ($link leads to $target); move them out of $program first"
      fi
    done < <(find "$data" -xdev -type l -print0 2>/dev/null)
  fi
}

# mount_points TREE: each mount point at TREE or below it, ended by a NUL,
# from the mount table of this process, which writes a space, a tab, a
# newline and a backslash in a path as \040, \011, \012 and \134.
mount_points() {
  local top point
  top=$(realpath -e -- "$1" 2>/dev/null) || return 0
  while read -r _ _ _ _ point _; do
    point=${point//\\040/ }
    point=${point//\\011/$'\t'}
    point=${point//\\012/$'\n'}
    point=${point//\\134/\\}
    ! inside "$point" "$top" || printf '%s\0' "$point"
  done </proc/self/mountinfo
}
# find_mount TREE: whether something is mounted at TREE or below it; the
# first such mount point goes to $mount_point.
find_mount() {
  [ -r /proc/self/mountinfo ] || die "the mount table (/proc/self/mountinfo) cannot be read, so $1 is not touched"
  mount_point=""
  IFS= read -r -d '' mount_point < <(mount_points "$1") || true
  [ -n "$mount_point" ]
}

# remove_tree TREE: removes TREE, never following a link, unless something is
# mounted in it. rm's --one-file-system tells file systems apart by their
# device only, and a second mount of the same disk (a bind mount) shares it,
# so rm would enter that mount and empty what it shows.
remove_tree() {
  if find_mount "$1"; then
    echo "install: $1 is not removed, for something is mounted at $mount_point; unmount it first" >&2
    return 1
  fi
  rm -rf --one-file-system -- "$1"
}

# sync_entries PATH...: what the folder PATH holds (a creation, a move) or the
# file PATH's content is on the disk once it returns.
sync_entries() {
  sync -- "$@" 2>/dev/null || sync
}

beside=$(dirname "$program")
# remove_marked TREE: TREE, beside the program folder, first takes a name that
# says it is being removed (.hesto.removing.<process id>.<n>), made durable,
# and is then removed: a run stopped part way leaves what is left under that
# name, which the next run removes (remove_leftovers), never a copy without
# the mark that made it removable (its .hesto-program, its updater's mark).
removals=0
remove_marked() {
  if find_mount "$1"; then
    echo "install: $1 is not removed, for something is mounted at $mount_point; unmount it first" >&2
    return 1
  fi
  removals=$((removals + 1))
  local doomed=$beside/.hesto.removing.$$.$removals
  mv -T -- "$1" "$doomed" || return 1
  sync_entries "$beside"
  remove_tree "$doomed"
}

# release_of FOLDER: the version a program folder's metainfo names, or nothing
release_of() {
  local version
  version=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$1/$app.metainfo.xml" 2>/dev/null | head -n 1) || true
  [[ $version =~ ^[0123456789A-Za-z.+-]+$ ]] && echo "$version"
  return 0
}
# newer A B: version A comes after version B
newer() {
  [ "$1" != "$2" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ]
}
placed_version=""
installing=""
# keep_old_program SCRATCH: the program an update left in its scratch (a
# folder with the marker: its "previous", set aside, and its "program" after
# the exchange, unless that is a newer release than the one in place when
# this run began, unpacked by an update cut short before the exchange, or
# the release this run installs) goes to hesto-kept-<its version> beside the
# program folder, at a fresh name, before the scratch is removed; the run
# says where it lies.
keep_old_program() {
  local old version kept n
  for old in "$1/program" "$1/previous"; do
    [ -d "$old" ] && [ ! -L "$old" ] && is_marker "$old/.hesto-program" || continue
    version=$(release_of "$old")
    if [ "${old##*/}" = program ] && [ -n "$version" ] && [ -n "$placed_version" ] && newer "$version" "$placed_version"; then
      continue
    fi
    # The very release this run puts in place needs no second copy.
    [ -z "$installing" ] || [ "$version" != "$installing" ] || continue
    kept=$beside/hesto-kept${version:+-$version}
    n=1
    while [ -e "$kept" ] || [ -L "$kept" ]; do
      n=$((n + 1))
      kept=$beside/hesto-kept${version:+-$version}-$n
    done
    mv -T -- "$old" "$kept" || return 1
    sync_entries "$beside"
    echo "The program that was in place before an update that did not finish (HESTO ${version:-of an unknown version}) is kept in $kept."
    if [ -x "$kept/install.sh" ]; then
      echo "To go back to it: \"$kept/install.sh\"  (see \"Going back to an older release\" in HESTO's README)."
    else
      echo "To go back to it, see \"Going back to an older release\" in HESTO's README."
    fi
  done
}
# put_back_program: with no program in place, the program that an
# interrupted install set aside (.hesto.previous.<its process id>, a folder
# with the marker) goes back to its place; of several, the one set aside
# last.
put_back_program() {
  [ ! -e "$program" ] && [ ! -L "$program" ] || return 0
  local kept latest="" latest_time=-1 time
  for kept in "$beside"/.hesto.previous.*; do
    [[ ${kept##*/} =~ ^\.hesto\.previous\.[0123456789]+$ ]] || continue
    [ -d "$kept" ] && [ ! -L "$kept" ] && is_marker "$kept/.hesto-program" || continue
    time=$(stat -c %Z -- "$kept")
    [ "$time" -le "$latest_time" ] || { latest=$kept; latest_time=$time; }
  done
  [ -n "$latest" ] || return 0
  mv -T -- "$latest" "$program" || die "the program set aside in $latest could not be put back in $program"
  sync_entries "$beside"
  echo "The program that an interrupted install had set aside is back in $program."
}

# remove_leftovers: beside a program folder with its marker, what an
# interrupted install left (its part-made copy .hesto.install.XXXXXX, a
# program it set aside, .hesto.previous.<process id>, with the marker, and
# what it was removing, .hesto.removing.<process id>.<n>) and what an earlier
# release's update left (.hesto.update.zip, .hesto.update-<8 hex>.zip, and a
# folder .hesto.update-<8 hex> without the updater's mark): these names only,
# files and folders only, never a link.
remove_leftovers() {
  [ ! -L "$program" ] && is_marker "$program/.hesto-program" || return 0
  local each name hex='[0123456789abcdef]{8}' letters='[0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz]{6}'
  for each in "$beside"/.hesto.install.* "$beside"/.hesto.previous.* "$beside"/.hesto.removing.* "$beside"/.hesto.update*; do
    name=${each##*/}
    [ ! -L "$each" ] || continue
    if [ -d "$each" ]; then
      if [[ $name =~ ^\.hesto\.previous\.[0123456789]+$ ]] && [ "$name" != ".hesto.previous.$$" ] &&
        is_marker "$each/.hesto-program"; then
        remove_marked "$each" || true
      elif [[ $name =~ ^\.hesto\.install\.${letters}$ ]] || [[ $name =~ ^\.hesto\.removing\.[0123456789]+\.[0123456789]+$ ]] ||
        { [[ $name =~ ^\.hesto\.update-${hex}$ ]] && [ ! -e "$each/.hesto-update-scratch" ] &&
          [ ! -L "$each/.hesto-update-scratch" ]; }; then
        remove_tree "$each" || true
      fi
    elif [ -f "$each" ] && [[ $name =~ ^\.hesto\.update(-${hex})?\.zip$ ]]; then
      remove_tree "$each" || true
    fi
  done
}

# remove_update_scratch: what HESTO's updates cut short left beside the
# program folder: a folder (not a link) named .hesto.update or
# .hesto.update-<8 hex> that holds the updater's mark as a regular file, and
# whose mark no running update holds locked. The old program in it is kept
# first (keep_old_program). Nothing else is touched.
remove_update_scratch() {
  local scratch mark
  for scratch in "$beside"/.hesto.update "$beside"/.hesto.update-[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]; do
    [ -d "$scratch" ] && [ ! -L "$scratch" ] || continue
    mark=$scratch/.hesto-update-scratch
    is_marker "$mark" || continue
    if command -v flock >/dev/null; then
      flock -n -E 75 "$mark" true || continue
    fi
    keep_old_program "$scratch" || continue
    remove_marked "$scratch" || continue
  done
}

# settle_update_records: once no update runs (its install lock is not held),
# what a failed update left beside the program folder goes: an install lock
# a cut left, and the record of an update that never said that it came up
# (.hesto.update.waiting) once its scratch is gone (remove_update_scratch
# kept its old program). That update is then recorded as put back
# (.hesto.put-back.json, as HESTO's own guard writes it), so that the page of
# the program in place says what happened and offers that version again only
# when asked; a program of that version or a newer one takes the record
# away at its start. With "remove", nothing is recorded (no program stays).
settle_update_records() {
  local lock=$beside/.hesto.update.lock waiting=$beside/.hesto.update.waiting
  local record=$beside/.hesto.put-back.json failed scratch part
  if [ -f "$lock" ] && [ ! -L "$lock" ]; then
    if command -v flock >/dev/null; then
      flock -n -E 75 "$lock" rm -f -- "$lock" || return 0
    else
      rm -f -- "$lock"
    fi
    sync_entries "$beside"
  fi
  [ -f "$waiting" ] && [ ! -L "$waiting" ] || return 0
  { IFS= read -r failed && IFS= read -r scratch; } <"$waiting" || failed=""
  if [ -n "${scratch:-}" ] && { [ -e "$scratch" ] || [ -L "$scratch" ]; }; then return 0; fi
  if [ "${1:-}" != remove ] && [[ $failed =~ ^[0123456789A-Za-z.+-]+$ ]]; then
    part=$(mktemp "$record.XXXXXX")
    printf '{"version":"%s","reason":"it never said that it came up; install.sh kept the old program","at":"%s"}' \
      "$failed" "$(date -u +%Y-%m-%dT%H:%M:%S.%3NZ)" >"$part"
    sync_entries "$part"
    mv -f -- "$part" "$record"
  fi
  rm -f -- "$waiting" "$beside/.hesto.update.came-up"
  sync_entries "$beside"
  if [ "${1:-}" != remove ] && [ -n "$failed" ]; then
    echo "The update to HESTO $failed did not finish; HESTO will say so at its next start and offer that version again only when asked."
  fi
}

if [ "${1:-}" = "--remove" ]; then
  put_back_program
  placed_version=$(release_of "$program")
  check_program_place
  remove_leftovers
  rm -f "$entry" "$metainfo"
  rm -f "$icons"/*/apps/"$app".png "$icons"/*/apps/"$app".svg
  remove_update_scratch
  settle_update_records remove
  rm -f -- "$beside/.hesto.put-back.json"
  remove_tree "$program" || die "the program folder $program is kept"
  echo "HESTO is removed for this user."
  echo "The office's data are kept in $data_home/$app; delete that folder yourself only when the office no longer needs them."
  exit 0
fi
[ $# -eq 0 ] || die "unknown option $1 (./install.sh installs, ./install.sh --remove removes)"
installing=$version

# --- The Debian packages the program needs -----------------------------------
missing=()
if command -v dpkg-query >/dev/null; then
  while read -r package; do
    [ -n "$package" ] || continue
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done <"$here/runtime-packages"
else
  # Not Debian: the libraries the program cannot find.
  missing=($(ldd "$here/hesto" 2>/dev/null | awk '/not found/ {print $1}'))
fi
# GTK's own dialogs speak Arabic through this locale.
locale_missing=""
locale -a 2>/dev/null | grep -qix 'ar_IQ\.utf-\?8' || locale_missing=yes

if [ "$(id -u)" -eq 0 ]; then
  if [ ${#missing[@]} -gt 0 ]; then
    command -v apt-get >/dev/null || die "install these libraries with the system's package manager: ${missing[*]}"
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  if [ -n "$locale_missing" ] && [ -f /etc/locale.gen ]; then
    command -v locale-gen >/dev/null || apt-get install -y -qq --no-install-recommends locales
    sed -i 's/^# *ar_IQ.UTF-8 UTF-8/ar_IQ.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^ar_IQ.UTF-8 UTF-8' /etc/locale.gen || echo 'ar_IQ.UTF-8 UTF-8' >>/etc/locale.gen
    locale-gen --keep-existing >/dev/null
  fi
  # Through sudo, HESTO is the calling user's.
  if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    exec sudo -u "$SUDO_USER" -- "$here/install.sh"
  fi
elif [ ${#missing[@]} -gt 0 ]; then
  echo "HESTO needs these packages, which are not installed: ${missing[*]}" >&2
  echo "Install them with:  sudo \"$here/install.sh\"  (or: sudo apt-get install ${missing[*]})" >&2
  exit 1
fi
if [ -n "$locale_missing" ] && [ "$(id -u)" -ne 0 ]; then
  echo "Note: the locale ar_IQ.UTF-8 is missing, so GTK's own dialogs show in English; sudo ./install.sh adds it."
fi

# --- The program folder -------------------------------------------------------
put_back_program
placed_version=$(release_of "$program")
check_program_place
remove_leftovers
if [ "$here" != "$(realpath -m "$program")" ]; then
  mkdir -p "$beside"
  # Until the new program is in place, any end of this run, by a failure or
  # a signal this shell can catch, puts the old program back and removes the
  # part-made copy; an end that cannot be caught (a kill) leaves both for the
  # next run to put back and clear.
  staging=""
  previous=""
  finish() {
    if [ -n "$previous" ] && [ -d "$previous" ] && [ ! -L "$previous" ] && [ ! -e "$program" ] && [ ! -L "$program" ]; then
      mv -T -- "$previous" "$program" && echo "install: stopped; the program in $program is as it was" >&2
    fi
    if [ -n "$staging" ] && [ -e "$staging" ]; then remove_tree "$staging" || true; fi
  }
  trap finish EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
  staging=$(mktemp -d "$beside/.hesto.install.XXXXXX")
  cp -a "$here/." "$staging/"
  chmod 0755 "$staging"
  sync
  if [ -e "$program" ]; then
    previous=$beside/.hesto.previous.$$
    mv -T "$program" "$previous"
  fi
  if ! mv -T "$staging" "$program"; then
    if [ -n "$previous" ] && ! mv -T "$previous" "$program"; then
      kept=$previous
      previous=""
      die "the program could not be put in $program, nor the old one moved back: it is kept in $kept"
    fi
    previous=""
    die "the program could not be put in $program"
  fi
  staging=""
  sync_entries "$beside"
  if [ -n "$previous" ]; then
    kept=$previous
    previous=""
    remove_marked "$kept" || true
  fi
fi
# Again now that the program is in place, since leftovers are cleared only
# beside one and a first install found none.
remove_leftovers
remove_update_scratch
settle_update_records

# --- The menu entry, the icon and the metainfo --------------------------------
# The desktop entry's Exec value quotes the path as the Desktop Entry
# Specification asks (then its string escape doubles each backslash); TryExec
# is a plain string.
quoted=${program//\\/\\\\}
quoted=${quoted//\"/\\\"}
quoted=${quoted//\`/\\\`}
quoted=${quoted//\$/\\\$}
quoted="\"$quoted/hesto\""
quoted=${quoted//\\/\\\\}
quoted=${quoted//%/%%}
plain=${program//\\/\\\\}/hesto

write_file() { # write_file TARGET: standard input to TARGET, whole or not at all
  mkdir -p "$(dirname "$1")"
  local part
  part=$(mktemp "$1.XXXXXX")
  cat >"$part"
  chmod 0644 "$part"
  sync_entries "$part"
  mv -f "$part" "$1"
  sync_entries "$(dirname "$1")"
}
while IFS= read -r line; do
  case "$line" in
    Exec=*) printf 'Exec=%s\n' "$quoted" ;;
    TryExec=*) printf 'TryExec=%s\n' "$plain" ;;
    *) printf '%s\n' "$line" ;;
  esac
done <"$program/$app.desktop" | write_file "$entry"
write_file "$metainfo" <"$program/$app.metainfo.xml"
for icon in "$program"/icons/hicolor/*/apps/"$app".*; do
  size=$(basename "$(dirname "$(dirname "$icon")")")
  write_file "$icons/$size/apps/$(basename "$icon")" <"$icon"
done
# Running desktops look at the theme folder's time to notice new icons.
touch "$icons"

echo "HESTO $version is installed in $program."
echo "Start it from the applications menu (HESTO). To remove it: $program/install.sh --remove"
