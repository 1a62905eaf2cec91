# tolva_add_tests(NAME name SOURCES a.cpp b.cpp LIBS lib...)
# One GoogleTest executable per component; each test case becomes a CTest test.
function(tolva_add_tests)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT TOLVA_BUILD_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  # GCC 12 at -O3 warns that `"text" + std::string(...)`, which the tests
  # write often, may copy overlapping bytes: a known false -Wrestrict of its
  # inlined std::string (GCC bug 105329). Likewise it takes the engaged flag
  # of a defaulted std::optional<std::string> member, in the tables of cases
  # built with designated initializers, for uninitialized (GCC bug 107919).
  # The libraries keep both warnings.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${T_NAME} PRIVATE -Wno-restrict -Wno-maybe-uninitialized)
  endif()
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

# Hot code side by side. A run of either command lasts a few milliseconds, and
# much of that goes into touching code pages for the first time: the functions
# a run executes lie scattered over a megabyte of the C library, the C++
# runtime and the project's own code. A statically linked command is linked by
# lld with the functions that typical runs execute placed together, in the order
# of cmake/hot-functions-COMMAND.txt (bench/hot_functions.sh writes them from
# callgrind runs), and the sections nothing uses dropped. A run then touches
# about 40 % fewer code pages. Without lld the commands are linked as before.
# The linker warns about a listed function that is gone, and the test
# hot_functions_defined fails: the lists are written again, never left stale.
find_program(TOLVA_LLD NAMES ld.lld)
get_filename_component(TOLVA_SOURCE_DIR_FOR_HELPERS "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
if(TOLVA_STATIC_LINKING STREQUAL "FULL" AND TOLVA_LLD)
  set(tolva_hot_code_link ON)
  # Each function in a section of its own, so that the linker can place it.
  add_compile_options(-ffunction-sections -fdata-sections)
else()
  set(tolva_hot_code_link OFF)
endif()

# tolva_static_executable(target): links an installed command as
# TOLVA_STATIC_LINKING says. Test programs stay shared.
function(tolva_static_executable target)
  if(TOLVA_STATIC_LINKING STREQUAL "FULL")
    target_link_options(${target} PRIVATE -static-pie)
    if(tolva_hot_code_link)
      target_link_options(${target} PRIVATE -fuse-ld=lld -Wl,--gc-sections)
      # Only the commands that bench/hot_functions.sh profiles have a list.
      set(hot_functions "${TOLVA_SOURCE_DIR_FOR_HELPERS}/cmake/hot-functions-${target}.txt")
      if(EXISTS "${hot_functions}")
        target_link_options(${target} PRIVATE "-Wl,--symbol-ordering-file=${hot_functions}")
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${hot_functions}")
      endif()
      # The lists name the functions of a Release build (what bench/ measures
      # and the default preset builds); other flags inline and clone others.
      if(EXISTS "${hot_functions}" AND TOLVA_BUILD_TESTS AND CMAKE_BUILD_TYPE STREQUAL "Release")
        add_test(NAME hot_functions_defined_${target}
          COMMAND "${TOLVA_SOURCE_DIR_FOR_HELPERS}/scripts/check-hot-functions" "${hot_functions}" "$<TARGET_FILE:${target}>")
      endif()
    endif()
  elseif(TOLVA_STATIC_LINKING STREQUAL "RUNTIME")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
