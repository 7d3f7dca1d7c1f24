# Shared build helpers.

# tazo_warnings(target): the project's warning set; errors when TAZO_WERROR is on.
function(tazo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
  if(TAZO_WERROR AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Werror)
  elseif(TAZO_WERROR)
    # g++ 12's flow warnings fire on libstdc++'s own string code depending on inlining (they
    # come and go with optimisation level and precompiled headers); they stay warnings.
    target_compile_options(${target} PRIVATE -Werror -Wno-error=array-bounds -Wno-error=stringop-overflow
                                             -Wno-error=stringop-overread -Wno-error=restrict)
    # Sanitizer instrumentation makes maybe-uninitialized fire on libstdc++'s std::regex.
    if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
      target_compile_options(${target} PRIVATE -Wno-error=maybe-uninitialized)
    endif()
  endif()
endfunction()

# tazo_precompile(target LIBRARY|TEST): precompiled standard, JSON and test headers, which most
# translation units include; they dominate the build time on small machines. Every library
# reuses one header compiled once, and every test binary another: a compiled header is over
# 100 MB, and one per target filled the disk of a build machine.
option(TAZO_PCH "Precompiled headers" ON)
function(tazo_pch_host kind)
  set(host tazo_pch_${kind})
  if(TARGET ${host})
    return()
  endif()
  set(src ${PROJECT_BINARY_DIR}/pch/${kind}.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "// Carries the shared precompiled header.\n")
  add_library(${host} STATIC ${src})
  set(headers <string> <vector> <memory> <functional> <map> <optional> <stdexcept> <algorithm>
              <nlohmann/json.hpp>)
  target_link_libraries(${host} PRIVATE nlohmann_json::nlohmann_json)
  if(kind STREQUAL "test")
    list(APPEND headers <gtest/gtest.h>)
    target_link_libraries(${host} PRIVATE GTest::gtest GTest::gmock)
  endif()
  target_precompile_headers(${host} PRIVATE ${headers})
  tazo_warnings(${host})
endfunction()

function(tazo_precompile target kind)
  if(NOT TAZO_PCH)
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  list(LENGTH srcs n)
  if(n LESS 2)
    return()  # a header compiled for one file saves nothing
  endif()
  string(TOLOWER ${kind} k)
  tazo_pch_host(${k})
  target_precompile_headers(${target} REUSE_FROM tazo_pch_${k})
  # A file built with other flags (say -mpopcnt) just compiles without the header.
  target_compile_options(${target} PRIVATE -Wno-error=invalid-pch)
endfunction()

# tazo_library(name ALIAS ns::name SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# One static library per module, named after its path (platform/engine: tazo_platform_engine);
# headers are included as "folder/header.hpp" from the root. Every library names what it links.
function(tazo_library name)
  cmake_parse_arguments(ARG "" "ALIAS" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  tazo_warnings(${name})
  tazo_precompile(${name} LIBRARY)
  if(ARG_ALIAS)
    add_library(${ARG_ALIAS} ALIAS ${name})
  endif()
endfunction()

# tazo_test(name SOURCES ... DEPS ...): a GoogleTest binary registered with ctest.
# Cases are discovered after the build; a module's cases run in one process each.
function(tazo_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE TAZO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             TAZO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  tazo_warnings(${name})
  tazo_precompile(${name} TEST)
  if(CMAKE_CROSSCOMPILING)
    # Under an emulator each process start is costly: run a module's binary once, whole.
    add_test(NAME ${name} COMMAND ${name})
    if(ARG_PROPERTIES)
      set_tests_properties(${name} PROPERTIES ${ARG_PROPERTIES})
    endif()
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
                         PROPERTIES ${ARG_PROPERTIES})
  endif()
endfunction()
