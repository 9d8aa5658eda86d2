# Cross build for armhf (32-bit ARM, hard float): Debian's crossbuild-essential-armhf and the
# :armhf library packages; tests run under qemu-arm. scripts/cross-test.sh installs all of it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# Debian's multiarch layout: the target's libraries and CMake packages live under
# /usr/lib/arm-linux-gnueabihf beside the host's, and architecture-independent ones are shared.
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
# No binfmt handler is assumed: CTest, test discovery and tests that start programs run the
# target's binaries through the emulator; -L / lets it find the target's loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-L;/)
# GCC notes on every std::vector of doubles that its parameter passing changed in GCC 7.1;
# nothing here links code built before that.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
