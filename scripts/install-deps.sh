#!/bin/sh
# Installs the Debian packages the build needs: through apt-get when run as root, otherwise it
# names the missing packages and stops.
set -eu
PACKAGES="build-essential cmake ninja-build pkg-config libsqlite3-dev sqlite3 nlohmann-json3-dev
libmsgpack-dev libcli11-dev libxxhash-dev googletest libgtest-dev libgmock-dev libbenchmark-dev python3
python3-msgpack clang libclang-rt-14-dev libtag1-dev sox flac lame vorbis-tools
opus-tools ffmpeg libmpdclient-dev mpd beets libexpat1-dev"
missing=""
arch=$(dpkg --print-architecture)
for p in $PACKAGES; do
  # A library installed for a second architecture too (cross builds) is known only as NAME:ARCH.
  dpkg -s "$p" >/dev/null 2>&1 || dpkg -s "$p:$arch" >/dev/null 2>&1 || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  echo "installing:$missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null || true
  # shellcheck disable=SC2086
  apt-get -o DPkg::Lock::Timeout=900 install -y -qq $missing >/dev/null
else
  echo "missing Debian packages:$missing" >&2
  echo "install them with: sudo apt-get install$missing" >&2
  exit 1
fi
