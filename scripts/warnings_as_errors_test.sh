#!/usr/bin/env bash
# Whether warnings stop the build: a plain `cmake` configure (an office or a
# packager building from source, perhaps with a newer compiler) leaves
# HESTO_WERROR off, and the presets ./test.sh and CI build with (default,
# sanitize) turn it on. Each is configured in a scratch folder of its own,
# with only the core.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
core_only=(-DHESTO_BUILD_SHELL=OFF -DHESTO_BUILD_BENCH=OFF)

setting_of() {  # setting_of FOLDER: HESTO_WERROR as the configure left it
  sed -n 's/^HESTO_WERROR:BOOL=//p' "$1/CMakeCache.txt"
}
cmake -S "$root" -B "$work/plain" -G Ninja "${core_only[@]}" >"$work/plain.log" 2>&1 ||
  { cat "$work/plain.log"; echo "FAIL: the plain configure failed"; exit 1; }
[ "$(setting_of "$work/plain")" == OFF ] || { echo "FAIL: a plain configure makes warnings errors"; exit 1; }
for preset in default sanitize; do
  (cd "$root" && cmake --preset "$preset" -B "$work/$preset" "${core_only[@]}") >"$work/$preset.log" 2>&1 ||
    { cat "$work/$preset.log"; echo "FAIL: the $preset preset's configure failed"; exit 1; }
  [ "$(setting_of "$work/$preset")" == ON ] || { echo "FAIL: the $preset preset lets warnings pass"; exit 1; }
done
echo "warnings are errors in the presets only"
