/*
 * Runs a shell command through popen, reading its pipe to the end before pclose yields the status;
 * RunPlayer just puts together the command line.
 */
#include "testing/run_program.hpp"

#include <sys/wait.h>
#include <array>
#include <cstdio>

#ifndef TAZO_BINARY_DIR
#define TAZO_BINARY_DIR "."
#endif

namespace tazo::testing {

ProgramRun RunProgram(const std::string& command_line) {
  ProgramRun r;
  FILE* f = ::popen((command_line + " 2>&1").c_str(), "r");
  if (!f) return r;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) r.output.append(buf.data(), n);
  int st = ::pclose(f);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

ProgramRun RunPlayer(const std::string& data_folder, const std::string& arguments) {
  // Only the folder is quoted, so it must not contain a single quote; the shell splits and expands
  // `arguments`.
  return RunProgram(std::string(TAZO_BINARY_DIR) + "/app/tazo play --data '" + data_folder + "' " +
                    arguments);
}

}  // namespace tazo::testing
