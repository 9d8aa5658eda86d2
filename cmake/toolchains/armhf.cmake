# Cross build for armhf (32-bit ARM, hard float): Debian's crossbuild-essential-armhf and the
# :armhf library packages; tests run under qemu-arm. scripts/cross-test.sh installs all of it.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(PMLIB_CROSS_COMPILER_PREFIX arm-linux-gnueabihf)
set(PMLIB_CROSS_MULTIARCH arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
# No binfmt handler is assumed: CTest, test discovery and tests that start programs run the
# target's binaries through the emulator; -L / lets it find the target's loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-L;/)
# GCC notes on every std::vector of doubles that its parameter passing changed in GCC 7.1;
# nothing here links code built before that.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
