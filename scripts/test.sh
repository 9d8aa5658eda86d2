#!/bin/sh
# Builds everything and runs every test: the normal build, the Release (-O3) build the benchmarks
# run from, then the address and undefined-behaviour sanitizer build (leaks fatal), the Debian
# packages' contents (scripts/check-debs.sh), then scripts/extra-tests.sh (fuzz corpora, thread
# sanitizer), then the suites of i386, armhf and s390x (scripts/cross-test.sh).
# Usage: scripts/test.sh [-j N]. Builds and tests run N jobs at a time; without -j, as many as
# CMAKE_BUILD_PARALLEL_LEVEL says, else one per core.
set -eu
cd "$(dirname "$0")/.."
case "${1:-}" in
  -j) [ $# -eq 2 ] || { echo "usage: $0 [-j N]" >&2; exit 2; }; CMAKE_BUILD_PARALLEL_LEVEL=$2 ;;
  -j*) CMAKE_BUILD_PARALLEL_LEVEL=${1#-j} ;;
  "") ;;
  *) echo "usage: $0 [-j N]" >&2; exit 2 ;;
esac
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
case "$jobs" in
  ''|*[!0-9]*|0) echo "$0: the number of jobs must be a positive number, not '$jobs'" >&2; exit 2 ;;
esac
# The scripts run from here (extra-tests.sh, fuzz.sh) take the same number.
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
# Eight builds of one tree: where ccache is installed, every build after the first compiles only
# what changed. Paths under the tree are hashed relative to it, so any clone shares the cache.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER:-ccache}"
  export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}"
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
fi
./scripts/install-deps.sh
for preset in default release asan; do
  echo "== $preset build" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
./scripts/check-debs.sh
./scripts/extra-tests.sh
./scripts/cross-test.sh i386 armhf s390x
echo "all tests passed" >&2
