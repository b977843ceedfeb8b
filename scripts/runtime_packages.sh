#!/usr/bin/env bash
# The Debian packages of the libraries a program links (objdump's NEEDED
# entries), one a line, sorted: the list the install step checks for.
#
#   scripts/runtime_packages.sh PROGRAM
#
# Fails, naming it, when a library belongs to no package: the install step
# could not make sure an office has it.
set -euo pipefail
die() { echo "runtime packages: $*" >&2; exit 1; }
[ $# -eq 1 ] && [ -f "$1" ] || die "usage: runtime_packages.sh PROGRAM"
multiarch=$(gcc -print-multiarch)
libraries=$(objdump -p "$1" | awk '$1 == "NEEDED" {print $2}') || die "objdump cannot read $1"
[ -n "$libraries" ] || die "$1 links no library"
packages=()
for library in $libraries; do
  # dpkg-query fails for a file no package holds; head may end sed early.
  owner=$(dpkg-query -S "*/$multiarch/$library" 2>/dev/null | sed -n "s/^\([^:,]*\)\(:[a-z0-9]*\)\?: .*/\1/p" | head -n 1) \
    || true
  [ -n "$owner" ] || die "the linked library $library belongs to no Debian package (dpkg-query -S '*/$multiarch/$library' finds none)"
  packages+=("$owner")
done
printf '%s\n' "${packages[@]}" | LC_ALL=C sort -u
