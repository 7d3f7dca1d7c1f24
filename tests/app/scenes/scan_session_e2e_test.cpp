// A recorded session played into the app's "ScanScene" unlocks its medallions on the real
// game server.
#include "account/manager/account_manager.hpp"
#include "app/scenes/scenes.hpp"
#include "platform/ar/camera.hpp"
#include "platform/ar/recorded_session.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/ui.hpp"
#include "platform/permissions/permissions.hpp"
#include "server/server.hpp"
#include "server/testkit/testkit.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace tk = tazo::server::testkit;

// One player is used from two sides: the app scans with the player's token, and the test asks the
// server over HTTP what it has stored. SetUp writes tracker data and starts a server with a fresh
// database. The test then fills in the account, loads the scan scene, plays the recording and
// compares the app's collection with the server's flags.
class ScanSessionEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::set_console_log(false);
    fs::create_directories(root / "packed");
    fs::create_directories(root / "data");
    pack = tazo::content::LoadContentPack(tazo::content::DefaultContentPackPath());
    // Name-only tracker data for every medallion, where the pack says it lives.
    for (const auto& m : pack.medallions) folder.write_tracker("packed/" + m.tracker_data, m.marker_name);
    tazo::server::Config cfg;
    // Port 0 lets the system choose a free port, so the address is known only from url() once the
    // server has started.
    cfg.port = 0;
    cfg.database_path = (root / "server.db").string();
    cfg.content_path = tazo::content::DefaultContentPackPath();
    // A cost of 2^10 = 1024 keeps hashing the player's key quick.
    cfg.key_hash_cost.log2_n = 10;
    cfg.log_level = "off";
    server = std::make_unique<tazo::server::Server>(cfg);
    server->start();
    key = server->add_player("scanner@example.com");
  }
  void TearDown() override {
    // The engine goes before the server, so the app is gone before the address it talks to.
    e.reset();
    server.reset();
    engine::set_console_log(true);
  }
  // Logs in over plain HTTP without the app's start-up flow. The key must be the one add_player()
  // returned for this player.
  std::string LogIn() {
    tk::HttpClient http(server->url());
    auto r = http.post_form(
        {{"cid", "40001"}, {"email", "scanner@example.com"}, {"version", "1.0.0"}, {"key", key}});
    EXPECT_EQ(r.status, 200);
    return r.json()["data"]["access_token"].get<std::string>();
  }
  // The flags come one per medallion in the pack's order, which the comparison at the end relies
  // on.
  std::vector<bool> ServerFlags(const std::string& token) {
    tk::HttpClient http(server->url());
    auto r = http.post_form({{"cid", "10003"}, {"token", token}, {"version", "1.0.0"}});
    EXPECT_EQ(r.status, 200);
    return r.json()["data"]["marker"].get<std::vector<bool>>();
  }

  tazo::testing::TempFolder folder{"tazo-scan-e2e"};
  // Initialised from folder, so it has to stay declared after it.
  const fs::path root = folder.path();
  tazo::content::ContentPack pack;
  std::unique_ptr<tazo::server::Server> server;
  std::string key;
  std::unique_ptr<engine::Engine> e;
  engine::LogCapture log;
};

