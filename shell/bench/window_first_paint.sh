#!/usr/bin/env bash
# Benchmark: time from starting the real window under Xvfb to its first paint,
# seen as the first screenshot in which the middle of the screen is no longer
# the empty root window. Runs 5 starts on fresh data folders and prints each
# time and the median.
#
#   shell/bench/window_first_paint.sh [path of hesto]   (default build/bin/hesto)
set -euo pipefail
hesto="${1:-build/bin/hesto}"
hesto="$(cd "$(dirname "$hesto")" && pwd)/$(basename "$hesto")"
export HESTO_BENCH_BIN="$hesto"
exec xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  times=()
  for run in 1 2 3 4 5; do
    data=$(mktemp -d)
    empty=$(import -window root -crop 1x1+960+540 txt:- | tail -1 | awk "{print \$3}")
    start=$(date +%s%N)
    XDG_DATA_HOME="$data" "$HESTO_BENCH_BIN" 2>/dev/null & pid=$!
    while :; do
      pixel=$(import -window root -crop 1x1+960+540 txt:- 2>/dev/null | tail -1 | awk "{print \$3}")
      [ -n "$pixel" ] && [ "$pixel" != "$empty" ] && break
      [ $(( ($(date +%s%N) - start) / 1000000 )) -gt 20000 ] && { echo "no paint within 20 s" >&2; exit 1; }
    done
    ms=$(( ($(date +%s%N) - start) / 1000000 ))
    kill $pid; wait $pid 2>/dev/null || true
    rm -rf "$data"
    times+=("$ms")
    echo "start $run: first paint after $ms ms"
  done
  sorted=($(printf "%s\n" "${times[@]}" | sort -n))
  echo "window start-up to first paint under Xvfb: median ${sorted[2]} ms (5 starts)"
'
