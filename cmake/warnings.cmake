# Warnings for the project's own targets; third-party headers come in as system includes.
function(pmlib_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion)
  # GCC 12 at -O3 reports overlapping copies inside libstdc++'s std::string for code as plain as
  # `"?" + std::to_string(i)` (GCC bug 105329, fixed in 13): a false positive, so off for it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(PMLIB_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
