#!/bin/sh
# Builds the Debian packages (scripts/make-debs.sh) and checks what they hold: the libraries with
# their SONAME links in /usr/lib/<multiarch>, the development files, the tool, the shlibs file and
# a pkg-config file written for /usr. With --install (as root) it also installs them with apt,
# builds and runs the README's C example against them through find_package and pkg-config, runs
# the installed tool once, and purges the packages again.
set -eu
cd "$(dirname "$0")/.."
install=0
[ "${1:-}" = "--install" ] && install=1
./scripts/make-debs.sh >/dev/null
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib="./usr/lib/$multiarch"

package_of() {  # the .deb whose Package field is $1
  for deb in build/deb/packages/*.deb; do
    if [ "$(dpkg-deb -f "$deb" Package)" = "$1" ]; then echo "$deb"; return; fi
  done
  echo "no package $1 in build/deb/packages" >&2
  exit 1
}
expect() {  # $1 package file, $2 an entry of its file list (path, or "link -> target")
  if ! dpkg-deb -c "$1" | sed 's/^.* \.\//.\//' | grep -qxF "$2"; then
    echo "$(basename "$1") lacks $2" >&2
    dpkg-deb -c "$1" >&2
    exit 1
  fi
}

version=$(dpkg-deb -f "$(package_of pmplaylist)" Version)
major=${version%%.*}
runtime=$(package_of "libpmlib$major")
dev=$(package_of libpmlib-dev)
for name in manager playlist; do
  expect "$runtime" "$lib/libpmlib_$name.so.$version"
  expect "$runtime" "$lib/libpmlib_$name.so.$major -> libpmlib_$name.so.$version"
  expect "$dev" "$lib/libpmlib_$name.so -> libpmlib_$name.so.$major"
done
for header in manager playlist services vibemap_provider; do
  expect "$dev" "./usr/include/pmlib/$header.h"
done
expect "$dev" "$lib/cmake/pmlib/pmlibConfig.cmake"
expect "$dev" "$lib/cmake/pmlib/pmlibTargets.cmake"
expect "$dev" "$lib/pkgconfig/pmlib.pc"
expect "$(package_of pmplaylist)" "./usr/bin/pmplaylist"
dpkg-deb --fsys-tarfile "$dev" | tar -xO "$lib/pkgconfig/pmlib.pc" | grep -qx "prefix=/usr" || {
  echo "pmlib.pc in $(basename "$dev") is not written for /usr" >&2
  exit 1
}
dpkg-deb --ctrl-tarfile "$runtime" | tar -xO ./shlibs | grep -q "^libpmlib_playlist $major " || {
  echo "$(basename "$runtime") has no shlibs entry for libpmlib_playlist" >&2
  exit 1
}
echo "the Debian packages hold what they should: $(cd build/deb/packages && echo *.deb)" >&2
[ "$install" = 1 ] || exit 0

names="libpmlib$major libpmlib-dev pmplaylist"
for name in $names; do
  if dpkg -s "$name" >/dev/null 2>&1; then
    echo "$name is installed already; remove it first" >&2
    exit 1
  fi
done
purge() {
  # shellcheck disable=SC2086
  apt-get -o DPkg::Lock::Timeout=900 purge -y -qq $names >/dev/null
}
trap purge EXIT
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=900 install -y -qq "./$runtime" "./$dev" "./$(package_of pmplaylist)"
cmake -DINSTALLED_PREFIX=/usr -DWORK_DIR="$PWD/build/deb/installed_example" \
      -DREADME="$PWD/README.md" -DLIBDIR="lib/$multiarch" -DVERSION="$version" -DC_COMPILER=cc \
      -DGENERATOR=Ninja -DPKG_CONFIG=pkg-config -DREADELF=readelf \
      -P tests/install/installed_example.cmake
pmplaylist attributes >/dev/null
echo "the Debian packages install, and the README's example builds against them" >&2
