# Cross build for i386 (32-bit x86): Debian's crossbuild-essential-i386 and the :i386 library
# packages; tests run on the x86-64 kernel itself, else under qemu-i386. scripts/cross-test.sh
# installs all of it.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(PMLIB_CROSS_COMPILER_PREFIX i686-linux-gnu)
set(PMLIB_CROSS_MULTIARCH i386-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
# An x86-64 kernel runs i386 programs itself, and only then does the leak checker of the address
# sanitizer work (it cannot stop the threads of an emulated process). Where the kernel cannot, the
# target's programs run under the emulator (CTest, test discovery and tests that start programs;
# -L / lets it find the target's loader and libraries).
execute_process(COMMAND /lib/ld-linux.so.2 --version RESULT_VARIABLE _pmlib_i386_native
                OUTPUT_QUIET ERROR_QUIET)
if(NOT _pmlib_i386_native EQUAL 0)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386;-L;/)
endif()
