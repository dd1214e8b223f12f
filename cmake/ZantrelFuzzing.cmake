# The fuzz build (ZANTREL_FUZZ): clang, every file instrumented for coverage and
# built with AddressSanitizer and UndefinedBehaviorSanitizer; only the targets
# of fuzz/ link libFuzzer's main.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZANTREL_FUZZ needs clang: configure a build folder of its own with CC=clang CXX=clang++")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                    -fno-sanitize-recover=undefined -O1 -g1)
add_link_options(-fsanitize=address,undefined)

# Before version 17, clang in C++20 defines qpdf's JSON_array destructor (defaulted
# in the class) while JSON is still incomplete, and std::vector<JSON> fails. A copy
# of that header whose destructor has an empty body instead is found first:
# same layout, same behavior.
set(qpdf_json_header ${QPDF_INCLUDEDIR}/qpdf/JSON.hh)
if(EXISTS ${qpdf_json_header})
  file(READ ${qpdf_json_header} json_header)
  string(REPLACE "virtual ~JSON_array() = default;" "virtual ~JSON_array() {}" json_header "${json_header}")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/qpdf-header/qpdf/JSON.hh CONTENT "${json_header}" @ONLY)
  include_directories(BEFORE SYSTEM ${CMAKE_BINARY_DIR}/qpdf-header)
endif()
