# Cross build for s390x (64-bit IBM Z, big-endian): Debian's crossbuild-essential-s390x and the
# :s390x library packages; tests run under qemu-s390x. scripts/cross-test.sh installs all of it.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(PMLIB_CROSS_COMPILER_PREFIX s390x-linux-gnu)
set(PMLIB_CROSS_MULTIARCH s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
# No binfmt handler is assumed: CTest, test discovery and tests that start programs run the
# target's binaries through the emulator; -L / lets it find the target's loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x;-L;/)
