// The `tazo` command line: the headless player and the project's tools.
#include "app/command_registry.hpp"
#include "platform/ar/image_recognition.hpp"
#include "platform/engine/engine.hpp"
#include "platform/vision/image_recognition.hpp"

#include <algorithm>
#include <iostream>

namespace tazo::app {
std::vector<CommandEntry>& command_registry() {
  static std::vector<CommandEntry> entries;
  return entries;
}
}  // namespace tazo::app

int main(int argc, char** argv) {
  // Photos, videos and the machine's cameras reach the AR layer through its recognition seam.
  ar::set_image_recognition(vision::MakeImageRecognition());
  CLI::App root{"tazo: the medallion collection companion app, headless, with its tools"};
  root.require_subcommand(1);
  root.set_version_flag("--version", engine::build_version());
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
