#!/bin/sh
# Builds the libraries, the tool and the tests for another architecture with Debian's cross
# toolchain and runs the suite under qemu-user, one build per variant:
#   i386   plain, and address + undefined-behaviour sanitizers (leaks fatal)
#   armhf  plain, and the undefined-behaviour sanitizer in ARM (not Thumb) code
#   s390x  plain (big-endian)
#
#   scripts/cross-test.sh ARCH...            install what ARCH needs (as root), build and test
#   scripts/cross-test.sh --install ARCH...  only install
#
# Builds go to build/cross-ARCH-VARIANT; benchmarks and fuzzers are left out.
set -eu
cd "$(dirname "$0")/.."

install_only=0
if [ "${1:-}" = "--install" ]; then
  install_only=1
  shift
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 [--install] ARCH... (i386, armhf, s390x)" >&2
  exit 2
fi
for arch in "$@"; do
  case $arch in
    i386 | armhf | s390x) ;;
    *) echo "$0: unknown architecture '$arch' (i386, armhf, s390x)" >&2; exit 2 ;;
  esac
done

host=$(dpkg --print-architecture)

# The packages one architecture needs: the cross compiler, qemu, the target's libraries the build
# links, and the sanitizer runtimes its variants load.
arch_packages() {
  pkgs="qemu-user crossbuild-essential-$1"
  for p in libsqlite3-dev libtag1-dev libmpdclient-dev libxxhash-dev libgtest-dev libgmock-dev \
           libstdc++6; do
    pkgs="$pkgs $p:$1"
  done
  case $1 in
    i386) pkgs="$pkgs libmsgpack-dev:i386 libasan8:i386 libubsan1:i386" ;;
    armhf) pkgs="$pkgs libmsgpack-dev:armhf libubsan1:armhf" ;;
    # The library only: see unpack_msgpack_config.
    s390x) pkgs="$pkgs libmsgpackc2:s390x" ;;
  esac
  echo "$pkgs"
}

installed_version() {
  dpkg-query -W -f='${db:Status-Abbrev} ${Version}' "$1" 2>/dev/null | sed -n 's/^ii  *//p'
}

# The versions to ask for, beside the packages, so that the target's Multi-Arch "same" packages
# and the host's stay co-installable: those need one version on every architecture, and the archive
# does not build every update for every one (a security update may exist for the host and not for
# the target). Starting from apt's own plan, a target package takes the host's version when the
# target has it; when not, the newest version both have, and the host's copy, its installed
# siblings of the same source and the other architectures' copies move to it (the upgrades that
# multiarch forces).
pin_for() { # pin_for TARGET NAME: the pins that tie NAME:TARGET to a version the host can share
  q=$2:$1
  hostver=$(installed_version "$2:$host")
  [ -n "$hostver" ] || return 0
  target_versions=$(apt-cache madison "$q" | awk '{print $3}')
  if printf '%s\n' "$target_versions" | grep -qxF "$hostver"; then
    echo "$q=$hostver"
    return 0
  fi
  common=$(printf '%s\n' "$target_versions" |
           grep -xF "$(apt-cache madison "$2:$host" | awk '{print $3}')" | head -n 1)
  if [ -z "$common" ]; then
    echo "$0: no version of $2 exists for both $host and $1" >&2
    return 1
  fi
  echo "$q=$common"
  source=$(dpkg-query -W -f='${source:Package}' "$2:$host")
  for sibling in $(dpkg-query -W -f='${binary:Package} ${Version} ${source:Package}\n' |
                   awk -v s="$source" -v v="$hostver" '$2 == v && $3 == s {print $1}'); do
    case $sibling in *:*) ;; *) sibling=$sibling:$host ;; esac
    if apt-cache madison "$sibling" | awk '{print $3}' | grep -qxF "$common"; then
      echo "$sibling=$common"
    fi
  done
}

version_pins() { # version_pins TARGET PACKAGE...
  target=$1
  shift
  pins=""
  round=0
  while [ $round -lt 30 ]; do
    round=$((round + 1))
    new=""
    # shellcheck disable=SC2086
    if plan=$(apt-get -s --allow-downgrades install "$@" $pins 2>&1); then
      # A plan that drags the host's copy to another version when the host's own would do.
      for name in $(printf '%s\n' "$plan" |
                    sed -n "s/^Inst \([^ ]*\):$target .*(\([^ ]*\) .*/\1=\2/p"); do
        hostver=$(installed_version "${name%=*}:$host")
        if [ -z "$hostver" ] || [ "$hostver" = "${name#*=}" ]; then continue; fi
        if apt-cache madison "${name%=*}:$target" | awk '{print $3}' | grep -qxF "$hostver"; then
          new="$new ${name%=*}:$target=$hostver"
        fi
      done
    else
      for name in $(printf '%s\n' "$plan" |
                    sed -n "s/.*Depends: \([^ ]*\):$target .*/\1/p" | sort -u); do
        case " $pins " in *" $name:$target="*) continue ;; esac
        new="$new $(pin_for "$target" "$name" | tr '\n' ' ')" || return 1
      done
      if [ -z "$(echo "$new" | tr -d ' ')" ]; then
        printf '%s\n' "$plan" >&2
        return 1
      fi
    fi
    [ -z "$(echo "$new" | tr -d ' ')" ] && break
    pins="$pins $new"
  done
  # shellcheck disable=SC2086
  printf '%s\n' $pins | sort -u | tr '\n' ' '
}

