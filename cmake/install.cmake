# Installs the two libraries as a C library is installed on Debian: versioned shared objects
# (libpmlib_playlist.so.MAJOR as SONAME, the full version as file name, the development symlink),
# the headers, a CMake package (pmlib::manager, pmlib::playlist) and a pkg-config file. Install
# components: runtime (the shared objects), dev (the rest) and tool (pmplaylist, cli/).
include(CMakePackageConfigHelpers)

foreach(name manager playlist)
  set_target_properties(pmlib_${name} PROPERTIES EXPORT_NAME ${name} VERSION ${PROJECT_VERSION}
                        SOVERSION ${PROJECT_VERSION_MAJOR})
  # The exported names also inside this build, for projects that add it as a subdirectory.
  add_library(pmlib::${name} ALIAS pmlib_${name})
endforeach()

set(PMLIB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pmlib)
install(DIRECTORY include/pmlib DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(TARGETS pmlib_manager pmlib_playlist EXPORT pmlibTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT pmlibTargets NAMESPACE pmlib:: DESTINATION ${PMLIB_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/pmlibConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/pmlibConfig.cmake
                              INSTALL_DESTINATION ${PMLIB_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/pmlibConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pmlibConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/pmlibConfigVersion.cmake
        DESTINATION ${PMLIB_CMAKE_DIR} COMPONENT dev)

# The pkg-config file is written at install time, with the prefix of that install (cmake --install
# --prefix, or the packaging prefix), so that it names where the files really are.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(PMLIB_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    # Escaped once more, as the value is written into the install script.
    set(PMLIB_PC_${dir} "\\\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
install(CODE "
  string(MD5 _pmlib_pc_key \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(_pmlib_pc \"${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/\${_pmlib_pc_key}/pmlib.pc\")
  set(PMLIB_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(PMLIB_PC_LIBDIR \"${PMLIB_PC_LIBDIR}\")
  set(PMLIB_PC_INCLUDEDIR \"${PMLIB_PC_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/cmake/pmlib.pc.in\" \"\${_pmlib_pc}\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
       TYPE FILE FILES \"\${_pmlib_pc}\")"
        COMPONENT dev)
