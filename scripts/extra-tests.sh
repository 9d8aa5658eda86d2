#!/bin/sh
# The tests beyond the default and asan presets, run by scripts/test.sh: every fuzzer replays its
# committed corpus once (fuzz preset), and the concurrency stress test runs under the thread
# sanitizer (tsan preset), where a data race or a lock-order inversion fails it.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

echo "== fuzz corpora" >&2
./scripts/fuzz.sh --replay

echo "== tsan stress" >&2
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target test_scenarios >/dev/null
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:${TSAN_OPTIONS:-}" \
  build/tsan/tests/test_scenarios --gtest_filter='Stress*' --gtest_brief=1
