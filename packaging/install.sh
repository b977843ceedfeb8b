#!/usr/bin/env bash
# Installs HESTO for this user from the unpacked package; run it once.
#
#   ./install.sh           installs (or reinstalls) HESTO for this user
#   ./install.sh --remove  removes HESTO for this user; the office's data stay
#
# The program folder goes to ~/.local/opt/hesto, which this user owns, so that
# HESTO's updates can replace it; the menu entry, the icon and the AppStream
# metainfo go under ${XDG_DATA_HOME:-~/.local/share}. The office's data live
# apart, in ${XDG_DATA_HOME:-~/.local/share}/com.hesto.realestate, and neither
# the install nor the removal touches them.
#
# Run as root (sudo ./install.sh), it first installs the Debian packages the
# program needs, then installs HESTO for the user who called sudo.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
app=com.hesto.realestate
die() { echo "install: $*" >&2; exit 1; }

[ -f "$here/.hesto-program" ] && [ -x "$here/hesto" ] || die "run this from the unpacked HESTO package"
[ -n "${HOME:-}" ] || die "HOME is not set"
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
program=$HOME/.local/opt/hesto
entry=$data_home/applications/$app.desktop
metainfo=$data_home/metainfo/$app.metainfo.xml
icons=$data_home/icons/hicolor
version=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$here/$app.metainfo.xml" | head -n 1)

# A folder at the program's place that does not hold the marker is not
# HESTO's: it is never replaced nor removed.
check_program_place() {
  if [ -L "$program" ] || { [ -e "$program" ] && [ ! -f "$program/.hesto-program" ]; }; then
    die "$program is not a HESTO program folder; move it away first"
  fi
}

if [ "${1:-}" = "--remove" ]; then
  check_program_place
  rm -f "$entry" "$metainfo"
  rm -f "$icons"/*/apps/"$app".png "$icons"/*/apps/"$app".svg
  rm -rf "$program"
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
  trap 'rm -rf "$staging" "${previous:-}"' EXIT
  cp -a "$here/." "$staging/"
  chmod 0755 "$staging"
  sync
  previous=""
  if [ -e "$program" ]; then
    previous=$(dirname "$program")/.hesto.previous.$$
    mv -T "$program" "$previous"
  fi
  if ! mv -T "$staging" "$program"; then
    [ -z "$previous" ] || mv -T "$previous" "$program"
    die "the program could not be put in $program"
  fi
  [ -z "$previous" ] || rm -rf "$previous"
fi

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
