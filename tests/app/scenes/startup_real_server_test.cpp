// The whole start-up of the app's own scenes against the reference game server on loopback:
// sign-in, log-in, collection, marker request and the load of "MainMenu".
#include "account/manager/account_manager.hpp"
#include "account/manager/game_server.hpp"
#include "account/manager/unlock_outbox.hpp"
#include "account/services/games_services_environment.hpp"
#include "app/scenes/scenes.hpp"
#include "content/content_pack.hpp"
#include "platform/ar/camera.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/gamesvc/client.hpp"
#include "platform/web/web_request.hpp"
#include "server/server.hpp"
#include "tests/account/manager/startup_world.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>

namespace tazo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class RealServerStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::set_console_log(false);
    data_ = folder_.path() / "data";
    std::filesystem::create_directories(data_);
    // The games-services key pair lives in the data folder; the server checks ID tokens
    // against its public half.
    gamesvc::Environment env;
    env.data_folder = data_;
    env.dispatch = [](std::function<void()>) {};
    env.log = [](gamesvc::LogLevel, const std::string&) {};
    gamesvc::Client keys(env, gamesvc::Configuration::Builder().request_id_token().build());
    cfg_.port = 0;
    cfg_.database_path = (folder_.path() / "server.db").string();
    cfg_.public_key_files = {keys.public_key_path().string()};
    cfg_.log_level = "off";
    // Access tokens last ten minutes on a clock the tests can move.
    cfg_.access_token_lifetime_seconds = 600;
    cfg_.clock = [this] {
      return std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count() +
             clock_offset_.load();
    };
    config_.pack = content::LoadContentPack(content::DefaultContentPackPath());
    StartServer();
  }
  // A server on the same database; the app reaches it at its new address from the next launch.
  void StartServer() {
    server_.reset();
    server_ = std::make_unique<server::Server>(cfg_);
    server_->start();
    config_.href = server_->url();
  }
  void TearDown() override {
    engine_.reset();
    test::ResetGamesServices();
  }

  // A new run of the app: a fresh engine on the same data folder, started at "Startup".
  void Launch(const std::string& version = "1.0.0",
              gamesvc::SignInOutcome outcome = gamesvc::SignInOutcome::signed_in()) {
    engine_.reset();
    engine::EngineOptions o;
    o.data_folder = data_.string();
    o.version = version;
    o.packed_assets_folder = (folder_.path() / "packed").string();
    engine_ = std::make_unique<engine::Engine>(o);
    test::ScriptGamesServices(outcome);
    app::RegisterStartupScene(*engine_, config_);
    app::RegisterMainMenuScene(*engine_, config_);
    app::RegisterScanScene(*engine_, config_);
    engine_->start(app::kStartupScene);
  }

  bool StepUntil(const std::function<bool()>& done, int timeout_ms = 60000) {
    return test::StepUntil(*engine_, done, timeout_ms);
  }
  bool InMainMenu() const { return engine_->active_scene_name() == app::kMainMenuScene; }
  engine::GameObject* Panel(const std::string& name) { return engine::find_game_object(name, true); }

  // The scan scene's unlock, as the server sees it.
  long Unlock(const std::string& markerName) {
    AccountManager* am = AccountManager::instance.get();
    auto request = web::WebRequest::Post(
        am->href, ScanUnlockForm(am->userData.userDetail.access_token, markerName, engine_->version()));
    (void)request->Send();
    EXPECT_TRUE(StepUntil([&] { return request->isDone(); }));
    EXPECT_EQ(ReadLoginRespon(request->text()).code, "10003");
    return request->responseCode();
  }

  testing::TempFolder folder_{"manager-test"};
  std::filesystem::path data_;
  std::atomic<std::int64_t> clock_offset_{0};
  server::Config cfg_;
  std::unique_ptr<server::Server> server_;
  app::AppConfig config_;
  std::unique_ptr<engine::Engine> engine_;
  engine::LogCapture log_;
};

