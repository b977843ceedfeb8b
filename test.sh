#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test of HESTO:
# the core's tests, the same tests under AddressSanitizer and UBSan,
# the front end's unit tests and the browser tests.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh

echo "== room order (a room never includes a room above it)"
scripts/check_rooms.sh
scripts/check_rooms_test.sh

scripts/build.sh

if [ -f ui/package.json ]; then
  # The front end's tests need these; a missing one fails the run, never
  # shortens it.
  chromium=${HESTO_CHROMIUM:-/usr/bin/chromium}
  missing=()
  for tool in build/bin/hesto-testhost build/bin/rules_oracle build/bin/operation_names "$chromium"; do
    [ -x "$tool" ] || missing+=("$tool")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "test.sh: the front-end tests need these, which are missing: ${missing[*]}" >&2
    echo "test.sh: build with scripts/build.sh and install Chromium with scripts/deps.sh" >&2
    exit 1
  fi
fi

echo "== core tests"
ctest --preset default

echo "== core tests under AddressSanitizer and UndefinedBehaviorSanitizer"
[ -f build-sanitize/build.ninja ] || cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset sanitize

echo "== fuzz targets, a few seconds each on their seeds (clang, in build-fuzz)"
scripts/fuzz.sh all 5

if [ -f ui/package.json ]; then
  echo "== front-end unit tests"
  (cd ui && npx vitest run </dev/null)
  echo "== browser tests"
  (cd ui && npx playwright test </dev/null)
fi
echo "== all tests passed"
