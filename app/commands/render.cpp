// `tazo render`: one named state of the app drawn to a PNG, for documentation and the golden
// pictures of the tests. A state is a session script that leads the app there from launch
// (assets/sessions/states/NAME.tazo), or any session script given by its path.
#include "app/command_registry.hpp"
#include "app/commands/program_commands.hpp"
#include "app/player/player.hpp"
#include "platform/ar/image_recognition.hpp"
#include "platform/vision/image_recognition.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Draws one picture by running a session script in a new temporary data folder and asking the
// player for its final picture. Parsing fills a shared options record, which the callback passes
// on either to list the states or to resolve the name to a script and run it. The exit code is 2
// when the state or output is missing or unresolved, 1 when a listing is empty, and otherwise the
// player's own status.
struct RenderOptions {
  std::string state;
  std::string output;
  int width = 540;
  int compression = 1;
  std::string assets;
  bool list = false;
};

fs::path states_folder(const std::string& assets) {
  return fs::path(assets.empty() ? tazo::player::DefaultAssetsFolder() : assets) / "sessions" / "states";
}

// With the error_code form, a folder that cannot be opened yields no entries instead of throwing,
// so it prints nothing and returns 1, just like a folder without states. Sorting is needed because
// directory order is unspecified.
int list_states(const std::string& assets) {
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(states_folder(assets), ec))
    if (e.path().extension() == ".tazo") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  for (const auto& n : names) std::cout << n << "\n";
  return names.empty() ? 1 : 0;
}

int render(const RenderOptions& r) {
  if (r.list) return list_states(r.assets);
  // Neither operand is marked required at registration, because --list works without them; their
  // presence is checked here instead.
  if (r.state.empty() || r.output.empty()) {
    std::cerr << "tazo render: give a STATE and an OUTPUT.png (tazo render --list names the states)\n";
    return 2;
  }
  std::error_code ec;
  std::string script = r.state;
  // An existing file wins over a state name. Given "home", a file of that name in the working
  // directory is run; otherwise the script is sessions/states/home.tazo under the assets folder.
  if (!fs::is_regular_file(script, ec)) {
    script = (states_folder(r.assets) / (r.state + ".tazo")).string();
    if (!fs::is_regular_file(script, ec)) {
      std::cerr << "tazo render: no state \"" << r.state << "\" (tazo render --list names them) and no such script\n";
      return 2;
    }
  }
  tazo::player::PlayerOptions o;
  // Starting from a new data folder keeps data saved by earlier runs from changing the picture.
  o.fresh = true;
  o.script_path = script;
  o.assets_dir = r.assets;
  o.pictures.final_picture = r.output;
  o.pictures.width = r.width;
  o.pictures.compression = r.compression;
  // A state's script may play photos or a video into the camera, as in `tazo play`.
  ar::set_image_recognition(vision::MakeImageRecognition());
  // The transcript is held in memory and shown only on failure, so a successful run prints just
  // the confirmation line. The empty input stream keeps the run from waiting on the terminal.
  std::ostringstream transcript;
  std::istringstream no_input;
  const int status = tazo::player::RunPlayer(o, transcript, no_input);
  if (status != 0) {
    std::cerr << transcript.str() << "tazo render: no picture of " << r.state << " (the transcript above says why)\n";
    return status;
  }
  std::cout << "tazo render: " << r.state << " -> " << r.output << "\n";
  return 0;
}

}  // namespace

TAZO_COMMAND("render", [](CLI::App& root, int& exit_code) {
  auto* cmd = root.add_subcommand(tazo::app::kRenderCommand.name, tazo::app::kRenderCommand.description);
  auto r = std::make_shared<RenderOptions>();
  cmd->add_option("state", r->state, "A state (see --list) or a session script");
  cmd->add_option("output", r->output, "The PNG to write");
  cmd->add_option("--width", r->width, "Width in pixels (default 540; the height follows the screen)")
      ->check(CLI::Range(64, 2160));
  cmd->add_option("--compression", r->compression, "PNG compression level, 1 (fast, the default) to 9 (small)")
      ->check(CLI::Range(0, 9));
  cmd->add_option("--assets", r->assets, "Packed assets folder (default: the build's)");
  cmd->add_flag("--list", r->list, "Name the states");
  cmd->callback([&exit_code, r] { exit_code = render(*r); });
});