TEST_F(RealServerStartup, ReachesMainMenuWithCollectionAndServerFlags) {
  const std::vector<std::string> names = config_.pack.marker_names();
  ASSERT_EQ(names, server_->marker_names());

  // First run: a new player, nothing collected; then two medallions are unlocked.
  Launch();
  ASSERT_TRUE(StepUntil([&] { return InMainMenu(); })) << ::testing::PrintToString(log_.texts());
  AccountManager* am = AccountManager::instance.get();
  ASSERT_NE(am, nullptr);
  EXPECT_EQ(am->markerCollection.size(), names.size());
  for (auto& [name, entry] : am->markerCollection) EXPECT_FALSE(entry.isUnlocked) << name;
  EXPECT_EQ(am->userData.userDetail.email, test::kAccountEmail);
  ASSERT_TRUE(am->userData.userDetail.access_token.has_value());
  EXPECT_EQ(Unlock(names[3]), 200);
  EXPECT_EQ(Unlock(names[40]), 200);

  // Second run: the log-in brings the flags, and the marker answer applies them.
  log_.clear();
  Launch();
  ASSERT_TRUE(StepUntil([&] { return InMainMenu(); })) << ::testing::PrintToString(log_.texts());
  am = AccountManager::instance.get();
  ASSERT_NE(am, nullptr);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto& entry = am->markerCollection.at(names[i]);
    const bool collected = i == 3 || i == 40;
    EXPECT_EQ(entry.isUnlocked, collected) << names[i];
    EXPECT_TRUE(log_.contains(names[i] + (collected ? " True" : " False")));
  }
  AccountManagerMarkers expected;
  expected.isUnlocked = true;
  FillFromMarkerName(expected, names[40]);
  EXPECT_EQ(am->markerCollection.at(names[40]), expected);

  // Nothing secret reached the log of this start-up.
  std::optional<std::string> idToken = gamesvc::Social::id_token();
  ASSERT_TRUE(idToken.has_value());
  std::vector<std::string> secrets = {test::kAccountEmail, *idToken,
                                      am->userData.userDetail.access_token.value()};
  for (const auto& line : log_.texts())
    for (const auto& secret : secrets) EXPECT_THAT(line, Not(HasSubstr(secret)));
  // The record starts from the zero value, so a successful log-in reports no name.
  EXPECT_TRUE(log_.contains("googlerespon "));
}

TEST_F(RealServerStartup, RefusedVersionShowsVersionWarning) {
  Launch("0.9.0");
  ASSERT_TRUE(StepUntil([&] { return Panel("WarningVersionUI")->active_self(); }))
      << ::testing::PrintToString(log_.texts());
  EXPECT_EQ(AccountManager::instance->userData.googleName, "InvalidVersion");
  EXPECT_FALSE(Panel("WarningConnectionUI")->active_self());
  EXPECT_TRUE(AccountManager::instance->markerCollection.empty());
  // Its update button opens the store listing.
  auto* update = engine::find_game_object("UpdateButton")->get_component<engine::Button>();
  ASSERT_TRUE(update->click());
  EXPECT_EQ(engine_->opened_urls().back(),
            "https://play.google.com/store/apps/details?id=com.tazo.companion&pli=1");
}

TEST_F(RealServerStartup, RefusedLogInShowsConnectionWarning) {
  // Without a signed-in account there is no ID token, and the server refuses the log-in.
  Launch("1.0.0", gamesvc::SignInOutcome::cancelled());
  ASSERT_TRUE(StepUntil([&] { return Panel("WarningConnectionUI")->active_self(); }))
      << ::testing::PrintToString(log_.texts());
  EXPECT_EQ(AccountManager::instance->userData.googleName, "ERROR");
  EXPECT_FALSE(Panel("WarningVersionUI")->active_self());
  for (auto* b : Panel("WarningConnectionUI")->get_components_in_children<engine::Button>(false)) b->click();
  EXPECT_TRUE(engine_->quit_requested());
}

