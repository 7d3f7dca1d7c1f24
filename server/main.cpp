// tazo-server: the reference game server. See server/README.md.
#include "server/options.hpp"
#include "server/server.hpp"

#include <CLI/CLI.hpp>

#include <csignal>
#include <iostream>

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
    return app.exit(e) == 0 ? 0 : 2;
  }
  tazo::server::ApplyOptions(config, values);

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
    std::signal(SIGPIPE, SIG_IGN);

    tazo::server::Server server(config);
    server.start();
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.stop();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tazo-server: " << e.what() << "\n";
    return 1;
  }
}
