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

echo "== core tests"
ctest --preset default

echo "== core tests under AddressSanitizer and UndefinedBehaviorSanitizer"
[ -f build-sanitize/build.ninja ] || cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset sanitize

if [ -f ui/package.json ]; then
  echo "== front-end unit tests"
  (cd ui && npx vitest run </dev/null)
  if [ -x build/bin/hesto-testhost ] && compgen -G "ui/e2e/*.spec.ts" >/dev/null; then
    echo "== browser tests"
    (cd ui && npx playwright test </dev/null)
  fi
fi
echo "== all tests passed"
