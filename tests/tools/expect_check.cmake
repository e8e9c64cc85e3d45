# Invoked by ctest: runs TOOL on PAGES ("|"-separated) and compares the exit
# status and the printed line with EXPECTED_STATUS and EXPECTED_LINE.
string(REPLACE "|" ";" pages "${PAGES}")
execute_process(COMMAND "${TOOL}" ${pages}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status STREQUAL EXPECTED_STATUS)
    message(FATAL_ERROR "exit status ${status}, expected ${EXPECTED_STATUS}; output: ${output}${errors}")
endif()
if(EXPECTED_LINE STREQUAL "")
    if(NOT output STREQUAL "" OR errors STREQUAL "")
        message(FATAL_ERROR "expected only a sentence on stderr; got stdout '${output}', stderr '${errors}'")
    endif()
elseif(NOT output STREQUAL "${EXPECTED_LINE}\n")
    message(FATAL_ERROR "printed '${output}', expected '${EXPECTED_LINE}'")
endif()
