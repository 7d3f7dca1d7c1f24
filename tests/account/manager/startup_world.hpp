#pragma once
// A headless engine with its own data folder, the games-services client scripted with one
// account, and a start-up scene holding an AccountManager, a ChangeScene and the two
// warning panels, aimed at whatever game server a test gives.
#include "account/manager/account_manager.hpp"
#include "account/services/games_services_environment.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/ui.hpp"
#include "platform/gamesvc/client.hpp"
#include "testing/temp_folder.hpp"
#include "ui/loading/scene_loading.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tazo::test {

inline constexpr const char* kAccountName = "Ana";
inline constexpr const char* kAccountEmail = "ana.tester@example.org";

// The games-services client of the next sign-in holds the one test account and answers
// with `outcome`.
inline void ScriptGamesServices(gamesvc::SignInOutcome outcome) {
  SetGamesServicesSetup([outcome](gamesvc::Client& client) {
    client.add_account(kAccountName, kAccountEmail);
    client.set_sign_in_outcome(outcome);
  });
}

inline void ResetGamesServices() {
  SetGamesServicesSetup(nullptr);
  gamesvc::Platform::reset();
}

// Steps frames, with a little wall-clock time each, until `done` or the time-out.
inline bool StepUntil(engine::Engine& e, const std::function<bool()>& done, int timeout_ms = 60000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    e.step();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  return true;
}

struct StartupConfig {
  std::string href;
  std::vector<std::string> names;
  std::string version = "1.0.0";
  gamesvc::SignInOutcome outcome = gamesvc::SignInOutcome::signed_in();
  std::string keyForLogin;  // what the scene gives; the manager must clear it
  std::string emailDummy;
};

class StartupWorld {
 public:
  explicit StartupWorld(const StartupConfig& config, const std::filesystem::path& data) : config_(config) {
    engine::set_console_log(false);
    std::filesystem::create_directories(data);
    engine::EngineOptions o;
    o.data_folder = data.string();
    o.version = config.version;
    engine_ = std::make_unique<engine::Engine>(o);
    ScriptGamesServices(config.outcome);
    engine_->register_scene("Startup", [this] { Build(); });
    engine_->register_scene("MainMenu", [] { engine::GameObject::create("MenuRoot"); });
  }
  ~StartupWorld() {
    engine_.reset();
    ResetGamesServices();
  }

  void Start() { engine_->start("Startup"); }
  engine::Engine& engine() { return *engine_; }
  AccountManager* manager() const { return AccountManager::instance.get(); }
  engine::GameObject* versionPanel() const { return versionPanel_.get(); }
  engine::GameObject* connectionPanel() const { return connectionPanel_.get(); }
  engine::Text* percent() const { return percent_.get(); }

  bool StepUntil(const std::function<bool()>& done, int timeout_ms = 60000) {
    return test::StepUntil(*engine_, done, timeout_ms);
  }
  // Steps for a while so that anything still in flight would have arrived.
  void Settle(int frames = 40) {
    for (int i = 0; i < frames; ++i) {
      engine_->step();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  bool InMainMenu() const { return engine_->active_scene_name() == "MainMenu"; }

 private:
  void Build() {
    auto* holder = engine::GameObject::create("AccountManager");
    auto* am = holder->add_component<AccountManager>();
    am->namaMarker = config_.names;
    am->href = config_.href;
    am->packageId = "com.tazo.companion";
    am->keyForLogin = config_.keyForLogin;
    am->emailDummy = config_.emailDummy;

    auto* loader = engine::GameObject::create("Loader");
    auto* cs = loader->add_component<ChangeScene>();
    auto* text = engine::GameObject::create("Percent", loader);
    percent_ = text->add_component<engine::Text>();
    text->set_active(false);
    cs->percenttext = percent_;

    auto* version = engine::GameObject::create("WarningVersion");
    version->set_active(false);
    auto* connection = engine::GameObject::create("WarningConnection");
    connection->set_active(false);
    am->warningVersionUI = version;
    am->warningConnectionUI = connection;
    versionPanel_ = version;
    connectionPanel_ = connection;
  }

  StartupConfig config_;
  std::unique_ptr<engine::Engine> engine_;
  engine::Ref<engine::GameObject> versionPanel_, connectionPanel_;
  engine::Ref<engine::Text> percent_;
};

// The player record's text fields that must never reach a log line.
inline std::vector<std::string> SecretsIn(const PlayerDetailInformation& p) {
  std::vector<std::string> out;
  for (const NString* s : {&p.userDetail.email, &p.userDetail.googleToken, &p.userDetail.access_token})
    if (s->has_value() && !(*s)->empty()) out.push_back(**s);
  return out;
}

}  // namespace tazo::test
