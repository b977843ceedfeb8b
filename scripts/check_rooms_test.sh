#!/usr/bin/env bash
# The room-order check on a copy of core/src: it passes on the copy as it is,
# fails once a low room includes a higher one (the store including the
# properties room), fails for testing/ included outside a test, and fails for
# a room missing from the order.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$root/core/src" "$work/src"
check() { "$root/scripts/check_rooms.sh" "$work/src" "$root/core/room_order.txt" >"$work/out" 2>&1; }

check || { echo "the untouched copy fails:"; cat "$work/out"; exit 1; }

cp "$work/src/store/meta.cpp" "$work/meta.cpp"
printf '#include "properties/property_search.h"\n' >>"$work/src/store/meta.cpp"
if check; then echo "a planted upward include passed"; exit 1; fi
grep -q 'store/meta.cpp: room store includes properties, a room above it' "$work/out" ||
  { echo "the failure does not name the include:"; cat "$work/out"; exit 1; }
cp "$work/meta.cpp" "$work/src/store/meta.cpp"

printf '#include "testing/fake_clock.h"\n' >>"$work/src/clock/clock.cpp"
if check; then echo "testing/ outside a test passed"; exit 1; fi
sed -i '$d' "$work/src/clock/clock.cpp"
check || { echo "restoring the copy did not pass:"; cat "$work/out"; exit 1; }

mkdir "$work/src/stray" && printf '#include "base/result.h"\n' >"$work/src/stray/stray.cpp"
if check; then echo "a room missing from the order passed"; exit 1; fi
echo "room-order check: planted faults caught"
