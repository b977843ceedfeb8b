#!/usr/bin/env bash
# Whether warnings stop the build: a plain `cmake` configure (an office or a
# packager building from source, perhaps with a newer compiler) leaves
# HESTO_WERROR off, and the presets ./test.sh and CI build with (default,
# sanitize) turn it on. The plain build is configured once, in a scratch
# folder, with only the core; the presets' settings are the ones CMake
# resolves from the preset files (`-N` configures nothing).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$work/plain" -G Ninja -DHESTO_BUILD_SHELL=OFF -DHESTO_BUILD_BENCH=OFF >"$work/plain.log" 2>&1 ||
  { cat "$work/plain.log"; echo "FAIL: the plain configure failed"; exit 1; }
plain=$(sed -n 's/^HESTO_WERROR:BOOL=//p' "$work/plain/CMakeCache.txt")
[ "$plain" == OFF ] || { echo "FAIL: a plain configure makes warnings errors (HESTO_WERROR=$plain)"; exit 1; }

for preset in default sanitize; do
  (cd "$root" && cmake --preset "$preset" -B "$work/$preset" -N) >"$work/$preset.log" 2>&1 ||
    { cat "$work/$preset.log"; echo "FAIL: CMake does not resolve the $preset preset"; exit 1; }
  # Printed as `  NAME="value"` or `  NAME:TYPE="value"`.
  setting=$(sed -n 's/^  HESTO_WERROR\(:[A-Z]*\)\?="\(.*\)"$/\2/p' "$work/$preset.log")
  [ "$setting" == ON ] || { echo "FAIL: the $preset preset lets warnings pass (HESTO_WERROR=${setting:-unset})"; exit 1; }
done
echo "warnings are errors in the presets only"
