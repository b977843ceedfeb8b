#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UBSan) in build-fuzz
# and runs one target, or all, for a bounded time on its seed corpus.
#
#   scripts/fuzz.sh TARGET [SECONDS]   one target (default 300 s)
#   scripts/fuzz.sh all [SECONDS]      every target in turn
#   scripts/fuzz.sh --list             the targets
#
# New inputs found while fuzzing go to build-fuzz/corpus/TARGET (never into
# the seed corpus of the project, fuzz/corpus/TARGET). A finding stops the run
# with exit code 1 and leaves the input as build-fuzz/findings/TARGET/crash-*;
# add it to the target's seeds with the fix. The last line printed for each
# target is "fuzz TARGET: N executions in S s".
# HESTO_FUZZ_JOBS sets the build's parallel jobs (default: every core).
# HESTO_FUZZ_TIMEOUT: seconds one input may take (default 60: a photo of 40
# megapixels takes seconds under the sanitizers on a busy machine).
# HESTO_FUZZ_ARGS adds libFuzzer options (e.g. "-jobs=4 -workers=4").
set -euo pipefail
cd "$(dirname "$0")/.."
TARGETS=(fuzz_hesto_call fuzz_backup_archive fuzz_media_request fuzz_image_decode fuzz_records)

if [ "${1:-}" == "--list" ]; then printf '%s\n' "${TARGETS[@]}"; exit 0; fi
[ $# -ge 1 ] || { echo "usage: scripts/fuzz.sh TARGET|all [SECONDS]" >&2; exit 2; }
which=$1
seconds=${2:-300}
if [ "$which" == "all" ]; then
  run=("${TARGETS[@]}")
else
  [[ " ${TARGETS[*]} " == *" $which "* ]] || { echo "unknown fuzz target: $which" >&2; exit 2; }
  run=("$which")
fi

# HESTO_FUZZ_NO_BUILD=1 runs what is built (for several runs side by side).
if [ -z "${HESTO_FUZZ_NO_BUILD:-}" ]; then
  [ -f build-fuzz/build.ninja ] || cmake --preset fuzz >/dev/null
  cmake --build build-fuzz -j "${HESTO_FUZZ_JOBS:-$(nproc)}" --target "${run[@]}"
fi

status=0
for target in "${run[@]}"; do
  work=build-fuzz/corpus/$target
  findings=build-fuzz/findings/$target
  mkdir -p "$work" "$findings"
  log=build-fuzz/findings/$target.log
  # Seeds first (read only), then the working corpus, which takes new inputs.
  set +e
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allocator_may_return_null=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/bin/$target" -max_total_time="$seconds" -timeout="${HESTO_FUZZ_TIMEOUT:-60}" -rss_limit_mb=3072 -max_len=1048576 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$findings/" ${HESTO_FUZZ_ARGS:-} "$work" "fuzz/corpus/$target" >"$log" 2>&1
  rc=$?
  set -e
  execs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
  if [ -z "$execs" ]; then execs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#' || true); fi
  echo "fuzz $target: ${execs:-0} executions in $seconds s"
  if [ $rc -ne 0 ]; then
    echo "fuzz $target: FINDING (exit $rc), see $log" >&2
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -20 >&2 || true
    status=1
  fi
done
exit $status
