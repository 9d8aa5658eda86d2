#!/bin/sh
# Builds the libFuzzer targets (the fuzz preset: clang, address and undefined-behaviour
# sanitizers) and runs them.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]   fuzz each target for SECONDS (default 60) over a working
#                                           copy of its corpus; reports the executions and any crash
#   scripts/fuzz.sh --replay [TARGET...]    run every input of each committed corpus once (the
#                                           regression that scripts/extra-tests.sh runs)
#
# A crash leaves its input in build/fuzz/artifacts/; copy it into fuzz/corpus/<target>/ once the
# fault is fixed, so that the replay keeps it fixed.
set -eu
cd "$(dirname "$0")/.."
ALL="format_fuzzer stringtable_fuzzer statement_fuzzer deserialize_fuzzer"

replay=0
seconds=60
if [ "${1:-}" = "--replay" ]; then
  replay=1
  shift
elif [ -n "${1:-}" ] && [ "$1" -eq "$1" ] 2>/dev/null; then
  seconds=$1
  shift
fi
targets=${*:-$ALL}

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
cmake --preset fuzz >/dev/null
# shellcheck disable=SC2086
cmake --build --preset fuzz -j "$jobs" --target $targets >/dev/null
bin=build/fuzz/fuzz
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

status=0
for target in $targets; do
  corpus=fuzz/corpus/$target
  if [ "$replay" = 1 ]; then
    count=$(find "$corpus" -type f | wc -l)
    if find "$corpus" -type f -print0 | xargs -0 "$bin/$target" >"build/fuzz/$target.replay.log" 2>&1
    then
      echo "$target: $count corpus inputs replayed, no fault" >&2
    else
      echo "$target: a corpus input fails; see build/fuzz/$target.replay.log" >&2
      status=1
    fi
    continue
  fi
  work=build/fuzz/work/$target
  mkdir -p "$work" build/fuzz/artifacts
  cp "$corpus"/* "$work"/
  log=build/fuzz/$target.log
  if "$bin/$target" "$work" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="build/fuzz/artifacts/$target-" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$target: ${runs:-?} executions in ${seconds}s, no crash" >&2
  else
    echo "$target: CRASH; input and log: build/fuzz/artifacts/$target-*, $log" >&2
    status=1
  fi
done
exit $status
