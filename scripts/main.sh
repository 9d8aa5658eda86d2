#!/bin/sh
# The main job: builds the two libraries and the tool (nothing else: the tests, benchmarks and
# fuzzers are test.sh's), then shows what the engine does.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target pmlib_manager pmlib_playlist pmplaylist
exec ./scripts/demo.sh build/default/cli/pmplaylist
