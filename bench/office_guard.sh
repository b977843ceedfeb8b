#!/usr/bin/env bash
# What the guard of the office's folders costs a save when the data folder
# reaches a large tree: `media` is a link to a tree of N folders (default
# 100,000, ten levels of ten under each of 1,000 folders), and a support file
# is saved through the test host (each save gathers every folder of the
# office's data before it writes). The floor is `find -L` walking the same
# tree in the same run. Prints the medians of 7 runs each (HESTO_BENCH_RUNS), their ratio, and
# the host's resident memory over 200 saves (HESTO_BENCH_SAVES, the timed
# runs among them): after the first save and after the last, beside the
# host's own before any save. It must stay flat: the last save leaves the
# host no larger than the first did.
#
#   bench/office_guard.sh [hesto-testhost]   (default build/bin/hesto-testhost)
#   HESTO_BENCH_FOLDERS=100000 HESTO_BENCH_RUNS=7 HESTO_BENCH_SAVES=200
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
host_bin="$(realpath "${1:-$here/build/bin/hesto-testhost}")"
folders="${HESTO_BENCH_FOLDERS:-100000}"
runs="${HESTO_BENCH_RUNS:-7}"
saves_total="${HESTO_BENCH_SAVES:-200}"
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
for _ in $(seq 1 100); do grep -q 'DATA_OPENING' <<<"$(call office_code_create '{"code":"2468"}')" || break; sleep 0.05; done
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
# save I: one support file saved through the host.
save() {
  curl -s -o /dev/null -X POST --data-binary "{\"answer\":\"$work/out-folder/support.zip\"}" "$base/test/dialog"
  answer=$(call diagnostics_export '{}')
  [ "$(jq -r .saved <<<"$answer")" == true ] || { echo "the save $1 failed: $answer" >&2; exit 1; }
}
saves=() floors=() memory=()
before_saves=$(rss)
for i in $(seq 1 "$runs"); do
  start=$(date +%s%N)
  save "$i"
  end=$(date +%s%N)
  saves+=($(((end - start) / 1000000)))
  memory+=("$(rss)")
  start=$(date +%s%N)
  find -L "$work/data" -type d | wc -l >/dev/null
  end=$(date +%s%N)
  floors+=($(((end - start) / 1000000)))
done
for i in $(seq $((runs + 1)) "$saves_total"); do
  save "$i"
  memory+=("$(rss)")
done
save=$(printf "%s\n" "${saves[@]}" | median)
floor=$(printf "%s\n" "${floors[@]}" | median)
echo "folders in the tree: $folders"
echo "support file save, median of $runs: ${save} ms (runs: ${saves[*]})"
echo "floor, find -L over the data folder, median of $runs: ${floor} ms (runs: ${floors[*]})"
awk -v s="$save" -v f="$floor" 'BEGIN { printf "ratio save / floor: %.2fx\n", (f > 0 ? s / f : 0) }'
first=${memory[0]} last=${memory[${#memory[@]} - 1]}
peak=$(printf "%s\n" "${memory[@]}" | sort -n | tail -n 1)
echo "test host resident memory (KiB): before any save $before_saves, after save 1 $first," \
  "after save ${#memory[@]} $last (peak $peak)"
awk -v a="$first" -v b="$last" -v n="${#memory[@]}" 'BEGIN {
  printf "growth from save 1 to save %d: %+d KiB (%+.1f KiB a save), last / first: %.3fx (goal <= 1.05x)\n", n, b - a, (n > 1 ? (b - a) / (n - 1) : 0), (a > 0 ? b / a : 0) }'
echo "after each save (KiB): ${memory[*]}"
