# Installs the two libraries with their headers, a CMake package (pmlib::manager, pmlib::playlist)
# and pkg-config files.
include(CMakePackageConfigHelpers)
install(DIRECTORY include/pmlib DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS pmlib_manager pmlib_playlist EXPORT pmlibTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT pmlibTargets NAMESPACE pmlib:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/pmlib)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/pmlibConfig.cmake.in
     "@PACKAGE_INIT@\ninclude(\"\${CMAKE_CURRENT_LIST_DIR}/pmlibTargets.cmake\")\n")
configure_package_config_file(${CMAKE_CURRENT_BINARY_DIR}/pmlibConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/pmlibConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/pmlib)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/pmlibConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pmlibConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/pmlibConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/pmlib)
configure_file(cmake/pmlib.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pmlib.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pmlib.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
