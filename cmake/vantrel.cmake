# Project-wide compile settings: every target of ours goes through vantrel_target().

set(VANTREL_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wshadow -Wnon-virtual-dtor
    -Wcast-align -Wunused -Woverloaded-virtual -Wimplicit-fallthrough)
# GCC 12 reports -Wrestrict inside libstdc++'s own std::string concatenation
# (operator+ of a literal and a string) once it inlines it at -O2 and above: a
# known false positive about code paths that cannot run. For GCC 12 only, that
# one warning stays a warning instead of an error, so every build type builds;
# every other warning still fails the build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND VANTREL_WARNINGS -Wno-error=restrict)
endif()

if(VANTREL_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    # The program shares the process with WebKit's libraries, which are built
    # without RTTI and call inline members of the standard library (the shared
    # pointer's release among them). Exported from our executable, our
    # instrumented copies would take those calls and fail the type check on
    # WebKit's own objects, ending the program; kept hidden, WebKit keeps its own.
    add_compile_options(-fvisibility-inlines-hidden)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

if(VANTREL_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

if(VANTREL_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

function(vantrel_target target)
    target_compile_options(${target} PRIVATE ${VANTREL_WARNINGS})
    target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()

# The platform suffix of implementation files built on this system; files of
# another platform (name_windows.cpp beside name_linux.cpp) are left out.
if(WIN32)
    set(VANTREL_OTHER_PLATFORM_SOURCES "_linux\\.cpp$")
else()
    set(VANTREL_OTHER_PLATFORM_SOURCES "_windows\\.cpp$")
endif()

# A library of one src/ folder: every .cpp in the folder itself (not below it).
# FILES names the files of the current folder that make a library of part of
# it. EXCLUDE names files of the current folder left out (a program's entry
# point beside it, or the files another library of the folder is made of).
function(vantrel_library target)
    cmake_parse_arguments(ARG "" "" "DEPS;FILES;EXCLUDE" ${ARGN})
    set(sources "")
    if(ARG_FILES)
        list(TRANSFORM ARG_FILES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/" OUTPUT_VARIABLE sources)
    else()
        file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    endif()
    list(FILTER sources EXCLUDE REGEX "${VANTREL_OTHER_PLATFORM_SOURCES}")
    foreach(excluded IN LISTS ARG_EXCLUDE)
        list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${excluded}")
    endforeach()
    if(NOT sources)
        # A folder whose sources are still to come builds as nothing.
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}/src")
        target_link_libraries(${target} INTERFACE ${ARG_DEPS})
        return()
    endif()
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    vantrel_target(${target})
endfunction()

# A GoogleTest executable of one tests/ folder: every .cpp in the folder itself.
# With KEYRING every test runs against a private credential store of its own
# (tests/keyring/with_private_keyring.sh), and the tests of the suite
# UnreachableSecretService run instead twice, with a bus but no provider and
# with no bus at all. THREADS marks the suites of code that runs threads: the
# thread-sanitizer build compiles and runs those alone.
function(vantrel_test target)
    cmake_parse_arguments(ARG "KEYRING;THREADS" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    if(NOT sources)
        return()
    endif()
    # The thread-sanitizer build defines every suite, so folders may still add
    # to it, but builds and runs only those marked THREADS.
    set(left_out "")
    if(VANTREL_TSAN AND NOT ARG_THREADS)
        set(left_out EXCLUDE_FROM_ALL)
    endif()
    add_executable(${target} ${left_out} ${sources})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    # GoogleTest and the JSON library are most of a test file's compile time:
    # compiling a folder's test files together parses them once per batch,
    # which keeps the test command inside its time on a two-core machine.
    # Helpers in anonymous namespaces therefore need names unique per folder.
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # Helpers shared by several test folders live in tests/support; the
    # public conformance suites the parsers are checked against, in
    # tests/conformance (tests read nothing outside the checkout). The
    # application's version is the project's, set once in CMakeLists.txt.
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
    target_compile_definitions(${target} PRIVATE
        VANTREL_CONFORMANCE_DIR="${PROJECT_SOURCE_DIR}/tests/conformance"
        VANTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        VANTREL_PROJECT_VERSION="${PROJECT_VERSION}")
    vantrel_target(${target})
    if(left_out)
        return()
    endif()
    # No test may reach the real home folder: every test process sees a home
    # and a data folder inside the build folder (tests that resolve state
    # folders point both at their own temporary folder as well). The keyring
    # wrapper gives each test a throwaway home of its own.
    set(test_home "${CMAKE_BINARY_DIR}/test-home")
    if(NOT ARG_KEYRING)
        gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600
            ENVIRONMENT "HOME=${test_home};XDG_DATA_HOME=${test_home}/.local/share")
        return()
    endif()
    set(wrapper bash "${PROJECT_SOURCE_DIR}/tests/keyring/with_private_keyring.sh")
    # The emulator wraps each discovered test; discovery itself passes straight through.
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${wrapper}")
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "-UnreachableSecretService.*"
        PROPERTIES TIMEOUT 600 LABELS keyring)
    foreach(mode bus-only no-bus)
        add_test(NAME ${target}.${mode}
            COMMAND ${wrapper} --${mode} $<TARGET_FILE:${target}> --gtest_filter=UnreachableSecretService.*)
        set_tests_properties(${target}.${mode} PROPERTIES TIMEOUT 600 LABELS keyring)
    endforeach()
endfunction()

# A libFuzzer target: tests/fuzz/<name>.cpp, run by ctest of the fuzz build for a
# fixed number of runs.
function(vantrel_fuzz target)
    cmake_parse_arguments(ARG "" "RUNS" "DEPS" ${ARGN})
    if(NOT ARG_RUNS)
        set(ARG_RUNS 20000)
    endif()
    add_executable(${target} ${target}.cpp)
    target_link_libraries(${target} PRIVATE ${ARG_DEPS})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    vantrel_target(${target})
    # An input taking seconds is a fault: every target is linear in its input.
    add_test(NAME ${target} COMMAND ${target} -runs=${ARG_RUNS} -max_len=65536 -seed=1 -timeout=30)
    set_tests_properties(${target} PROPERTIES TIMEOUT 600)
endfunction()

# The library stack, held when the build is configured: target may link only
# the targets named after ONLY (nothing at all when none is named), directly or
# through its interface. Called at the end of the top-level CMakeLists.txt, once
# every folder has added its links, so that a link added anywhere is seen.
function(vantrel_check_links target)
    cmake_parse_arguments(ARG "" "" "ONLY" ${ARGN})
    set(links "")
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(value ${target} ${property})
        if(value)
            list(APPEND links ${value})
        endif()
    endforeach()
    # A static library's private links reach its users as $<LINK_ONLY:name>;
    # links added from another folder come between ::@ markers of that folder.
    list(TRANSFORM links REPLACE "^\\$<LINK_ONLY:(.+)>$" "\\1")
    list(FILTER links EXCLUDE REGEX "^::@")
    list(REMOVE_DUPLICATES links)
    if(ARG_ONLY)
        list(REMOVE_ITEM links ${ARG_ONLY})
    endif()
    if(links)
        if(ARG_ONLY)
            list(JOIN ARG_ONLY ", " allowed)
            set(allowed "only ${allowed}")
        else()
            set(allowed "nothing")
        endif()
        list(JOIN links ", " forbidden)
        message(FATAL_ERROR "${target} may link ${allowed}, but it links ${forbidden}. The base, the "
                            "parsers, the world page rules and the gateway's rules stay free of the network, "
                            "the credential store and the window (the library stack, README \"For "
                            "contributors\").")
    endif()
endfunction()

# The same stack in the sources: every quoted include of the files in
# src/FOLDER (below it too) must name a header of a folder after ONLY (a
# folder of src/, or one below it such as gateway/rules), so a parser cannot
# reach a header of a layer above it even where no link shows it (a
# header-only helper, an inline function). A folder named admits none below
# it: platform leaves out the window's platform/shell.
function(vantrel_check_includes folder)
    cmake_parse_arguments(ARG "" "" "ONLY" ${ARGN})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp"
         "${PROJECT_SOURCE_DIR}/src/${folder}/*.hpp")
    foreach(file IN LISTS files)
        file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
            get_filename_component(header_folder "${header}" DIRECTORY)
            if(NOT header_folder IN_LIST ARG_ONLY)
                file(RELATIVE_PATH shown "${PROJECT_SOURCE_DIR}" "${file}")
                list(JOIN ARG_ONLY ", " allowed)
                message(FATAL_ERROR "${shown} includes \"${header}\", but src/${folder} may include only "
                                    "headers of ${allowed} (the library stack, README \"For contributors\").")
            endif()
        endforeach()
    endforeach()
endfunction()
