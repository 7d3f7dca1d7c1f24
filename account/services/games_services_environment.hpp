#pragma once
// How the service record sets the games-services client up inside the engine.
#include <functional>
#include <string>

#include "platform/gamesvc/client.hpp"

namespace tazo {

// The client's environment from the engine that runs: its data folder (or a folder for this
// run when the engine keeps no data), the achievements file among the packed assets, and
// callbacks posted to the main thread.
gamesvc::Environment GamesServicesEnvironment();

// The sign-in issuer the client takes its ID tokens from (tazo-server --sign-in-dir; in a
// browser the page's own origin, "https://host:port/"): its requests go through the web layer.
// Empty, the default: the client signs its own tokens with the key pair in the data folder.
// Set before InitializeGoogle makes the client.
void SetGamesServicesIssuer(std::string url);
const std::string& GamesServicesIssuer();

// Called with the client right after InitializeGoogle made it, before anything is asked of
// it: where the headless player and tests add accounts and script the sign-in.
void SetGamesServicesSetup(std::function<void(gamesvc::Client&)> setup);

}  // namespace tazo
