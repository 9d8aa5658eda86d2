#!/bin/sh
# Builds everything and runs every test: the normal build, then the address and undefined-behaviour
# sanitizer build (leaks fatal), the Debian packages' contents (scripts/check-debs.sh), then
# scripts/extra-tests.sh (fuzz corpora, thread sanitizer).
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
for preset in default asan; do
  echo "== $preset build" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
./scripts/check-debs.sh
if [ -x scripts/extra-tests.sh ]; then
  ./scripts/extra-tests.sh
fi
echo "all tests passed" >&2
