#include "account/services/games_services_environment.hpp"

#include <unistd.h>

#include <filesystem>

#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/task.hpp"
#include "platform/web/web_request.hpp"

namespace tazo {
namespace {

std::function<void(gamesvc::Client&)>& setup_slot() {
  static std::function<void(gamesvc::Client&)> setup;
  return setup;
}

std::string& issuer_slot() {
  static std::string issuer;
  return issuer;
}

// One request to the issuer, completed on the main thread as the engine steps. `done` runs
// whatever happens, so a sign-in always ends.
engine::Async<void> PostToIssuer(std::string url, gamesvc::FormFields fields,
                                 std::function<void(int, std::string)> done) {
  int status = 0;
  std::string body;
  try {
    web::WWWForm form;
    for (auto& [name, value] : fields) form.AddField(std::move(name), std::move(value));
    auto request = web::WebRequest::Post(std::move(url), std::move(form));
    co_await request->Send();
    status = static_cast<int>(request->responseCode());
    body = request->text();
    request->Dispose();
  } catch (const std::exception& e) {
    engine::log_error(std::string("games services: the request to the sign-in issuer failed: ") + e.what());
    status = 0;
    body.clear();
  }
  done(status, std::move(body));
}

}  // namespace

void SetGamesServicesIssuer(std::string url) { issuer_slot() = std::move(url); }
const std::string& GamesServicesIssuer() { return issuer_slot(); }

gamesvc::Environment GamesServicesEnvironment() {
  gamesvc::Environment env;
  engine::Engine* e = engine::Engine::current_or_null();
  const std::string data = e ? e->data_folder() : std::string();
  if (!data.empty()) {
    env.data_folder = data;
  } else {
    // Like the engine's settings without a data folder, the accounts and saves of this run
    // last only as long as the process.
    env.data_folder = std::filesystem::temp_directory_path() / ("tazo-gamesvc-" + std::to_string(::getpid()));
    engine::log_warning("games services: the engine has no data folder; using " + env.data_folder.string() +
                        " for this run");
  }
  if (e && !e->packed_assets_folder().empty())
    env.achievements_file =
        std::filesystem::path(e->packed_assets_folder()) / "gamesvc" / "achievements.json";
  env.dispatch = [](std::function<void()> fn) {
    if (engine::Engine* now = engine::Engine::current_or_null()) now->post_to_main(std::move(fn));
    else engine::log_error("games services: no engine to deliver a callback to");
  };
  if (!issuer_slot().empty()) {
    env.issuer_url = issuer_slot();
    env.post = [](const std::string& url, const gamesvc::FormFields& fields,
                  std::function<void(int, std::string)> done) {
      // Runs on by itself once it waits: the engine's scheduler owns the operation.
      auto op = PostToIssuer(url, fields, std::move(done));
    };
  }
  env.log = [](gamesvc::LogLevel level, const std::string& text) {
    const std::string line = "[gamesvc] " + text;
    switch (level) {
      case gamesvc::LogLevel::Debug: engine::log_info(line); break;
      case gamesvc::LogLevel::Warning: engine::log_warning(line); break;
      case gamesvc::LogLevel::Error: engine::log_error(line); break;
    }
  };
  return env;
}

void SetGamesServicesSetup(std::function<void(gamesvc::Client&)> setup) { setup_slot() = std::move(setup); }

namespace detail {
void RunGamesServicesSetup(gamesvc::Client& client) {
  if (!setup_slot()) return;
  // The sign-in that follows says what it makes of a machine the set-up could not prepare.
  try {
    setup_slot()(client);
  } catch (const std::exception& e) {
    engine::log_error(std::string("games services: ") + e.what());
  }
}
}  // namespace detail

}  // namespace tazo
