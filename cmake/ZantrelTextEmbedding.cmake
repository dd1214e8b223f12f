# zantrel_embed_file(TARGET <library> FILE <path> SYMBOL <name> NAMESPACE <ns>)
# Adds to TARGET a generated source that defines `const char <ns>::<name>[]` with the
# exact bytes of FILE and `const std::size_t <ns>::<name>Size`. The file is read when
# CMake configures; a change to it makes the next build configure again.
function(zantrel_embed_file)
  cmake_parse_arguments(ARG "" "TARGET;FILE;SYMBOL;NAMESPACE" "" ${ARGN})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_FILE})
  file(READ ${ARG_FILE} bytes HEX)
  string(LENGTH "${bytes}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${ARG_SYMBOL}.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT "// Generated from ${ARG_FILE}; edit that file instead.
#include <cstddef>
namespace ${ARG_NAMESPACE} {
extern const char ${ARG_SYMBOL}[];
extern const std::size_t ${ARG_SYMBOL}Size;
const char ${ARG_SYMBOL}[] = {${bytes}'\\0'};
const std::size_t ${ARG_SYMBOL}Size = ${size};
}
" @ONLY)
  target_sources(${ARG_TARGET} PRIVATE ${out})
endfunction()
