# pmlib_embed_files(target OUTPUT file.cpp FILES name=path... HEADER h NAMESPACE ns TYPE t
#                   TABLE table COUNT count): adds to target a generated source that embeds the
# files (see embed_files.cmake), rebuilt when any of them changes.
function(pmlib_embed_files target)
  cmake_parse_arguments(EMBED "" "OUTPUT;HEADER;NAMESPACE;TYPE;TABLE;COUNT;COMMENT" "FILES" ${ARGN})
  set(depends "")
  foreach(input IN LISTS EMBED_FILES)
    string(FIND "${input}" "=" eq)
    math(EXPR path_start "${eq} + 1")
    string(SUBSTRING "${input}" ${path_start} -1 path)
    list(APPEND depends "${path}")
  endforeach()
  string(REPLACE ";" "|" inputs "${EMBED_FILES}")
  set(script ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake)
  add_custom_command(OUTPUT ${EMBED_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${EMBED_OUTPUT} -DINPUTS=${inputs} -DHEADER=${EMBED_HEADER}
            -DNAMESPACE=${EMBED_NAMESPACE} -DTYPE=${EMBED_TYPE} -DTABLE=${EMBED_TABLE}
            -DCOUNT=${EMBED_COUNT} -P ${script}
    DEPENDS ${depends} ${script}
    COMMENT "${EMBED_COMMENT}" VERBATIM)
  target_sources(${target} PRIVATE ${EMBED_OUTPUT})
endfunction()
