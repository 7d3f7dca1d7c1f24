#pragma once
// Runs a command line through the shell and collects what it printed (stdout and stderr).
#include <string>

namespace tazo::testing {

struct ProgramRun {
  int status = -1;  // exit status; -1 when it could not run or was killed
  std::string output;
};

ProgramRun RunProgram(const std::string& command_line);

// `tazo play` of this build on a data folder, with further arguments appended as given.
ProgramRun RunPlayer(const std::string& data_folder, const std::string& arguments);

}  // namespace tazo::testing
