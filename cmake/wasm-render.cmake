# The browser build's files and tests for what draws (included by platform/render).

# The UI font that the renderer reads by default (DejaVu Sans Bold; the regular face is not
# drawn, and would add 380 KB gzipped), at its own path in the page's virtual file system:
# tazo_wasm_pack(my_page FILES ${TAZO_WASM_UI_FONTS}) makes text show.
set(TAZO_WASM_UI_FONTS
    /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf@/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
    CACHE INTERNAL "")

# tazo_wasm_pack(target [EMBED] FILES source[@path] ...): files (or folders) of the build
# machine packed into the page's virtual file system at `path` (by default their own path).
# They go into target.data beside target.js, which the page fetches before main() starts;
# EMBED puts them into the program itself instead (small files only). The program stops
# reading real files (the tests under node do): in the browser there are none.
function(tazo_wasm_pack target)
  cmake_parse_arguments(ARG "EMBED" "" "FILES" ${ARGN})
  set(how --preload-file)
  if(ARG_EMBED)
    set(how --embed-file)
  endif()
  target_link_options(${target} PRIVATE -sNODERAWFS=0 -sFORCE_FILESYSTEM=1)
  foreach(f IN LISTS ARG_FILES)
    string(REGEX REPLACE "@.*$" "" source "${f}")
    if(NOT EXISTS "${source}")
      message(FATAL_ERROR "tazo_wasm_pack(${target}): no file ${source}")
    endif()
    target_link_options(${target} PRIVATE "SHELL:${how} ${f}")
    if(NOT IS_DIRECTORY "${source}")
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${source}")
    endif()
  endforeach()
endfunction()

# tazo_browser_test(name SOURCES ... DEPS ... [FILES source[@path] ...] [ARGS ...]): a
# GoogleTest program run in headless Chromium by tests/browser/run-wasm-test.mjs (its page
# gives it a canvas and WebGL 2), registered with ctest under the label `browser`. FILES are
# packed as tazo_wasm_pack does; ARGS go to the program.
function(tazo_browser_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;FILES;ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE TAZO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             TAZO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # A page, not node; and a file system of its own even when nothing is packed.
  target_link_options(${name} PRIVATE -sENVIRONMENT=web,worker)
  tazo_wasm_pack(${name} FILES ${ARG_FILES})
  tazo_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  find_program(TAZO_NODE node REQUIRED)
  add_test(NAME ${name}
           COMMAND ${TAZO_NODE} ${PROJECT_SOURCE_DIR}/tests/browser/run-wasm-test.mjs
                   --timeout ${ARG_TIMEOUT} $<TARGET_FILE:${name}> ${ARG_ARGS})
  # The page's own bound first, with its message; ctest's is the backstop.
  math(EXPR backstop "${ARG_TIMEOUT} + 30")
  set_tests_properties(${name} PROPERTIES LABELS browser TIMEOUT ${backstop})
endfunction()
