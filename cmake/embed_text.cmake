# Compiles a text file of the repository into the program as a constant, so the
# file and the constant can never differ.
#
# Included from a CMakeLists.txt it defines
#   vantrel_embed_text(<target> INPUT <file> NAME <constant> NAMESPACE <ns> HEADER <header>
#                      [HASH_SOURCE_NAME <constant>])
# which adds a generated .cpp defining `const std::string_view <ns>::<constant>`
# (declared by the caller in <header>) to <target>, regenerated whenever the file changes.
# With HASH_SOURCE_NAME the .cpp also defines that constant as "sha256-" followed
# by the base64 SHA-256 of the same bytes: the hash source by which a content
# security policy admits the text as an inline script, so the two never drift apart.
#
# Run as a script (cmake -P) with INPUT, OUTPUT, NAME, NAMESPACE and HEADER (and
# optionally HASH_SOURCE_NAME) it writes that .cpp. The bytes become character
# literals, which keeps any byte exact and avoids the length limits some
# compilers put on string literals.

# Base64 (RFC 4648, with padding) of the bytes written as lowercase hex digits.
function(vantrel_base64_of_hex hex out_var)
    set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
    string(LENGTH "${hex}" hex_length)
    set(encoded "")
    set(offset 0)
    while(offset LESS hex_length)
        # One group of up to three bytes, zero-filled on the right to 24 bits.
        string(SUBSTRING "${hex}" ${offset} 6 group)
        string(LENGTH "${group}" group_length)
        math(EXPR group_bytes "${group_length} / 2")
        set(padded "${group}000000")
        string(SUBSTRING "${padded}" 0 6 padded)
        math(EXPR bits "0x${padded}")
        math(EXPR sextet_count "${group_bytes} + 1")
        foreach(shift 18 12 6 0)
            if(sextet_count GREATER 0)
                math(EXPR index "(${bits} >> ${shift}) & 63")
                string(SUBSTRING "${alphabet}" ${index} 1 digit)
                string(APPEND encoded "${digit}")
                math(EXPR sextet_count "${sextet_count} - 1")
            else()
                string(APPEND encoded "=")
            endif()
        endforeach()
        math(EXPR offset "${offset} + 6")
    endwhile()
    set(${out_var} "${encoded}" PARENT_SCOPE)
endfunction()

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
    set(hash_source "")
    if(HASH_SOURCE_NAME)
        # Hashed from the same bytes that were just embedded.
        file(SHA256 "${INPUT}" digest_hex)
        vantrel_base64_of_hex("${digest_hex}" digest_base64)
        set(hash_source "
const std::string_view ${HASH_SOURCE_NAME}{\"sha256-${digest_base64}\"};
")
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
${hash_source}
}  // namespace ${NAMESPACE}
")
    # Only a changed text touches the output, so unchanged builds stay quiet.
    file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
    file(REMOVE "${OUTPUT}.tmp")
    return()
endif()

function(vantrel_embed_text target)
    cmake_parse_arguments(ARG "" "INPUT;NAME;NAMESPACE;HEADER;HASH_SOURCE_NAME" "" ${ARGN})
    # This very file, run as a script; known wherever the function is called from.
    set(script "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${ARG_NAME}.cpp")
    set(hash_argument "")
    if(ARG_HASH_SOURCE_NAME)
        set(hash_argument "-DHASH_SOURCE_NAME=${ARG_HASH_SOURCE_NAME}")
    endif()
    add_custom_command(
        OUTPUT "${output}"
        COMMAND "${CMAKE_COMMAND}" "-DINPUT=${ARG_INPUT}" "-DOUTPUT=${output}" "-DNAME=${ARG_NAME}"
                "-DNAMESPACE=${ARG_NAMESPACE}" "-DHEADER=${ARG_HEADER}" ${hash_argument}
                -P "${script}"
        DEPENDS "${ARG_INPUT}" "${script}"
        COMMENT "Embedding ${ARG_INPUT} as ${ARG_NAME}"
        VERBATIM)
    target_sources(${target} PRIVATE "${output}")
endfunction()
