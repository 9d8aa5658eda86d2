#Fails unless every dynamic symbol that LIBRARY defines begins with PREFIX.
#Usage : cmake - DNM = nm - DLIBRARY = lib.so - DPREFIX = pmlib_playlist_ - P check_exports.cmake
execute_process(COMMAND ${NM} - D-- defined -
                only ${
                    LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE status) if (NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}") endif() string(REPLACE
                                                                  "\n"
                                                                  ";" lines "${symbols}")
        set(found 0) set(foreign "") foreach (line IN LISTS lines)
#"address type name", possibly with a version suffix after "@".
            if (line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)") set(name "${CMAKE_MATCH_1}")
                string(FIND
                       "${name}"
                       "${PREFIX}" at) if (at EQUAL 0) math(EXPR found "${found} + 1") else()
                    list(APPEND foreign "${name}") endif() endif() endforeach() if (foreign)
                        message(FATAL_ERROR
                                "${LIBRARY} exports symbols outside ${PREFIX}*: ${foreign}")
                            endif() if (found EQUAL 0)
                                message(FATAL_ERROR "${LIBRARY} exports no ${PREFIX}* symbol")
                                    endif() message(STATUS "${found} exported ${PREFIX}* symbols")
