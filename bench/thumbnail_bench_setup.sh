#!/usr/bin/env bash
# Installs the peers of the thumbnail benchmark from Debian when missing:
# vipsthumbnail (libvips-tools) and ImageMagick's convert (imagemagick).
# Run as root before build/bin/thumbnail_bench.
set -euo pipefail
missing=()
for p in libvips-tools imagemagick; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "the thumbnail benchmark needs: ${missing[*]} (run this script as root)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=900 update -qq </dev/null
  apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
/usr/bin/vipsthumbnail --vips-version
/usr/bin/convert -version | head -1
