// The `tazo` command line: the headless player and the project's tools.
#include "app/command_registry.hpp"
#include "platform/engine/engine.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string_view>

namespace tazo::app {
std::vector<CommandEntry>& command_registry() {
  static std::vector<CommandEntry> entries;
  return entries;
}
}  // namespace tazo::app

namespace {

// The command that argv names, when it is a program of its own: its file beside this one is
// started with the same arguments (argv[0] included, so its messages name `tazo`). Returns
// only when that program cannot be started.
int RunProgramCommand(const tazo::app::CommandEntry& command, char** argv) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string path = (ec ? std::filesystem::path() : self.parent_path() / command.program).string();
  if (!path.empty()) ::execv(path.c_str(), argv);
  const int err = ec ? ec.value() : errno;
  std::cerr << argv[0] << ": the " << command.name << " command is the program " << command.program
            << " beside this one, which cannot be started" << (path.empty() ? "" : " (" + path + ")") << ": "
            << std::strerror(err) << "\n";
  return 1;
}

const tazo::app::CommandEntry* ProgramCommandOf(int argc, char** argv) {
  // Root options take no values, so the first word that is not an option is the command.
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word.starts_with('-')) continue;
    for (const auto& e : tazo::app::command_registry()) {
      if (!e.program.empty() && e.name == word) return &e;
    }
    return nullptr;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto* command = ProgramCommandOf(argc, argv)) return RunProgramCommand(*command, argv);

  CLI::App root{"tazo: the medallion collection companion app, headless, with its tools"};
  root.require_subcommand(1);
  root.set_version_flag("--version", "tazo " + engine::build_version());
  int exit_code = 0;
  auto& entries = tazo::app::command_registry();
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (auto& e : entries) e.setup(root, exit_code);
  try {
    root.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return root.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return root.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return root.exit(e);
  } catch (const CLI::ParseError& e) {
    root.exit(e);
    return 2;  // usage errors always exit 2, whatever CLI11's own code is
  }
  return exit_code;
}
