#pragma once
// How the service record sets the games-services client up inside the engine.
#include <functional>

#include "platform/gamesvc/client.hpp"

namespace tazo {

// The client's environment from the engine that runs: its data folder (or a folder for this
// run when the engine keeps no data), the achievements file among the packed assets, and
// callbacks posted to the main thread.
gamesvc::Environment GamesServicesEnvironment();

// Called with the client right after InitializeGoogle made it, before anything is asked of
// it: where the headless player and tests add accounts and script the sign-in.
void SetGamesServicesSetup(std::function<void(gamesvc::Client&)> setup);

}  // namespace tazo
