#!/bin/sh
# Builds the Debian packages into build/deb/packages/: libpmlibMAJOR (the shared libraries),
# libpmlib-dev (headers, CMake package, pkg-config file) and pmplaylist (the tool). Install them
# with: apt install ./build/deb/packages/*.deb
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset deb >/dev/null
cmake --build --preset deb -j "$(nproc 2>/dev/null || echo 2)"
rm -rf build/deb/packages
cpack --preset deb
ls build/deb/packages/*.deb
