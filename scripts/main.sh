#!/bin/sh
# The main job: builds the libraries and the tool, then shows what the engine does.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
if [ -x build/default/cli/pmplaylist ]; then
  exec ./scripts/demo.sh build/default/cli/pmplaylist
fi
exec build/default/examples/pmlib_version
