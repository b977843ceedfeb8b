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
# it or holds it is refused, as HESTO's updates refuse it.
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
  if [ -d "$data" ] && [ -e "$program" ]; then
    while IFS= read -r -d '' link; do
      target=$(realpath -m "$link")
      if inside "$target" "$program_real"; then
        die "the office's data reach into $program ($link leads to $target); move them out of $program first"
      fi
    done < <(find "$data" -xdev -type l -print0 2>/dev/null)
  fi
}

# remove_update_scratch: what HESTO's updates cut short left beside the
# program folder: a folder (not a link) named .hesto.update or
# .hesto.update-<8 hex> that holds the updater's mark as a regular file, and
# whose mark no running update holds locked. Nothing else is touched.
remove_update_scratch() {
  local scratch mark
  for scratch in "$(dirname "$program")"/.hesto.update "$(dirname "$program")"/.hesto.update-[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]; do
    [ -d "$scratch" ] && [ ! -L "$scratch" ] || continue
    mark=$scratch/.hesto-update-scratch
    is_marker "$mark" || continue
    if command -v flock >/dev/null; then
      flock -n -E 75 "$mark" true || continue
    fi
    rm -rf --one-file-system "$scratch"
  done
}

if [ "${1:-}" = "--remove" ]; then
  check_program_place
  rm -f "$entry" "$metainfo"
  rm -f "$icons"/*/apps/"$app".png "$icons"/*/apps/"$app".svg
  remove_update_scratch
  rm -rf --one-file-system "$program"
  echo "HESTO is removed for this user."
  echo "The office's data are kept in $data_home/$app; delete that folder yourself only when the office no longer needs them."
  exit 0
fi
[ $# -eq 0 ] || die "unknown option $1 (./install.sh installs, ./install.sh --remove removes)"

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
check_program_place
if [ "$here" != "$(realpath -m "$program")" ]; then
  mkdir -p "$(dirname "$program")"
  staging=$(mktemp -d "$(dirname "$program")/.hesto.install.XXXXXX")
  # Only the new copy goes at exit; the old program is removed below once the
  # new one is in place, and never while it may be the only copy.
  trap 'rm -rf "$staging"' EXIT
  cp -a "$here/." "$staging/"
  chmod 0755 "$staging"
  sync
  previous=""
  if [ -e "$program" ]; then
    previous=$(dirname "$program")/.hesto.previous.$$
    mv -T "$program" "$previous"
  fi
  if ! mv -T "$staging" "$program"; then
    if [ -n "$previous" ] && ! mv -T "$previous" "$program"; then
      die "the program could not be put in $program, nor the old one moved back: it is kept in $previous"
    fi
    die "the program could not be put in $program"
  fi
  [ -z "$previous" ] || rm -rf --one-file-system "$previous"
fi
remove_update_scratch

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
  mv -f "$part" "$1"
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
