// A program for checking tests/browser/run-wasm-test.mjs itself: what it does is named by its
// arguments, and ctest checks what the harness made of it (tests/platform/render/CMakeLists.txt).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
  const char* what = argc > 1 ? argv[1] : "";
  if (!std::strcmp(what, "lines")) {
    // Many lines, one from another thread: all of them before the exit status.
    for (int i = 1; i <= 500; ++i) std::printf("line %d\n", i);
    std::thread([] { std::printf("from a thread\n"); }).join();
    std::printf("the end\n");
    return 0;
  }
  if (!std::strcmp(what, "exit")) return argc > 2 ? std::atoi(argv[2]) : 1;
  if (!std::strcmp(what, "abort")) std::abort();
  if (!std::strcmp(what, "hang"))
    for (volatile long i = 0;; i = i + 1) {}
  std::fprintf(stderr, "run_wasm_test_probe: lines | exit N | abort | hang\n");
  return 2;
}
