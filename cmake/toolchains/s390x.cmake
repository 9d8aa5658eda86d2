# Cross build for s390x (64-bit IBM Z, big-endian): Debian's crossbuild-essential-s390x and the
# :s390x library packages; tests run under qemu-s390x. scripts/cross-test.sh installs all of it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
# Debian's multiarch layout: the target's libraries and CMake packages live under
# /usr/lib/s390x-linux-gnu beside the host's, and architecture-independent ones are shared.
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/s390x-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# No binfmt handler is assumed: CTest, test discovery and tests that start programs run the
# target's binaries through the emulator; -L / lets it find the target's loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x;-L;/)
