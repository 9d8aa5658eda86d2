# Installs the build into a fresh prefix and builds the README's C example against the installed
# copy twice, through find_package and through pkg-config, as the README's "Using the libraries
# from C" section writes them; each program must print the section's expected output. Also checks
# that the installed libraries carry versioned SONAMEs with the development symlinks beside them.
# Usage: cmake -DBUILD_DIR=... -DWORK_DIR=... -DREADME=... -DLIBDIR=lib -DVERSION=3.05.4
#              -DC_COMPILER=cc -DGENERATOR=Ninja -DPKG_CONFIG=pkg-config -DREADELF=readelf
#              -P installed_example.cmake
# With -DINSTALLED_PREFIX=/usr instead of BUILD_DIR it checks a copy installed already (the
# Debian packages, scripts/check-debs.sh).
if(DEFINED INSTALLED_PREFIX)
  set(BUILD_DIR "")
endif()
foreach(var BUILD_DIR WORK_DIR README LIBDIR VERSION C_COMPILER GENERATOR PKG_CONFIG READELF)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(run_checked what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# The fenced block of the given language inside the section, without its fences.
function(readme_block section language out_var)
  string(FIND "${section}" "\n```${language}\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "README: no ```${language} block in the section")
  endif()
  string(LENGTH "\n```${language}\n" fence)
  math(EXPR start "${start} + ${fence}")
  string(SUBSTRING "${section}" ${start} -1 rest)
  string(FIND "${rest}" "\n```\n" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "README: the ```${language} block is not closed")
  endif()
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${rest}" 0 ${end} block)
  set(${out_var} "${block}" PARENT_SCOPE)
endfunction()

file(READ "${README}" readme)
string(FIND "${readme}" "\n## Using the libraries from C\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "README: no section \"Using the libraries from C\"")
endif()
string(SUBSTRING "${readme}" ${start} -1 section)
string(SUBSTRING "${section}" 1 -1 after_title)
string(FIND "${after_title}" "\n## " end)
if(NOT end EQUAL -1)
  string(SUBSTRING "${section}" 0 ${end} section)
endif()
readme_block("${section}" c host_c)
readme_block("${section}" cmake host_cmake)
readme_block("${section}" sh host_sh)
readme_block("${section}" text expected)

file(REMOVE_RECURSE "${WORK_DIR}")
if(DEFINED INSTALLED_PREFIX)
  set(prefix "${INSTALLED_PREFIX}")
else()
  set(prefix "${WORK_DIR}/prefix")
  run_checked("cmake --install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
endif()

# The versioned shared objects: the full version as file name, the SONAME with the major version
# (the symlink the loader finds), the development symlink for the linker.
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
foreach(name pmlib_manager pmlib_playlist)
  set(lib "${prefix}/${LIBDIR}/lib${name}.so")
  if(IS_SYMLINK "${lib}.${VERSION}" OR NOT EXISTS "${lib}.${VERSION}")
    message(FATAL_ERROR "lib${name}.so.${VERSION} is not installed as a file")
  endif()
  foreach(link "${lib}.${major}" "${lib}")
    file(REAL_PATH "${link}" target)
    if(NOT IS_SYMLINK "${link}" OR NOT target STREQUAL "${lib}.${VERSION}")
      message(FATAL_ERROR "${link} is not a symlink to lib${name}.so.${VERSION}")
    endif()
  endforeach()
  run_checked("readelf" ${READELF} -d "${lib}.${VERSION}")
  if(NOT run_output MATCHES "\\(SONAME\\)[^\n]*\\[lib${name}\\.so\\.${major}\\]")
    message(FATAL_ERROR "lib${name}: the SONAME is not lib${name}.so.${major}:\n${run_output}")
  endif()
endforeach()

function(expect_example_output what output)
  if(NOT output STREQUAL expected)
    message(FATAL_ERROR "${what}: the example printed\n${output}\ninstead of the README's\n${expected}")
  endif()
endfunction()

# Through CMake: the README's CMakeLists.txt, the package found under the prefix only.
set(host "${WORK_DIR}/cmake-host")
file(WRITE "${host}/host.c" "${host_c}")
file(WRITE "${host}/CMakeLists.txt" "${host_cmake}")
run_checked("configuring the find_package host" ${CMAKE_COMMAND} -S "${host}" -B "${host}/build"
            -G "${GENERATOR}" -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
            -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
file(STRINGS "${host}/build/CMakeCache.txt" pmlib_dir REGEX "^pmlib_DIR:")
if(NOT pmlib_dir STREQUAL "pmlib_DIR:PATH=${prefix}/${LIBDIR}/cmake/pmlib")
  message(FATAL_ERROR "find_package found another pmlib: ${pmlib_dir}")
endif()
run_checked("building the find_package host" ${CMAKE_COMMAND} --build "${host}/build")
run_checked("running the find_package host" "${host}/build/host")
expect_example_output("find_package" "${run_output}")

# Through pkg-config: the README's command line, run by the shell in the host's folder.
set(host "${WORK_DIR}/pkg-config-host")
file(WRITE "${host}/host.c" "${host_c}")
set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
set(ENV{LD_LIBRARY_PATH} "${prefix}/${LIBDIR}")
# pkg-config leaves out the system's include directory.
if(NOT prefix STREQUAL "/usr")
  run_checked("pkg-config" ${PKG_CONFIG} --cflags pmlib)
  string(FIND "${run_output}" "-I${prefix}/include" include_at)
  if(NOT include_at EQUAL 0)
    message(FATAL_ERROR "pkg-config does not point at the prefix: ${run_output}")
  endif()
endif()
# What the libraries link must resolve for a static or private link (Requires.private).
run_checked("pkg-config --static" ${PKG_CONFIG} --static --libs pmlib)
foreach(flag -lsqlite3 -lmsgpackc)
  if(NOT " ${run_output} " MATCHES " ${flag}[ \n]")
    message(FATAL_ERROR "pkg-config --static --libs pmlib lacks ${flag}: ${run_output}")
  endif()
endforeach()
run_checked("the pkg-config command" sh -c "cd '${host}' && ${host_sh}")
expect_example_output("pkg-config" "${run_output}")
