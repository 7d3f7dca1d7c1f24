// tazo-server: the reference game server. See server/README.md.
#include "server/options.hpp"
#include "server/server.hpp"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace {

// An installed server finds its content pack in the data folder beside its program.
std::string InstalledContentPack() {
  // The error_code overloads turn a failed lookup into an empty result; main calls this outside
  // its try blocks, where a thrown filesystem error would end the program.
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // TAZO_BIN_TO_DATA is taken relative to the program's folder: were it ../share,
  // /usr/bin/tazo-server would lead to /usr/share/tazo-server/pack.json.
  auto pack = (exe.parent_path() / TAZO_BIN_TO_DATA / "tazo-server" / "pack.json").lexically_normal();
  return std::filesystem::exists(pack, ec) ? pack.string() : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  tazo::server::Config config;
  tazo::server::OptionValues values;
  CLI::App app{"tazo-server: the game server of the tazo app (one form-post endpoint at \"/\")"};
  app.set_version_flag("--version", std::string("tazo-server ") + TAZO_SERVER_VERSION);
  tazo::server::AddServerOptions(app, config, values);
  std::string email;
  auto* add = app.add_subcommand("add-player", "Register a login key for EMAIL and print it (once)");
  add->add_option("EMAIL", email, "The player's e-mail address")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version requests also arrive here as exceptions and end with 0; a usage error ends
    // with 2, distinct from the 1 for failures below.
    return app.exit(e) == 0 ? 0 : 2;
  }
  tazo::server::ApplyOptions(config, values);
  // The installed pack is tried only if neither the settings nor the environment name one; if it
  // is absent too, content_path stays empty.
  if (config.content_path.empty() && std::getenv("TAZO_CONTENT_PACK") == nullptr) {
    config.content_path = InstalledContentPack();
  }

  try {
    if (add->parsed()) {
      std::cout << tazo::server::AddPlayer(config, email) << "\n";
      return 0;
    }
    // Block the stop signals before any thread starts, so that only sigwait sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writing to a connection the peer has closed then fails with an error instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    tazo::server::Server server(config);
    server.start();
    int sig = 0;
    // Blocks the main thread until a stop signal arrives, so stop runs as ordinary code and not
    // inside a signal handler.
    sigwait(&stop_signals, &sig);
    server.stop();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tazo-server: " << e.what() << "\n";
    return 1;
  }
}