install_arch() {
  arch=$1
  # shellcheck disable=SC2046
  set -- $(arch_packages "$arch")
  missing=""
  for p in "$@"; do
    [ -n "$(installed_version "$p")" ] || missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "missing Debian packages:$missing" >&2
    echo "run this script as root to install them" >&2
    exit 1
  fi
  echo "installing:$missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt="apt-get -o DPkg::Lock::Timeout=900 -y -qq --allow-downgrades"
  dpkg --print-foreign-architectures | grep -qx "$arch" || dpkg --add-architecture "$arch"
  apt-get -o DPkg::Lock::Timeout=900 update -qq >/dev/null
  pins=$(version_pins "$arch" "$@") || exit 1
  # Never let the target's packages push the host's out: refuse a plan that removes any.
  # shellcheck disable=SC2086
  plan=$($apt -s install "$@" $pins 2>&1) || { printf '%s\n' "$plan" >&2; exit 1; }
  if printf '%s\n' "$plan" | grep -q '^Remv '; then
    printf '%s\n' "$plan" | grep '^Remv ' >&2
    echo "$0: installing the $arch packages would remove the packages above; stopped" >&2
    exit 1
  fi
  log=$(mktemp)
  # shellcheck disable=SC2086
  if ! $apt install "$@" $pins >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
}

# libmsgpack-dev of a big-endian architecture cannot be installed beside the host's: its headers
# differ in the byte order they fix (the build passes the target's own), and dpkg refuses two
# versions of one shared file. Its CMake package, which names the target's library, is unpacked
# from the package into build/cross-deps/ARCH instead.
unpack_msgpack_config() {
  prefix=build/cross-deps/$1
  [ -f "$prefix/usr/lib/$2/cmake/msgpack/msgpack-config.cmake" ] && return 0
  rm -rf "$prefix"
  mkdir -p "$prefix"
  version=$(installed_version "libmsgpackc2:$1")
  (cd "$prefix" && apt-get download -qq "libmsgpack-dev:$1=$version" 2>/dev/null)
  dpkg-deb -x "$prefix"/libmsgpack-dev_*.deb "$prefix"
  # The package's CMake files name its files by absolute path; the static library stays here.
  sed -i "s|/usr/lib/$2/libmsgpackc.a|$PWD/$prefix/usr/lib/$2/libmsgpackc.a|" \
    "$prefix/usr/lib/$2/cmake/msgpack/msgpack-targets-none.cmake"
}

# build ARCH VARIANT: configures, builds and runs the suite of one variant.
build_and_test() {
  dir=build/cross-$1-$2
  # Plain builds are optimised as the default preset's, the sanitizer builds keep assertions as the
  # asan preset's; both with less debug information than those, which costs build time and is not
  # needed beyond the line numbers of a sanitizer's report.
  build_type=RelWithDebInfo
  sanitize=""
  flags=""
  case $2 in
    asan) build_type=Debug; sanitize="address;undefined" ;;
    # GCC's UBSan reports function addresses in Thumb code as misaligned; ARM code has none.
    ubsan) build_type=Debug; sanitize="undefined"; flags="-marm" ;;
  esac
  prefixes=""
  if [ "$1" = s390x ]; then
    unpack_msgpack_config s390x s390x-linux-gnu
    prefixes="$PWD/build/cross-deps/s390x/usr"
  fi
  echo "== $1 $2 build" >&2
  cmake -G Ninja -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$1.cmake" \
    -DCMAKE_PREFIX_PATH="$prefixes" \
    -DCMAKE_BUILD_TYPE=$build_type -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DPMLIB_SANITIZE="$sanitize" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DPMLIB_BUILD_BENCH=OFF -DPMLIB_BUILD_FUZZ=OFF >/dev/null
  cmake --build "$dir" -j "$jobs"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$dir" -j "$jobs" --progress --output-on-failure
}

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
for arch in "$@"; do
  install_arch "$arch"
done
[ "$install_only" = 1 ] && exit 0
for arch in "$@"; do
  case $arch in
    i386) variants="plain asan" ;;
    armhf) variants="plain ubsan" ;;
    s390x) variants="plain" ;;
  esac
  for variant in $variants; do
    start=$(date +%s)
    build_and_test "$arch" "$variant"
    echo "== $arch $variant: passed in $(($(date +%s) - start)) s" >&2
  done
done
