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

# How the installed commands are linked. They are run in loops over model
# stores, so their start-up is their speed, and loading the shared C++ runtime
# is most of it.
#   FULL     everything static, the C library included: no shared object is
#            loaded at all (the default). Position-independent, so that the
#            program's own addresses stay randomised for a tool that reads
#            untrusted files; relocating itself costs it about 1 % of a run;
#   RUNTIME  only the C++ runtime and libgcc static, the C library shared;
#   OFF      all shared, as the sanitizers need (their run-times do not link
#            statically), and the default when the flags ask for a sanitizer.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize" OR CMAKE_EXE_LINKER_FLAGS MATCHES "-fsanitize")
  set(tolva_default_static_linking OFF)
else()
  set(tolva_default_static_linking FULL)
endif()
set(TOLVA_STATIC_LINKING "${tolva_default_static_linking}" CACHE STRING
  "How the installed commands are linked: FULL, RUNTIME (C++ runtime and libgcc only) or OFF")
set_property(CACHE TOLVA_STATIC_LINKING PROPERTY STRINGS FULL RUNTIME OFF)
if(NOT TOLVA_STATIC_LINKING MATCHES "^(FULL|RUNTIME|OFF)$")
  message(FATAL_ERROR "TOLVA_STATIC_LINKING is '${TOLVA_STATIC_LINKING}'; expected FULL, RUNTIME or OFF")
endif()
if(NOT TOLVA_STATIC_LINKING STREQUAL "OFF" AND tolva_default_static_linking STREQUAL "OFF")
  message(FATAL_ERROR "the sanitizers do not link statically: configure with -DTOLVA_STATIC_LINKING=OFF")
endif()

# tolva_static_executable(target): links an installed command as
# TOLVA_STATIC_LINKING says. Test programs stay shared.
function(tolva_static_executable target)
  if(TOLVA_STATIC_LINKING STREQUAL "FULL")
    target_link_options(${target} PRIVATE -static-pie)
  elseif(TOLVA_STATIC_LINKING STREQUAL "RUNTIME")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
