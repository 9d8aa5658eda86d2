# Checks of the built artefacts rather than of code: the shared module exports only its C calls,
# and the example program runs and prints the module's version and build date.
find_program(PMLIB_NM nm)
if(PMLIB_NM)
  add_test(NAME playlist_exports_only_c_api
           COMMAND ${CMAKE_COMMAND} -DNM=${PMLIB_NM} -DLIBRARY=$<TARGET_FILE:pmlib_playlist>
                   -DPREFIX=pmlib_playlist_ -P ${CMAKE_CURRENT_SOURCE_DIR}/support/check_exports.cmake)
endif()

add_test(NAME example_version_runs COMMAND pmlib_version)
set_tests_properties(example_version_runs PROPERTIES
  PASS_REGULAR_EXPRESSION "3\\.05\\.4\\.1615.*2014-01-16 22:43-0800")

# The synthetic library generator (tracks/) for the scenario tests.
if(TARGET test_scenarios)
  target_link_libraries(test_scenarios PRIVATE pmlib_library_generator)
endif()

# The pmplaylist tool's tests, when the tool is built.
if(TARGET pmplaylist)
  add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/cli)
endif()
