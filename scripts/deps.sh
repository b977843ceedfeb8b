#!/usr/bin/env bash
# Installs what HESTO needs to build, run and test on Debian 12, as root.
# Quick when everything is present: it asks dpkg first and only then apt.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates tzdata
  libsqlite3-dev sqlite3 nlohmann-json3-dev libssl-dev libfmt-dev libhowardhinnant-date-dev
  libgtest-dev libgmock-dev libbenchmark-dev libicu-dev libargon2-dev libzip-dev zlib1g-dev
  unzip python3 openssl
  libcurl4-openssl-dev libbrotli-dev brotli libjpeg62-turbo-dev libpng-dev libwebp-dev
  libcpp-httplib-dev libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev
  uidmap xvfb xauth x11-utils dbus-bin locales chromium fonts-noto-core poppler-utils imagemagick jq curl xdotool
  clang llvm libclang-rt-14-dev ccache
  librsvg2-bin zip minisign desktop-file-utils appstream libglib2.0-bin
  # The test of saves on file systems that know no rename flags mounts these;
  # the test of an office on a disk of its own makes ext4 images.
  bindfs ntfs-3g e2fsprogs
  # The window's videos: H.264, H.265 and AAC, what phones record into MP4
  # and QuickTime files (WebKitGTK only recommends it).
  gstreamer1.0-libav
  # The window's tests of long videos encode them at test time: an MP4 of
  # H.264 (x264enc, from the "ugly" plugins) and AAC (avenc_aac, above).
  gstreamer1.0-tools gstreamer1.0-plugins-ugly
)
# Node.js with npm: the machine's own when present (it ships npm), else Debian's.
if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(nodejs npm); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "HESTO needs these Debian packages; run as root to install them: ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=900 update -qq </dev/null
  apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

# The window's native dialogs speak Arabic whatever the system's locale; the
# Arabic (Iraq) locale also gives them Arabic month names. Generated once,
# beside any locale generated already.
if ! locale -a 2>/dev/null | grep -qix 'ar_IQ\.utf-\?8'; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "HESTO needs the locale ar_IQ.UTF-8; run as root to generate it" >&2
    exit 1
  fi
  sed -i 's/^# *ar_IQ.UTF-8 UTF-8/ar_IQ.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^ar_IQ.UTF-8 UTF-8' /etc/locale.gen || echo 'ar_IQ.UTF-8 UTF-8' >>/etc/locale.gen
  locale-gen --keep-existing >/dev/null
fi

# Front-end packages, only when the lock file changed since the last install.
if [ -f ui/package-lock.json ]; then
  stamp=ui/node_modules/.hesto-lock.sha256
  want=$(sha256sum ui/package-lock.json | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    (cd ui && npm ci --no-audit --no-fund </dev/null)
    echo "$want" > "$stamp"
  fi
fi
