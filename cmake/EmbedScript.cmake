# Converts the setup script from UTF-8 to GBK and writes its bytes into a C++ source file.
# Run in script mode at build time, so a cross build needs no tool compiled for the host:
#
#   cmake -DICONV=<iconv> -DINPUT=<setup.sql> -DOUTPUT=<file.cpp> -P EmbedScript.cmake
#
# iconv refuses any character GBK cannot hold; the build then fails with its message and no
# source file is written, so a stale one can never be embedded.

foreach(variable ICONV INPUT OUTPUT)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "EmbedScript.cmake: ${variable} is not set")
    endif()
endforeach()

set(gbk_file "${OUTPUT}.gbk")
file(REMOVE "${OUTPUT}" "${gbk_file}")
execute_process(
    COMMAND "${ICONV}" -f UTF-8 -t GBK
    INPUT_FILE "${INPUT}"
    OUTPUT_FILE "${gbk_file}"
    ERROR_VARIABLE iconv_error
    RESULT_VARIABLE iconv_result)
if(NOT iconv_result EQUAL 0)
    file(REMOVE "${gbk_file}")
    message(FATAL_ERROR "${INPUT} cannot be converted to GBK: ${iconv_error}")
endif()

file(READ "${gbk_file}" hex HEX)
file(REMOVE "${gbk_file}")
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# One generated line per script line keeps the file readable in an editor or a debugger.
string(REPLACE "0x0a," "0x0a,\n    " bytes "${bytes}")

file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT} by EmbedScript.cmake; do not edit.
#include \"EmbeddedScript.h\"

namespace qx::detail {

const unsigned char setupScriptGbk[] = {
    ${bytes}
};
const std::size_t setupScriptGbkSize = ${byte_count};

} // namespace qx::detail
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
