# Debian packages through CPack (cpack -G DEB, or scripts/make-debs.sh): the runtime libraries
# (libpmlibMAJOR), the development files (libpmlib-dev) and the tool (pmplaylist). Configure with
# CMAKE_INSTALL_PREFIX=/usr (the deb preset does) so that the libraries go to
# /usr/lib/<multiarch> as GNUInstallDirs lays out a Debian system.
set(PMLIB_PACKAGE_MAINTAINER "pmlib maintainers <pmlib@localhost>"
    CACHE STRING "Maintainer field of the Debian packages")

set(CPACK_PACKAGE_NAME pmlib)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Install with the real prefix under a staging root, as the pkg-config file is written with the
# prefix of the install.
set(CPACK_SET_DESTDIR ON)
# Built with debug information like the tested builds; the packaged files are stripped.
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
if(TARGET pmplaylist)
  list(APPEND CPACK_COMPONENTS_ALL tool)
endif()

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PMLIB_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies on other Debian packages come from the ELF files (dpkg-shlibdeps); the libraries of
# this build, which no installed package provides yet, are looked up in the build tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "")
foreach(target pmlib_manager pmlib_playlist)
  get_target_property(_pmlib_dir ${target} LIBRARY_OUTPUT_DIRECTORY)
  if(NOT _pmlib_dir)
    get_target_property(_pmlib_dir ${target} BINARY_DIR)
  endif()
  list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${_pmlib_dir})
endforeach()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(_pmlib_runtime_package libpmlib${PROJECT_VERSION_MAJOR})
set(_pmlib_exact "${_pmlib_runtime_package} (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${_pmlib_runtime_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "playlist engine: shared libraries
libpmlib_playlist, the playlist module, and libpmlib_manager, the manager library it runs against.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libpmlib-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The CMake package and the pkg-config file name the libraries' own dependencies.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${_pmlib_exact}, libsqlite3-dev, libmsgpack-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION "playlist engine: development files
The C headers, the CMake package (find_package(pmlib): pmlib::playlist, pmlib::manager) and the
pkg-config file (pmlib).")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME pmplaylist)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${_pmlib_exact}")
set(CPACK_DEBIAN_TOOL_DESCRIPTION "playlist engine: the pmplaylist tool
Builds collections from a music library and generates playlists from the command line.")

include(CPack)
