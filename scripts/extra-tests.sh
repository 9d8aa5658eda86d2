#!/bin/sh
# The tests beyond the default and asan presets, run by scripts/test.sh: the fuzz preset's whole
# build, every fuzzer replaying its committed corpus once, and the whole suite, the concurrency
# stress test and the threaded lock and collection tests among it, under the thread sanitizer
# (tsan preset), where a data race or a lock-order inversion fails it.
set -eu
cd "$(dirname "$0")/.."
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}

echo "== fuzz build" >&2
# Everything the fuzz preset builds, the tool and the examples over the instrumented libraries
# included, must link, not only the fuzzers.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" >/dev/null

echo "== fuzz corpora" >&2
./scripts/fuzz.sh --replay

echo "== tsan build" >&2
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" >/dev/null
ctest --preset tsan -j "$jobs"
