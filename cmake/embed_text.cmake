# Compiles a text file of the repository into the program as a constant, so the
# file and the constant can never differ.
#
# Included from a CMakeLists.txt it defines
#   vantrel_embed_text(<target> INPUT <file> NAME <constant> NAMESPACE <ns> HEADER <header>)
# which adds a generated .cpp defining `const std::string_view <ns>::<constant>`
# (declared by the caller in <header>) to <target>, regenerated whenever the file changes.
#
# Run as a script (cmake -P) with INPUT, OUTPUT, NAME, NAMESPACE and HEADER it
# writes that .cpp. The bytes become character literals, which keeps any byte
# exact and avoids the length limits some compilers put on string literals.

if(CMAKE_SCRIPT_MODE_FILE)
    foreach(variable INPUT OUTPUT NAME NAMESPACE HEADER)
        if(NOT DEFINED ${variable})
            message(FATAL_ERROR "embed_text.cmake needs -D${variable}=...")
        endif()
    endforeach()
    file(READ "${INPUT}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR byte_count "${hex_length} / 2")
    set(body "")
    set(array_size 1)
    if(byte_count GREATER 0)
        set(array_size ${byte_count})
        # Sixteen bytes (32 hex digits) a line. Whole-text replacements, not a
        # loop over slices, keep a bundle of a few hundred kilobytes quick.
        string(REPEAT "[0-9a-f]" 32 line_pattern)
        string(REGEX REPLACE "(${line_pattern})" "\\1\n" body "${hex}")
        string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1', " body "${body}")
        string(REGEX REPLACE " \n" "\n    " body "${body}")
        string(STRIP "${body}" body)
        set(body "    ${body}\n")
    endif()
    get_filename_component(source_name "${INPUT}" NAME)
    file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from ${source_name}; edit that file, not this one.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {
constexpr char ${NAME}_BYTES[${array_size}] = {
${body}};
}  // namespace

const std::string_view ${NAME}{${NAME}_BYTES, ${byte_count}};

}  // namespace ${NAMESPACE}
")
    # Only a changed text touches the output, so unchanged builds stay quiet.
    file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
    file(REMOVE "${OUTPUT}.tmp")
    return()
endif()

function(vantrel_embed_text target)
    cmake_parse_arguments(ARG "" "INPUT;NAME;NAMESPACE;HEADER" "" ${ARGN})
    # This very file, run as a script; known wherever the function is called from.
    set(script "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${ARG_NAME}.cpp")
    add_custom_command(
        OUTPUT "${output}"
        COMMAND "${CMAKE_COMMAND}" "-DINPUT=${ARG_INPUT}" "-DOUTPUT=${output}" "-DNAME=${ARG_NAME}"
                "-DNAMESPACE=${ARG_NAMESPACE}" "-DHEADER=${ARG_HEADER}" -P "${script}"
        DEPENDS "${ARG_INPUT}" "${script}"
        COMMENT "Embedding ${ARG_INPUT} as ${ARG_NAME}"
        VERBATIM)
    target_sources(${target} PRIVATE "${output}")
endfunction()
