// The commands of `tazo` that are programs of their own (program_commands.hpp): listed in the
// help, started in place of `tazo` when named.
#include "app/commands/program_commands.hpp"

#include "app/command_registry.hpp"

namespace {

void List(const tazo::app::ProgramCommand& c, CLI::App& root) {
  // Never parsed here: main() starts the program before parsing.
  root.add_subcommand(c.name, c.description)->allow_extras()->prefix_command();
}

}  // namespace

TAZO_PROGRAM_COMMAND(tazo::app::kPlayCommand,
                     [](CLI::App& root, int&) { List(tazo::app::kPlayCommand, root); });
TAZO_PROGRAM_COMMAND(tazo::app::kRenderCommand,
                     [](CLI::App& root, int&) { List(tazo::app::kRenderCommand, root); });
TAZO_PROGRAM_COMMAND(tazo::app::kTrackerCommand,
                     [](CLI::App& root, int&) { List(tazo::app::kTrackerCommand, root); });
