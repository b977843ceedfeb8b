#!/usr/bin/env bash
# scripts/runtime_packages.sh, which the release runs on its program: the
# packages of a program's libraries are listed; a library no Debian package
# holds stops it with a message that names the library (an objdump stand-in
# adds one to a real program's list).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
program=$(command -v sh)
program=$(realpath "$program")

listed=$("$root/scripts/runtime_packages.sh" "$program") || fail "a program of the system's own packages was refused"
grep -qx libc6 <<<"$listed" || fail "libc6 is not listed for $program: $listed"

mkdir -p "$work/bin"
real_objdump=$(command -v objdump)
cat >"$work/bin/objdump" <<STUB
#!/bin/sh
"$real_objdump" "\$@"
echo "  NEEDED               libhesto-nowhere.so.7"
STUB
chmod +x "$work/bin/objdump"
if PATH="$work/bin:$PATH" "$root/scripts/runtime_packages.sh" "$program" >"$work/out" 2>"$work/err"; then
  fail "a library of no package was let through: $(cat "$work/out")"
fi
grep -q "libhesto-nowhere.so.7 belongs to no Debian package" "$work/err" || fail "the message does not name the library: '$(cat "$work/err")'"
echo "runtime packages: ok"
