#!/usr/bin/env bash
# What the guard of the office's folders costs a save when the data folder
# reaches a large tree: `media` is a link to a tree of N folders (default
# 100,000, ten levels of ten under each of 1,000 folders), and a support file
# is saved through the test host (each save gathers every folder of the
# office's data before it writes). The floor is `find -L` walking the same
# tree in the same run. Prints the medians of 7 runs each (HESTO_BENCH_RUNS), their ratio, and
# the host's resident memory after each save (it must stay flat).
#
#   bench/office_guard.sh [hesto-testhost]   (default build/bin/hesto-testhost)
#   HESTO_BENCH_FOLDERS=100000 HESTO_BENCH_RUNS=7
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
host_bin="$(realpath "${1:-$here/build/bin/hesto-testhost}")"
folders="${HESTO_BENCH_FOLDERS:-100000}"
runs="${HESTO_BENCH_RUNS:-7}"
for tool in curl jq python3 find; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The tree: folders/100 parents of 100 children (or fewer), made by one process.
python3 - "$work/tree" "$folders" <<'PY'
import os, sys
root, total = sys.argv[1], int(sys.argv[2])
os.makedirs(root)
made, parent = 0, 0
while made < total:
    top = os.path.join(root, f"p{parent:05d}")
    os.mkdir(top); made += 1
    for child in range(min(99, total - made)):
        os.mkdir(os.path.join(top, f"c{child:02d}")); made += 1
    parent += 1
PY

"$host_bin" --data-dir "$work/data" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 1 200); do [ -s "$work/out" ] && break; sleep 0.05; done
[[ "$(head -n 1 "$work/out")" =~ ^listening\ on\ (http://127\.0\.0\.1:[0-9]+)$ ]] || { cat "$work/err" >&2; exit 1; }
base="${BASH_REMATCH[1]}"
call() { curl -s --max-time 300 -X POST -H 'Content-Type: application/json' --data-binary "{\"command\":\"$1\",\"payload\":$2}" "$base/ipc/hesto_call"; }
for _ in $(seq 1 100); do grep -q 'not open yet' <<<"$(call office_code_create '{"code":"2468"}')" || break; sleep 0.05; done
# The photos' folder moves behind a link into the large tree.
mv "$work/data/media" "$work/tree/media"
ln -s "$work/tree" "$work/data/media-tree"
ln -s "$work/tree/media" "$work/data/media"
mkdir -p "$work/out-folder"

# Every thread of the host's pool takes a request first: a thread's first
# request makes its stack resident, which would read as growth below.
for _ in $(seq 1 320); do call diagnostics_summary '{}' >/dev/null; done

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
rss() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }
saves=() floors=() memory=()
for i in $(seq 1 "$runs"); do
  curl -s -o /dev/null -X POST --data-binary "{\"answer\":\"$work/out-folder/support-$i.zip\"}" "$base/test/dialog"
  start=$(date +%s%N)
  answer=$(call diagnostics_export '{}')
  end=$(date +%s%N)
  [ "$(jq -r .saved <<<"$answer")" == true ] || { echo "the save failed: $answer" >&2; exit 1; }
  saves+=($(((end - start) / 1000000)))
  memory+=("$(rss)")
  start=$(date +%s%N)
  find -L "$work/data" -type d | wc -l >/dev/null
  end=$(date +%s%N)
  floors+=($(((end - start) / 1000000)))
done
save=$(printf "%s\n" "${saves[@]}" | median)
floor=$(printf "%s\n" "${floors[@]}" | median)
echo "folders in the tree: $folders"
echo "support file save, median of $runs: ${save} ms (runs: ${saves[*]})"
echo "floor, find -L over the data folder, median of $runs: ${floor} ms (runs: ${floors[*]})"
awk -v s="$save" -v f="$floor" 'BEGIN { printf "ratio save / floor: %.2fx\n", (f > 0 ? s / f : 0) }'
echo "test host resident memory after each save (KiB): ${memory[*]}"
