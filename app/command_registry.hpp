#pragma once
// Subcommands of the `tazo` program register themselves here. Each lives in its own file
// under app/commands/, which is compiled straight into the executable so that the static
// registrar is never dropped by the linker.
#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tazo::app {

// Adds a subcommand to `root`. The callback it installs sets `exit_code`.
using CommandSetup = std::function<void(CLI::App& root, int& exit_code)>;

struct CommandEntry {
  std::string name;  // sort key, so that --help lists commands in a stable order
  CommandSetup setup;
  std::string program;  // set for a command that is a program of its own beside `tazo`
};

std::vector<CommandEntry>& command_registry();

struct CommandRegistrar {
  CommandRegistrar(std::string name, CommandSetup setup, std::string program = {}) {
    command_registry().push_back({std::move(name), std::move(setup), std::move(program)});
  }
};

}  // namespace tazo::app

#define TAZO_CONCAT_INNER(a, b) a##b
#define TAZO_CONCAT(a, b) TAZO_CONCAT_INNER(a, b)
// TAZO_COMMAND("name", [](CLI::App& root, int& exit_code) { ... });
#define TAZO_COMMAND(name, ...) \
  static ::tazo::app::CommandRegistrar TAZO_CONCAT(tazo_command_, __LINE__) { name, __VA_ARGS__ }
// TAZO_PROGRAM_COMMAND(command, setup): a ProgramCommand (program_commands.hpp), which main()
// starts in place of this program; `setup` only lists it.
#define TAZO_PROGRAM_COMMAND(command, ...)                                    \
  static ::tazo::app::CommandRegistrar TAZO_CONCAT(tazo_command_, __LINE__) { \
    (command).name, __VA_ARGS__, (command).program                            \
  }
