#!/usr/bin/env bash
# Builds the front end (when present) and the program with its tests.
set -euo pipefail
if [ -f ui/package.json ]; then
  (cd ui && npm run --silent build </dev/null)
fi
[ -f build/build.ninja ] || cmake --preset default >/dev/null
cmake --build --preset default
