#pragma once
// Mono's BinaryFormatter as a test peer: compiles the C# fixture with mcs (once per source
// version, shared by all test processes) and runs it.
#include <string>
#include <vector>

namespace tazo::testing {

class MonoFixture {
 public:
  // Builds on first use. Throws std::runtime_error with mcs's output when the build fails.
  static const MonoFixture& Get();

  // Runs `mono Fixture.exe args...`; returns the exit status, with stdout and stderr in `output`.
  int run(const std::vector<std::string>& args, std::string* output = nullptr) const;
  const std::string& dir() const { return dir_; }

 private:
  explicit MonoFixture(std::string dir) : dir_(std::move(dir)) {}
  std::string dir_;
};

// Runs a shell command line; returns its exit status and its combined output.
int RunCommand(const std::string& command, std::string* output);
std::string ShellQuote(const std::string& s);

}  // namespace tazo::testing