TEST_F(ScanSessionEndToEnd, RecordedSessionUnlocksItsMedallionsOnTheServer) {
  const std::string token = LogIn();
  ASSERT_FALSE(token.empty());

  engine::EngineOptions o;
  o.packed_assets_folder = (root / "packed").string();
  o.data_folder = (root / "data").string();
  o.version = "1.0.0";
  e = std::make_unique<engine::Engine>(o);
  // Stored before the scene starts, because the scan scene picks its live group from it. Without a
  // stored value group 0 would be on, and the expectations below would be reversed.
  e->settings().set_int("ChosenRarity", 1);

  auto* accountObject = engine::GameObject::create("AccountManager");
  accountObject->set_active(false);  // the start-up flow is another test's; only its data is used here
  engine::dont_destroy_on_load(accountObject);
  auto* account = accountObject->add_component<tazo::AccountManager>();
  tazo::AccountManager::instance = account;
  account->href = server->url();
  account->userData.userDetail.access_token = token;
  // Each medallion starts as a default entry, locked, so an unlocked one can only come from the
  // scan.
  for (const auto& m : pack.medallions) account->markerCollection[m.marker_name] = {};

  // Three medallions of group 1, one after the other, and one of group 0 that is not live.
  std::vector<std::string> group1, group0;
  for (const auto& m : pack.medallions) {
    if (m.rarity_group == 1 && group1.size() < 3) group1.push_back(m.marker_name);
    if (m.rarity_group == 0 && group0.empty()) group0.push_back(m.marker_name);
  }
  ASSERT_EQ(group1.size(), 3u);
  ASSERT_EQ(group0.size(), 1u);
  fs::create_directories(root / "session");
  {
    // The enclosing block closes the stream, so the whole recording is on disk before it is read
    // back.
    std::ofstream s(root / "session" / "session.txt");
    s << "tazo-session 1\n";
    for (const auto& n : group1) s << "frame 20\nsee " << n << " 0 0 0.3\nframe 5\n";
    s << "frame 20\nsee " << group0[0] << " 0 0 0.3\n";
  }

  tazo::app::AppConfig cfg;
  cfg.pack = pack;
  cfg.href = server->url();
  tazo::app::RegisterScanScene(*e, cfg);
  // An empty scene is enough, as only the switch to it is checked.
  e->register_scene("MainMenu", [] {});
  e->start(tazo::app::kScanScene);
  // Loading needs real time as well as frames, so each step is preceded by a 1 ms sleep. The limit
  // of 600 rounds turns a load that hangs into a failed assertion.
  for (int i = 0; i < 600 && !log.contains("Load Marker Selesai"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    e->step();
  }
  ASSERT_TRUE(log.contains("Load Marker Selesai"));
  EXPECT_TRUE(log.contains("Camera start result: Success"));

  auto session =
      std::make_shared<ar::RecordedSessionSource>(ar::ReadRecordedSession((root / "session").string()));
  // Attached only after the tracker data has loaded. Otherwise the first sightings could play past
  // before anything is able to recognise them.
  ar::CameraDevice::instance().set_live_source(session);
  // No sleep here: the recording moves on with the engine's steps.
  for (int i = 0; i < 1000 && !session->finished(); ++i) e->step();
  ASSERT_TRUE(session->finished());
  // Lets the wait end as soon as the last of the three answers is logged, in whatever order they
  // arrive.
  auto all_answered = [&] {
    for (const auto& n : group1)
      if (!log.contains("Marker " + n + " Unlocked Succesfully")) return false;
    return true;
  };
  // Answers come back in any order.
  for (int i = 0; i < 5000 && !all_answered(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    e->step();
  }
  for (const auto& n : group1) {
    EXPECT_TRUE(log.contains("Marker " + n + " Unlocked Succesfully")) << n;
    EXPECT_TRUE(account->markerCollection[n].isUnlocked) << n;
  }
  // The recording shows this one too, but its group is switched off, so it must stay locked here
  // and in the server's flags below.
  EXPECT_FALSE(account->markerCollection[group0[0]].isUnlocked);
  EXPECT_TRUE(engine::find_game_object("PopUpUnlocked")->active_self());
  // The token goes out with the unlock requests but must not turn up in any log line.
  EXPECT_FALSE(log.contains_substring(token));

  // Asked from the server afresh, so this proves the unlocks were stored there and not just marked
  // in the app.
  const auto flags = ServerFlags(token);
  ASSERT_EQ(flags.size(), pack.medallions.size());
  for (std::size_t i = 0; i < flags.size(); ++i) {
    const auto& name = pack.medallions[i].marker_name;
    const bool expected = std::find(group1.begin(), group1.end(), name) != group1.end();
    EXPECT_EQ(flags[i], expected) << name;
  }

  // The back control leaves for the main menu.
  auto* back = engine::find_game_object("BackButton")->get_component<engine::Button>();
  ASSERT_TRUE(back->click());
  // The menu does not have to appear at the click itself: a second of frames gives the scene time
  // to leave.
  e->step_seconds(1.0);
  EXPECT_EQ(e->active_scene_name(), "MainMenu");
}

}  // namespace
