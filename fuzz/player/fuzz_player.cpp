// Session scripts through the whole headless player: whatever a script says, the player ends it
// with an exit status, never a crash or a hang. One game server and one data folder serve
// every input; each input's session may run 20 s of app time and reads no files.
#include "app/player/player.hpp"
#include "platform/engine/log.hpp"
#include "server/server.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace {

struct Fixture {
  tazo::player::PlayerOptions options;
  std::unique_ptr<tazo::server::Server> server;

  Fixture() {
    engine::set_console_log(false);
    std::string folder = (std::filesystem::temp_directory_path() / "tazo-fuzz-player-XXXXXX").string();
    if (!::mkdtemp(folder.data())) std::abort();
    options.data_dir = folder;
    options.max_app_seconds = 20;
    options.play_files = false;
    std::ostringstream init;
    if (tazo::player::InitDataFolder(options, init) != 0) std::abort();
    tazo::server::Config cfg;
    cfg.port = 0;
    cfg.database_path = folder + "/server.db";
    cfg.public_key_files = {folder + "/gamesvc/public-key.pem"};
    cfg.log_level = "off";
    server = std::make_unique<tazo::server::Server>(cfg);
    server->start();
    options.server_url = server->url();
    options.script_path = "fuzz.tazo";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  std::ostringstream out;
  std::istringstream in;
  const int status = tazo::player::RunPlayerScript(
      fixture.options, std::string_view(reinterpret_cast<const char*>(data), size), out, in);
  if (status < 0 || status > 2) std::abort();
  return 0;
}
