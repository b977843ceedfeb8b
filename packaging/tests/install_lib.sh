# shellcheck shell=bash
# Shared by the install step's tests: the unpacked package, a home folder per
# case (a space and Arabic letters in its path) and the install step run as
# the office runs it. Set install_user to a user name before fresh_home to
# run the step as that user (its homes are then that user's).
# Usage: source install_lib.sh <source folder>
src=$(realpath "$1")
work=$(mktemp -d)
fail() { echo "FAIL: $*" >&2; exit 1; }
app=com.hesto.realestate
install_user=${install_user:-}

# The unpacked package: the install step, the marker, a stand-in program and
# the files the menu needs.
package=$work/package
mkdir -p "$package/icons/hicolor/48x48/apps"
cp "$src/packaging/install.sh" "$package/"
: >"$package/.hesto-program"
printf '#!/bin/sh\nexit 0\n' >"$package/hesto"
chmod 0755 "$package/hesto" "$package/install.sh"
cp "$src/packaging/$app.desktop" "$package/"
sed -e 's/@VERSION@/9.9.9/' -e 's/@DATE@/2026-12-01/' "$src/packaging/$app.metainfo.xml" >"$package/$app.metainfo.xml"
printf 'png' >"$package/icons/hicolor/48x48/apps/$app.png"
: >"$package/runtime-packages"
chmod -R a+rX "$work"

case_number=0
# fresh_home: a new home folder for the next case
fresh_home() {
  case_number=$((case_number + 1))
  export HOME="$work/home $case_number مكتب"
  mkdir -p "$HOME"
  [ -z "$install_user" ] || chown "$install_user:" "$HOME"
  unset XDG_DATA_HOME
  program="$HOME/.local/opt/hesto"
}
# run_install [ARG]: the install step as the office runs it; its output in $work/out
run_install() {
  local as=()
  [ -z "$install_user" ] || as=(setpriv --reuid="$install_user" --regid="$(id -g "$install_user")" --clear-groups)
  (cd "$package" && env -u SUDO_USER "${as[@]}" ./install.sh "$@") >"$work/out" 2>&1
}
