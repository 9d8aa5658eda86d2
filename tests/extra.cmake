# Checks of the built artefacts rather than of code: the shared module exports only its C calls,
# and the example program runs and prints the module's version and build date.
# The toolchain's nm, which reads the target's objects in a cross build too.
if(CMAKE_NM)
  add_test(NAME playlist_exports_only_c_api
           COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:pmlib_playlist>
                   -DPREFIX=pmlib_playlist_ -P ${CMAKE_CURRENT_SOURCE_DIR}/support/check_exports.cmake)
endif()

add_test(NAME example_version_runs COMMAND pmlib_version)
set_tests_properties(example_version_runs PROPERTIES
  PASS_REGULAR_EXPRESSION "3\\.05\\.4\\.1615.*2014-01-16 22:43-0800")

# The README's C example, built against an installed copy through find_package and pkg-config.
# Not in sanitizer builds: a host built without the sanitizer cannot load their libraries.
find_program(PMLIB_READELF readelf)
if(NOT PMLIB_SANITIZE AND NOT CMAKE_CROSSCOMPILING AND PMLIB_READELF AND PKG_CONFIG_EXECUTABLE)
  add_test(NAME installed_example_builds
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                   -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/installed_example
                   -DREADME=${PROJECT_SOURCE_DIR}/README.md -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
                   -DVERSION=${PROJECT_VERSION} -DC_COMPILER=${CMAKE_C_COMPILER}
                   -DGENERATOR=${CMAKE_GENERATOR} -DPKG_CONFIG=${PKG_CONFIG_EXECUTABLE}
                   -DREADELF=${PMLIB_READELF}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/install/installed_example.cmake)
  set_tests_properties(installed_example_builds PROPERTIES TIMEOUT 300)
endif()

# The synthetic library generator (tracks/) for the scenario tests.
if(TARGET test_scenarios)
  target_link_libraries(test_scenarios PRIVATE pmlib_library_generator)
  # The evaluation's differential test runs over generated libraries too.
  target_link_libraries(test_pdl PRIVATE pmlib_library_generator)
endif()

# The pmplaylist tool's tests, when the tool is built.
if(TARGET pmplaylist)
  add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/cli)
endif()
