# What every cross build here shares: Debian's cross compilers for PMLIB_CROSS_COMPILER_PREFIX
# (e.g. arm-linux-gnueabihf) and its multiarch layout for PMLIB_CROSS_MULTIARCH: the target's
# libraries and CMake packages live under /usr/lib/<multiarch> beside the host's, and
# architecture-independent ones are shared. Included by the toolchain file of each target.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${PMLIB_CROSS_COMPILER_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${PMLIB_CROSS_COMPILER_PREFIX}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${PMLIB_CROSS_MULTIARCH})
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${PMLIB_CROSS_MULTIARCH}/pkgconfig:/usr/share/pkgconfig)
