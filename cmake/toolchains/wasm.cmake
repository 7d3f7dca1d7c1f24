# The browser build: emscripten from Debian (3.1.6, libc++ 13), with small shims for what that
# libc++ lacks (cmake/wasm/include), threads, tail calls (a task hands control straight to the
# task it awaits or that awaits it), and node to run the test binaries.
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
set(TAZO_WASM_SHIMS ${CMAKE_CURRENT_LIST_DIR}/../wasm/include)
set(CMAKE_CXX_FLAGS_INIT "-fexceptions -pthread -mtail-call -isystem ${TAZO_WASM_SHIMS} -Wno-deprecated-experimental-coroutine")
# Tests read and write real files (NODERAWFS) and start workers from a pool.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-fexceptions -pthread -sALLOW_MEMORY_GROWTH=1 -sPTHREAD_POOL_SIZE=8 -sNODERAWFS=1 -sEXIT_RUNTIME=1 -sTOTAL_STACK=1048576 -Wno-pthreads-mem-growth")
# Debian 12's node (18) runs tail calls behind a flag; later ones take the flag and ignore it.
set(CMAKE_CROSSCOMPILING_EMULATOR node;--experimental-wasm-return_call;--no-experimental-fetch)
