#!/usr/bin/env bash
# Installs what is missing, builds, and starts HESTO.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
scripts/build.sh
if [ ! -x build/bin/hesto ]; then
  echo "The desktop window is not part of this build yet; the core and its tests are built."
  exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting HESTO under Xvfb (a virtual screen)."
  exec xvfb-run -a -s "-screen 0 1920x1080x24" build/bin/hesto "$@"
fi
exec build/bin/hesto "$@"
