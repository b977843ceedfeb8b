#!/usr/bin/env bash
# The install step (packaging/install.sh) in the layouts where it could take
# what is not its own, each in a home folder of its own (a space and Arabic
# letters in its path) as an ordinary user runs it:
# - the office's data folder inside the program folder (XDG_DATA_HOME under
#   ~/.local/opt/hesto), or reached from the data folder by a link into it:
#   the install and the removal are refused and the data stay;
# - a .hesto-program marker that is a link: the folder is not HESTO's and
#   its files stay;
# - the new program cannot be put in place and the old one cannot be moved
#   back: the old program is kept and named;
# - an update's scratch beside the program folder: --remove (and an install)
#   removes what holds the updater's mark and nothing else.
# Usage: install_layouts.sh <source folder>
set -euo pipefail
src=$(realpath "$1")
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
app=com.hesto.realestate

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

case_number=0
# fresh_home: a new home folder for the next case
fresh_home() {
  case_number=$((case_number + 1))
  export HOME="$work/home $case_number مكتب"
  mkdir -p "$HOME"
  unset XDG_DATA_HOME
  program="$HOME/.local/opt/hesto"
}
# run_install [ARG]: the install step as the office runs it; its output in $work/out
run_install() { (cd "$package" && env -u SUDO_USER ./install.sh "$@") >"$work/out" 2>&1; }

echo "== the data folder inside the program folder"
fresh_home
run_install || fail "the first install failed: $(cat "$work/out")"
export XDG_DATA_HOME="$program/share"
data="$XDG_DATA_HOME/$app"
mkdir -p "$data/media"
echo "the office's database" >"$data/hesto.sqlite"
echo "a photo" >"$data/media/photo"
for arg in "" --remove; do
  if run_install $arg; then fail "install${arg:+ $arg} went on with the data inside the program folder"; fi
  grep -q "overlap" "$work/out" || fail "install${arg:+ $arg} said: $(cat "$work/out")"
  [ "$(cat "$data/hesto.sqlite")" == "the office's database" ] && [ "$(cat "$data/media/photo")" == "a photo" ] \
    || fail "install${arg:+ $arg} lost the office's data"
done
# A first install whose data folder would lie inside the program folder.
fresh_home
export XDG_DATA_HOME="$program/data"
if run_install; then fail "a first install went on with the data folder inside the program folder"; fi
[ ! -e "$program" ] || fail "a program folder was made around the data folder"

echo "== the office's photos reached by a link into the program folder"
fresh_home
run_install || fail "the first install failed: $(cat "$work/out")"
mkdir -p "$program/photos" "$HOME/.local/share/$app"
echo "a photo" >"$program/photos/p1"
ln -s "$program/photos" "$HOME/.local/share/$app/media"
for arg in "" --remove; do
  if run_install $arg; then fail "install${arg:+ $arg} went on with the photos inside the program folder"; fi
  [ "$(cat "$program/photos/p1")" == "a photo" ] || fail "install${arg:+ $arg} lost the photos"
done

echo "== a marker that is a link"
fresh_home
mkdir -p "$program"
echo "the user's letter" >"$program/letter"
: >"$HOME/some file"
ln -s "$HOME/some file" "$program/.hesto-program"
for arg in "" --remove; do
  if run_install $arg; then fail "install${arg:+ $arg} took a folder whose marker is a link"; fi
  grep -q "is not a HESTO program folder" "$work/out" || fail "install${arg:+ $arg} said: $(cat "$work/out")"
  [ "$(cat "$program/letter")" == "the user's letter" ] || fail "install${arg:+ $arg} removed the user's file"
done

echo "== neither the new program in place nor the old one back"
fresh_home
run_install || fail "the first install failed: $(cat "$work/out")"
echo "the old program" >"$program/hesto-old-copy"
# mv fails whenever it would put something at the program's place.
mkdir -p "$work/bin"
cat >"$work/bin/mv" <<MV
#!/bin/sh
for last; do :; done
[ "\$last" = "\$HOME/.local/opt/hesto" ] && { echo "mv: cannot move to \$last" >&2; exit 1; }
exec /bin/mv "\$@"
MV
chmod +x "$work/bin/mv"
if PATH="$work/bin:$PATH" run_install; then fail "the install reported success"; fi
kept=$(sed -n 's/.*it is kept in \(.*\)$/\1/p' "$work/out")
[ -n "$kept" ] || fail "the install did not say where the old program is: $(cat "$work/out")"
[ "$(cat "$kept/hesto-old-copy" 2>/dev/null)" == "the old program" ] || fail "the old program is gone from $kept"
[ -f "$kept/.hesto-program" ] || fail "the old program at $kept is not whole"

echo "== an update's scratch beside the program folder"
fresh_home
run_install || fail "the first install failed: $(cat "$work/out")"
beside=$(dirname "$program")
scratch() { # scratch NAME: a scratch folder with the updater's mark
  mkdir -p "$beside/$1/program"
  : >"$beside/$1/.hesto-update-scratch"
  echo "a package" >"$beside/$1/package.zip"
}
scratch .hesto.update
scratch .hesto.update-0a1b2c3d
scratch .hesto.update-0A1B2C3D
scratch .hesto.update-0a1b2c3
scratch .other.update
mkdir -p "$beside/.hesto.update-deadbeef" "$HOME/elsewhere"
echo "the user's own" >"$beside/.hesto.update-deadbeef/letter"
: >"$HOME/elsewhere/.hesto-update-scratch"
ln -s "$HOME/elsewhere" "$beside/.hesto.update-feedface"
mkdir -p "$beside/.hesto.update-cafebabe"
ln -s "$HOME/some file" "$beside/.hesto.update-cafebabe/.hesto-update-scratch"
: >"$HOME/some file"
echo "an earlier version's download" >"$beside/.hesto.update.zip"
mkdir -p "$HOME/data-to-keep"
echo "kept" >"$HOME/data-to-keep/file"
ln -s "$HOME/data-to-keep" "$beside/.hesto.update/program/link"
run_install --remove || fail "the removal failed: $(cat "$work/out")"
left=$(cd "$beside" && ls -A | LC_ALL=C sort | tr '\n' ' ')
expected=".hesto.update-0A1B2C3D .hesto.update-0a1b2c3 .hesto.update-cafebabe .hesto.update-deadbeef .hesto.update-feedface .hesto.update.zip .other.update "
[ "$left" == "$expected" ] || fail "left beside the program: $left (expected $expected)"
[ "$(cat "$HOME/data-to-keep/file")" == "kept" ] || fail "the removal followed a link out of the scratch"
[ -f "$HOME/elsewhere/.hesto-update-scratch" ] || fail "the removal followed a link in the scratch's place"

echo "install layouts: ok"
