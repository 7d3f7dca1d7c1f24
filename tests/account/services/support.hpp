/*
 * Gives each test its own engine, temporary folders, log capture and service record, and records
 * the notifications it sees. The constructor makes the folders before the engine starts, SetUp
 * registers the observers and a callback that prepares the client, and TearDown undoes both and
 * resets the global platform. Tests change `with_account` or `outcome` before InitializeGoogle,
 * start a request on `play`, call settle() and then compare lines() and `seen`.
 */
#pragma once
// A headless engine with a data folder and packed assets of its own, the service record set
// up in it, and an observer of the record's notifications.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "account/services/games_services_environment.hpp"
#include "account/services/global_google_play.hpp"
#include "core/notification_center.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/gamesvc/client.hpp"
#include "testing/temp_folder.hpp"

namespace tazo::test {

struct Seen {
  std::string name;
  // Serves for comparing addresses: the sender may be a short-lived copy, so it should not be
  // dereferenced later.
  Sender sender;
  Payload payload;
  std::size_t lines_before;  // system log lines written before the post
};

// Makes the data and packed assets folders in `folder`.
inline engine::EngineOptions OptionsFor(const testing::TempFolder& folder) {
  std::filesystem::create_directories(folder.path() / "data");
  std::filesystem::create_directories(folder.path() / "assets" / "gamesvc");
  engine::EngineOptions o;
  o.data_folder = (folder.path() / "data").string();
  o.packed_assets_folder = (folder.path() / "assets").string();
  return o;
}

class ServicesTest : public ::testing::Test {
 protected:
  ServicesTest() : world(OptionsFor(folder)) {}

  void SetUp() override {
    engine::set_console_log(false);
    auto& center = ReNotificationCenter::instance();
    center.AddObserver(NotificationHandler(this, &ServicesTest::OnLogin),
                       ReMessageCenter::FINISH_LOGIN_GOOGLE);
    center.AddObserver(NotificationHandler(this, &ServicesTest::OnLoaded), ReMessageCenter::SAVEFILE_LOADED);
    // Runs when the client is set up, not here, and reads the two members at that moment. That
    // lets a test choose its account and outcome after SetUp.
    SetGamesServicesSetup([this](gamesvc::Client& client) {
      if (with_account) client.add_account("Ana", "ana@example.org");
      client.set_sign_in_outcome(outcome);
    });
  }
  void TearDown() override {
    auto& center = ReNotificationCenter::instance();
    center.RemoveObserver(NotificationHandler(this, &ServicesTest::OnLogin),
                          ReMessageCenter::FINISH_LOGIN_GOOGLE);
    center.RemoveObserver(NotificationHandler(this, &ServicesTest::OnLoaded),
                          ReMessageCenter::SAVEFILE_LOADED);
    // The stored callback captures `this`, so it must be gone before the fixture is destroyed.
    SetGamesServicesSetup(nullptr);
    gamesvc::Platform::reset();
    engine::set_console_log(true);
  }

  // The lines are counted while the notification is being delivered, which lets a test prove what
  // was logged before the post.
  void OnLogin(Sender s, const Payload& e) { seen.push_back({"FINISH_LOGIN_GOOGLE", s, e, lines().size()}); }
  void OnLoaded(Sender s, const Payload& e) { seen.push_back({"SAVEFILE_LOADED", s, e, lines().size()}); }

  // Needs an existing client, so call it only after InitializeGoogle.
  gamesvc::Client& client() { return *gamesvc::Platform::instance(); }

  // "MM/dd/yyyy HH:mm:ss"
  static bool IsDateTime(std::string_view t) {
    // A 0 in the mask stands for any digit and other characters must match exactly. Only the shape
    // is checked: 99/99/9999 99:99:99 passes too.
    static constexpr std::string_view mask = "00/00/0000 00:00:00";
    if (t.size() != mask.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i)
      if (mask[i] == '0' ? (t[i] < '0' || t[i] > '9') : t[i] != mask[i]) return false;
    return true;
  }
  // The system's own lines, with the client's debug lines left out and the save time masked.
  std::vector<std::string> lines() const {
    static constexpr std::string_view start = "START SAVE FILE AT ";
    std::vector<std::string> out;
    for (const auto& t : capture.texts()) {
      if (t.rfind("[gamesvc] ", 0) == 0) continue;
      // The time is masked only if the whole rest of the line is a date and time, so a malformed
      // stamp stays visible and fails the comparison.
      const bool stamped = t.rfind(start, 0) == 0 && IsDateTime(std::string_view(t).substr(start.size()));
      out.push_back(stamped ? "START SAVE FILE AT {0}" : t);
    }
    return out;
  }
  // Steps frames until the client has no request outstanding (and one frame more).
  void settle() {
    // The count is read again before each frame because an answer may issue the next request of a
    // chain. The limit of 50 frames keeps a chain that never ends from hanging the test.
    for (int i = 0; i < 50 && (gamesvc::Platform::instance() && client().pending_callbacks() > 0); ++i)
      world.step();
    world.step();
  }
  void initialize_and_sign_in() {
    play.InitializeGoogle();
    play.LoginGoogle();
    settle();
    ASSERT_TRUE(client().local_user().authenticated);
    // Clears what the sign-in itself produced, so tests can compare whole lists.
    seen.clear();
    capture.clear();
  }
  std::size_t count_seen(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& s : seen) n += s.name == name;
    return n;
  }

  // Must stay ahead of `world`: members are built in this order, and the engine's options need the
  // folder. Destruction runs backwards, so the folder outlives the engine.
  testing::TempFolder folder{"services-test"};
  engine::Engine world;
  engine::LogCapture capture;
  GlobalGooglePlay play;
  bool with_account = true;
  gamesvc::SignInOutcome outcome = gamesvc::SignInOutcome::signed_in();
  std::vector<Seen> seen;
};

}  // namespace tazo::test
