# tolva_add_tests(NAME name SOURCES a.cpp b.cpp LIBS lib...)
# One GoogleTest executable per component; each test case becomes a CTest test.
function(tolva_add_tests)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT TOLVA_BUILD_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TOLVA_SOURCE_DIR=${PROJECT_SOURCE_DIR};TOLVA_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
