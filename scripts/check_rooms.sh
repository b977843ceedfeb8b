#!/usr/bin/env bash
# Fails when a room of core/src includes a room above it.
#
# Usage: scripts/check_rooms.sh [SOURCE_FOLDER [ORDER_FILE]]
# (defaults: core/src and core/room_order.txt beside this script's project).
# The order file lists the rooms lowest first, one per line ('#' starts a
# comment). Every folder under the source folder must be listed, except
# testing/, the test-only helpers: only *_test.cpp files and testing/ itself
# may include it, and it may include every room but the last (the routing).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
src="${1:-$root/core/src}"
order_file="${2:-$root/core/room_order.txt}"

declare -A rank
n=0
while IFS= read -r line; do
  line="${line%%#*}"
  line="$(echo "$line" | tr -d '[:space:]')"
  [ -z "$line" ] && continue
  rank[$line]=$n
  last=$line
  n=$((n + 1))
done <"$order_file"
rank[testing]=$((rank[$last] - 1))

status=0
for dir in "$src"/*/; do
  room="$(basename "$dir")"
  if [ -z "${rank[$room]+x}" ]; then
    echo "room $room is not in $order_file" >&2
    status=1
  fi
done

while IFS= read -r hit; do
  file="${hit%%:*}"
  rest="${hit#*:}"
  included="${rest#*\"}"
  included="${included%%/*}"
  rel="${file#"$src"/}"
  room="${rel%%/*}"
  [ "$included" = "$room" ] && continue
  [ -z "${rank[$room]+x}" ] && continue
  if [ -z "${rank[$included]+x}" ]; then
    continue  # not a room (a library header)
  fi
  if [ "$included" = testing ]; then
    case "$file" in
      *_test.cpp) continue ;;
    esac
    echo "$rel: includes testing/ outside a test: ${rest}" >&2
    status=1
    continue
  fi
  if [ "${rank[$included]}" -gt "${rank[$room]}" ]; then
    echo "$rel: room $room includes $included, a room above it: ${rest}" >&2
    status=1
  fi
done < <(grep -rHoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/[^"]*"' "$src" --include='*.h' --include='*.cpp' | sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]*/:/')

if [ "$status" -eq 0 ]; then echo "rooms: every include points down"; fi
exit "$status"
