#pragma once
// The server's settings as command-line flags; a settings file given with --config holds
// the same names (TOML or INI: `port = 8080`). Shared by tazo-server and any embedding tool.
#include "server/server.hpp"

#include <CLI/CLI.hpp>

namespace tazo::server {

// Adds the flags to `app`, writing into `config`. Call ApplyOptions after parsing.
struct OptionValues {
  double first_byte_timeout_s = 3;
  double header_timeout_s = 10;
  double body_timeout_s = 10;
  double write_timeout_s = 10;
  double prune_interval_s = 600;
};
void AddServerOptions(CLI::App& app, Config& config, OptionValues& values);
void ApplyOptions(Config& config, const OptionValues& values);

}  // namespace tazo::server
