# zantrel_add_test_suite(NAME <exe> SOURCES_GLOB <dir> LIBS <targets...>)
# One GoogleTest executable per folder; every test case becomes its own CTest test,
# so `ctest -j` runs them side by side.
function(zantrel_add_test_suite)
  cmake_parse_arguments(ARG "" "NAME;DIR;TIMEOUT" "LIBS;LABELS" ${ARGN})
  file(GLOB_RECURSE suite_sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT suite_sources)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${ARG_NAME} ${suite_sources})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} zantrel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${ARG_NAME} PRIVATE
    ZANTREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZANTREL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
endfunction()
