# Checks that a packaged seed folder holds exactly the seed files, byte for
# byte as the repository keeps them (the files the seed is compiled from).
# With INSTALL_FROM it first installs that build into the fresh prefix
# INSTALL_PREFIX, and checks the installed program beside the folder.
#
#   cmake -DSEED_SOURCE=<folder> -DSEED_FILES=<a|b|c> -DPACKAGED=<folder>
#         [-DINSTALL_FROM=<build> -DINSTALL_PREFIX=<prefix> -DPROGRAM=<path>] -P packaged_seed_check.cmake

if(INSTALL_FROM)
    file(REMOVE_RECURSE "${INSTALL_PREFIX}")
    execute_process(COMMAND "${CMAKE_COMMAND}" --install "${INSTALL_FROM}" --prefix "${INSTALL_PREFIX}"
                    RESULT_VARIABLE status OUTPUT_QUIET)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "cmake --install ${INSTALL_FROM} failed: ${status}")
    endif()
    if(NOT EXISTS "${PROGRAM}")
        message(FATAL_ERROR "the installed program is not at ${PROGRAM}")
    endif()
endif()

string(REPLACE "|" ";" expected "${SEED_FILES}")
list(SORT expected)
file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${PACKAGED}" "${PACKAGED}/*")
list(SORT found)
if(NOT found STREQUAL expected)
    message(FATAL_ERROR "${PACKAGED} holds [${found}], not the seed files [${expected}]")
endif()
foreach(file IN LISTS expected)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${SEED_SOURCE}/${file}" "${PACKAGED}/${file}"
                    RESULT_VARIABLE differs)
    if(NOT differs EQUAL 0)
        message(FATAL_ERROR "${PACKAGED}/${file} differs from ${SEED_SOURCE}/${file}")
    endif()
endforeach()
