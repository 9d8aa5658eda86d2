# The synthetic library generator as a static library, pmlib_library_generator. It needs only the
# manager: the one call into the playlist module (fill_collection) is inline in its header, so the
# program that links it chooses the module's build (shared or the static internal one).
# Included from bench/CMakeLists.txt and from the tests, whichever comes first, so that the tests
# have it also when the benchmarks are not built.
if(NOT TARGET pmlib_library_generator)
  add_library(pmlib_library_generator STATIC
    ${CMAKE_CURRENT_LIST_DIR}/library_generator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/track_mdo.cpp)
  pmlib_warnings(pmlib_library_generator)
  target_include_directories(pmlib_library_generator PUBLIC ${CMAKE_CURRENT_LIST_DIR}
                                                            ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(pmlib_library_generator PUBLIC pmlib_manager
                                                PRIVATE nlohmann_json::nlohmann_json)
endif()
