#!/bin/sh
# The tests beyond the default and asan presets, run by scripts/test.sh: every fuzzer replays its
# committed corpus once (fuzz preset), and the whole suite, the concurrency stress test and the
# threaded lock and collection tests among it, runs under the thread sanitizer (tsan preset),
# where a data race or a lock-order inversion fails it.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

echo "== fuzz corpora" >&2
./scripts/fuzz.sh --replay

echo "== tsan build" >&2
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" >/dev/null
ctest --preset tsan -j "$jobs"