TEST_F(RealServerStartup, DamagedAccountProfileIsSetAsideAndThePlayerIsTold) {
  Launch();
  ASSERT_TRUE(StepUntil([&] { return InMainMenu(); })) << ::testing::PrintToString(log_.texts());
  const auto accounts = data_ / "gamesvc" / "accounts";
  std::vector<std::filesystem::path> folders;
  for (const auto& e : std::filesystem::directory_iterator(accounts)) folders.push_back(e.path());
  ASSERT_EQ(folders.size(), 1u);
  const auto profile = folders[0] / "profile.json";
  std::string good;
  {
    std::ifstream in(profile, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::ofstream(profile, std::ios::binary | std::ios::trunc) << good.substr(0, good.size() / 2);

  log_.clear();
  Launch();
  ASSERT_TRUE(StepUntil([&] { return Panel("WarningConnectionUI")->active_self(); }))
      << ::testing::PrintToString(log_.texts());
  EXPECT_TRUE(log_.contains_substring("Failed LoginGoogle"));
  EXPECT_TRUE(log_.contains_substring("Information regard Login is : Sign-in failed: the account profile " +
                                      profile.string() + ".damaged on this device is damaged"))
      << ::testing::PrintToString(log_.texts());
  std::size_t now = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(accounts)) ++now;
  EXPECT_EQ(now, 1u) << "no second account for the same e-mail";
  for (const auto& line : log_.texts()) EXPECT_THAT(line, Not(HasSubstr(test::kAccountEmail)));

  // Repaired, the same account signs in and logs in again.
  std::ofstream(profile, std::ios::binary) << good;
  log_.clear();
  Launch();
  ASSERT_TRUE(StepUntil([&] { return InMainMenu(); })) << ::testing::PrintToString(log_.texts());
}

TEST_F(RealServerStartup, LogInWithoutGamesServicesThenUnlockByNumber) {
  engine::EngineOptions o;
  o.version = "1.0.0";
  engine_ = std::make_unique<engine::Engine>(o);
  auto* holder = engine::GameObject::create("AccountManager");
  holder->set_active(false);  // holds the address only; no sign-in of its own
  holder->add_component<AccountManager>()->href = server_->url();
  AccountManager::instance = holder->get_component<AccountManager>();

  PlayerDetailInformation mine;
  mine.userDetail.email = "solo.player@example.org";
  mine.userDetail.keyLoginDummy = server_->add_player("solo.player@example.org");
  GlobalGooglePlay record;
  auto login = record.LoginNonGoogle(mine);
  ASSERT_TRUE(StepUntil([&] { return login.done(); }));
  PlayerDetailInformation in = login.get();
  EXPECT_EQ(in.googleName, std::nullopt);
  ASSERT_TRUE(in.userDetail.access_token.has_value());
  ASSERT_TRUE(in.userDetail.marker.has_value());
  EXPECT_EQ(in.userDetail.marker->size(), server_->marker_names().size());

  auto unlock = record.UnlockMarker(in, 7);
  ASSERT_TRUE(StepUntil([&] { return unlock.done(); }));
  PlayerDetailInformation after = unlock.get();
  EXPECT_EQ(after.userDetail.access_token, in.userDetail.access_token);
  ASSERT_TRUE(after.userDetail.marker.has_value());
  EXPECT_TRUE(after.userDetail.marker->at(7));
  EXPECT_FALSE(after.userDetail.marker->at(6));

  // A wrong key is refused, and the refusal is a plain "ERROR".
  mine.userDetail.keyLoginDummy = "not-the-key";
  auto refused = record.LoginNonGoogle(mine);
  ASSERT_TRUE(StepUntil([&] { return refused.done(); }));
  EXPECT_EQ(refused.get().googleName, "ERROR");
}

// A scan whose unlock fails is sent again after the next log-in, before the collection is
// asked for, and from then on the server's list has it.
enum class ScanFault { TokenExpires, ServerDown };
void PrintTo(ScanFault f, std::ostream* os) {
  *os << (f == ScanFault::TokenExpires ? "TokenExpires" : "ServerDown");
}

class FailedScanUnlock : public RealServerStartup, public ::testing::WithParamInterface<ScanFault> {};

TEST_P(FailedScanUnlock, IsSentAgainAfterTheNextLogIn) {
  std::string name;
  for (const auto& m : config_.pack.medallions) {
    folder_.write_tracker("packed/" + m.tracker_data, m.marker_name);
    if (name.empty() && m.rarity_group == 0) name = m.marker_name;
  }
  Launch();
  ASSERT_TRUE(StepUntil([&] { return InMainMenu(); })) << ::testing::PrintToString(log_.texts());
  if (GetParam() == ScanFault::TokenExpires) clock_offset_ = 1200;
  else server_->stop();

  engine_->load_scene(app::kScanScene);
  ASSERT_TRUE(StepUntil([&] { return log_.contains("Load Marker Selesai"); }));
  ar::CameraDevice::instance().live().show(name, engine::Mat4::translation({0, 0, 0.3f}), 3);
  ASSERT_TRUE(StepUntil([&] {
    return log_.contains("Unlock outbox: " + name + " kept for the next log-in");
  })) << ::testing::PrintToString(log_.texts());
  EXPECT_TRUE(log_.contains_substring("Error : "));
  EXPECT_TRUE(AccountManager::instance->markerCollection.at(name).isUnlocked) << "as the player saw it";
  EXPECT_EQ(UnlockOutbox(UnlockOutbox::FileIn(data_)).Pending(test::kAccountEmail),
            std::vector<std::string>{name});

  // The next start of the app: log-in, the unlock sent again, then the marker request.
  if (GetParam() == ScanFault::ServerDown) StartServer();
  log_.clear();
  Launch();
  ASSERT_TRUE(StepUntil([&] { return InMainMenu(); })) << ::testing::PrintToString(log_.texts());
  const auto texts = log_.texts();
  const auto pending = std::find(texts.begin(), texts.end(), "Unlock outbox: 1 pending: " + name);
  const auto sent = std::find(pending, texts.end(), "Unlock outbox: " + name + " sent, acknowledged");
  const auto collected = std::find(sent, texts.end(), name + " True");
  EXPECT_NE(pending, texts.end()) << ::testing::PrintToString(texts);
  EXPECT_NE(sent, texts.end());
  EXPECT_NE(collected, texts.end());
  EXPECT_TRUE(UnlockOutbox(UnlockOutbox::FileIn(data_)).entries().empty());

  // And once more: the server's own flags carry it, nothing is pending.
  log_.clear();
  Launch();
  ASSERT_TRUE(StepUntil([&] { return InMainMenu(); }));
  EXPECT_TRUE(log_.contains(name + " True"));
  EXPECT_FALSE(log_.contains_substring("Unlock outbox"));
  for (const auto& line : log_.texts()) EXPECT_THAT(line, Not(HasSubstr(test::kAccountEmail)));
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedScanUnlock,
                         ::testing::Values(ScanFault::TokenExpires, ScanFault::ServerDown),
                         [](const auto& p) {
                           return p.param == ScanFault::TokenExpires ? std::string("TokenExpires")
                                                                     : std::string("ServerDown");
                         });

}  // namespace
}  // namespace tazo
