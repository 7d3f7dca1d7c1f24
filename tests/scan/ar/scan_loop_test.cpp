/*
 * Runs the scan scene from recognition to unlock request and back to the menu, with a scripted
 * HTTP server in place of the real one. A test shows a medallion to the live source, steps frames,
 * then checks the character, the pop-up, the collection entry, the log, the server's requests and
 * the outbox file. Game time moves only with steps, while the server answers in real time, so
 * waits for it go through StepUntil. Start() must come before a medallion is expected to be
 * recognised, since tracker data has to load first.
 */
#include "platform/engine/tween.hpp"
#include "platform/web/web_request.hpp"
#include "scan_fixture.hpp"
#include "testing/scripted_http_server.hpp"

#include <chrono>
#include <set>
#include <thread>

namespace {

using scantest::Medal;
using tazo::testing::CannedReply;
using tazo::testing::ScriptedHttpServer;

// The parts of a name become the collection entry's fields: Uncommon_Bumi_1_3 gives rarity
// Uncommon, character Bumi, index 1 and deck number 3.
const char* kArka = "Uncommon_Arka_0_1";
const char* kArka2 = "Uncommon_Arka_0_2";
const char* kBumi = "Uncommon_Bumi_1_3";

class ScanLoopTest : public scantest::ScanFixture {
 protected:
  // The engine is made here, ahead of StartScan, so that the account exists and points at the
  // local server before the scene can send a request.
  void SetUp() override {
    ScanFixture::SetUp();
    server.SetFallback(CannedReply::Json(200, R"({"code":"10003","data":{}})"));
    MakeEngine();
    Account().href = server.url("/api");
  }
  void Start() {
    StartScan({{kArka, 0}, {kArka2, 0}, {kBumi, 0}});
    ASSERT_TRUE(StepUntilLoaded());
    e->step_seconds(0.5);  // the cover is gone
  }
  // Looking up a missing name creates an entry for it, so this can't be used to check that an
  // entry is absent.
  tazo::AccountManager::Markers& Entry(const std::string& name) { return Account().markerCollection[name]; }
  // The outbox as the next run of the app reads it.
  tazo::UnlockOutbox Outbox() const {
    // A new object is built from the file on each call, so the checks see what reached the disk
    // and not the running controller's copy.
    return tazo::UnlockOutbox(tazo::UnlockOutbox::FileIn(folder.path() / "data"));
  }
  bool Shown(const std::string& name) { return scene.characters[name]->active_self(); }
  // Steps frames, with a little wall time for the loopback server, until `done`.
  bool StepUntil(const std::function<bool()>& done, int max_frames = 500) {
    // The condition is tested before the first step, so one that already holds runs no frame.
    for (int i = 0; i < max_frames && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      e->step();
    }
    return done();
  }
  void ExpectGuide(float guideAlpha, float guideScale, float targeterAlpha, float targeterScale,
                   float tolerance = 1e-4f) {
    EXPECT_NEAR(scene.guideScan->alpha(), guideAlpha, tolerance);
    EXPECT_NEAR(scene.guideScan->transform().local_scale.x, guideScale, tolerance);
    EXPECT_NEAR(scene.targeter->alpha(), targeterAlpha, tolerance);
    EXPECT_NEAR(scene.targeter->transform().local_scale.x, targeterScale, tolerance);
  }
  ScriptedHttpServer server;
};

TEST_F(ScanLoopTest, NothingHappensBeforeTheTrackerDataHasLoaded) {
  tracker().hold_loading(true);
  StartScan({{kArka, 0}});
  live().show(kArka, InFront());
  // The count is taken after the scene has started, so tweens from its start-up don't matter; only
  // new ones during the ten frames would fail the test.
  const std::size_t tweens = e->tween_count();
  e->step(10);
  EXPECT_FALSE(scene.trackables[kArka]->is_tracked());
  EXPECT_FALSE(Shown(kArka));
  EXPECT_EQ(e->tween_count(), tweens);
  EXPECT_FALSE(Entry(kArka).isUnlocked);
  tracker().hold_loading(false);
}

// Follows one unlock in order: the outbox entry is on disk after the recognition frame, then the
// request goes out, and the entry is removed once the server's success code has been handled.
TEST_F(ScanLoopTest, FirstRecognitionUnlocksShowsAndSendsOneRequest) {
  Account().userData.userDetail.email = "scan.player@example.org";
  Start();
  live().show(kBumi, InFront());
  e->step();
  EXPECT_TRUE(Outbox().Contains("scan.player@example.org", kBumi)) << "on disk before it is sent";
  EXPECT_TRUE(scene.popup->active_self());
  EXPECT_TRUE(Shown(kBumi));
  const auto& entry = Entry(kBumi);
  EXPECT_TRUE(entry.isUnlocked);
  EXPECT_EQ(entry.Rarity, "Uncommon");
  EXPECT_EQ(entry.charName, "Bumi");
  EXPECT_EQ(entry.index, 1);
  EXPECT_EQ(entry.deckNumber, 3);
  EXPECT_TRUE(log.contains("UnlockMarker Uncommon_Bumi_1_3 version 1.2.3"));
  ASSERT_TRUE(StepUntil([&] { return log.contains("Marker Uncommon_Bumi_1_3 Unlocked Succesfully"); }));
  ASSERT_EQ(server.request_count(), 1u);
  auto fields = tazo::testing::ParseFormBody(server.requests()[0].body);
  EXPECT_EQ(fields,
            (std::vector<std::pair<std::string, std::string>>{
                {"cid", "20001"}, {"token", "token-abc"}, {"marker_id", kBumi}, {"version", "1.2.3"}}));
  // The token does travel in the request body and the e-mail address is the outbox key, but
  // neither may end up in the log.
  EXPECT_FALSE(log.contains_substring("token-abc"));
  EXPECT_FALSE(log.contains_substring("scan.player@"));
  EXPECT_TRUE(Outbox().entries().empty()) << "acknowledged";
}

TEST_F(ScanLoopTest, GuideHidesWhileACharacterIsShownAndComesBackWhenLost) {
  Start();
  // The 30 frames of recognition are used up exactly by the steps below, 1 + 17 + 1 + 11, so the
  // step after them is the first without the medallion.
  live().show(kArka, InFront(), 30);
  e->step();  // the run's first frame starts the tweens; they advance from the next frame
  e->step(17);
  EXPECT_GT(scene.guideScan->alpha(), 0.001f);
  e->step();  // 0.3 s of tweening
  ExpectGuide(0, 2, 0, 0.3f);
  e->step(11);
  EXPECT_TRUE(Shown(kArka));
  e->step();  // recognition lost
  EXPECT_FALSE(Shown(kArka));
  // A new set of tweens starts in every frame that recognises nothing, each from where the
  // last one left the image, so they close in on the look more slowly than one tween would.
  e->step_seconds(0.3);
  EXPECT_GT(scene.guideScan->alpha(), 0.5f);
  EXPECT_LT(scene.guideScan->transform().local_scale.x, 1.5f);
  // Together with the 0.3 s above this makes three seconds, enough for the restarted tweens to
  // come within the wider tolerance of 1e-3.
  e->step_seconds(2.7);
  ExpectGuide(1, 1, 1, 1, 1e-3f);
}

TEST_F(ScanLoopTest, SameMedallionAgainNeitherPopsUpNorSends) {
  Start();
  // Shown for one frame only, so the medallion is lost again while the request is under way, and
  // the second showing below starts a new run.
  live().show(kArka, InFront(), 1);
  e->step();
  ASSERT_TRUE(StepUntil([&] { return server.request_count() == 1; }));
  scene.popup->set_active(false);  // its own control closes it
  e->step(3);
  live().show(kArka, InFront(), 5);
  e->step(5);
  EXPECT_TRUE(Shown(kArka));
  EXPECT_FALSE(scene.popup->active_self());
  e->step(20);
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(CountStarting("UnlockMarker "), 1u);
}

TEST_F(ScanLoopTest, ALaterVisitKnowsWhatWasCollected) {
  Start();
  // Multi mode is set on the first visit so that the check for Normal below proves that leaving
  // resets it.
  scene.controller->SetMultiMode();
  live().show(kArka, InFront(), 1);
  e->step();
  ASSERT_TRUE(StepUntil([&] { return server.request_count() == 1; }));
  e->load_scene("MainMenu");
  e->step();
  // Without this, StepUntilLoaded would find the first visit's line and return at once, and the
  // singleton count would cover both visits.
  log.clear();
  e->load_scene("ScanScene");
  e->step();
  ASSERT_TRUE(StepUntilLoaded());
  EXPECT_EQ(tracker().tracking_option(), ar::TrackingOption::Normal);
  EXPECT_EQ(CountStarting("[Singleton] An instance"), 0u);  // the back-key handler stayed
  live().show(kArka, InFront(), 5);
  e->step(5);
  EXPECT_TRUE(Shown(kArka));
  EXPECT_FALSE(scene.popup->active_self());
  e->step(20);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(ScanLoopTest, AlreadyCollectedMedallionIsShownWithoutPopUp) {
  // Set before Start(), which leaves existing entries as they are.
  Entry(kArka).isUnlocked = true;
  Start();
  live().show(kArka, InFront());
  e->step();
  EXPECT_TRUE(Shown(kArka));
  EXPECT_FALSE(scene.popup->active_self());
  EXPECT_EQ(CountStarting("UnlockMarker "), 0u);
}

// Both medallions are unlocked and sent, but one frame shows one character, that of the medallion
// handled last. Being tracked and having a visible character are therefore separate states.
TEST_F(ScanLoopTest, TwoNewMedallionsInOneFrameWithMultiTracking) {
  Start();
  scene.controller->SetMultiMode();
  live().show(kArka, InFront(-0.5f));
  live().show(kBumi, InFront(0.5f));
  e->step();
  EXPECT_TRUE(Entry(kArka).isUnlocked);
  EXPECT_TRUE(Entry(kBumi).isUnlocked);
  EXPECT_TRUE(scene.popup->active_self());
  EXPECT_FALSE(Shown(kArka));
  EXPECT_TRUE(Shown(kBumi));  // the last one of the frame
  EXPECT_TRUE(scene.trackables[kArka]->is_tracked());
  ASSERT_TRUE(StepUntil([&] { return server.request_count() == 2; }));
  // The two requests may reach the server in either order, so the ids are compared as a set.
  std::set<std::string> ids;
  for (const auto& r : server.requests())
    for (const auto& [k, v] : tazo::testing::ParseFormBody(r.body))
      if (k == "marker_id") ids.insert(v);
  EXPECT_EQ(ids, (std::set<std::string>{kArka, kBumi}));
}

// A run is an unbroken series of frames with something recognised. Its first frame decides which
// character is shown, so a medallion that joins in the second frame is tracked without one.
TEST_F(ScanLoopTest, AMedallionJoiningARunGetsNoCharacterUntilTheNextRun) {
  Entry(kArka).isUnlocked = Entry(kBumi).isUnlocked = true;
  Start();
  scene.controller->SetMultiMode();
  live().show(kArka, InFront());
  e->step();
  live().show(kBumi, InFront(1));
  e->step();
  EXPECT_TRUE(scene.trackables[kBumi]->is_tracked());
  EXPECT_FALSE(Shown(kBumi));
}

// There is no grace period: a single empty frame hides the character and ends the run. The next
// recognition starts a new run, whose 18 frames of tweening, 0.3 s at 60 frames a second, hide the
// guide again.
TEST_F(ScanLoopTest, OneFrameLossSwitchesTheCharacterOffThenOnAgain) {
  Entry(kArka).isUnlocked = true;
  Start();
  live().show(kArka, InFront(), 2);
  e->step(2);
  ASSERT_TRUE(Shown(kArka));
  e->step();  // nothing in view
  EXPECT_FALSE(Shown(kArka));
  EXPECT_FALSE(scene.trackables[kArka]->is_tracked());
  live().show(kArka, InFront());
  e->step();
  EXPECT_TRUE(Shown(kArka));
  e->step(18);
  ExpectGuide(0, 2, 0, 0.3f);
}

TEST_F(ScanLoopTest, CharactersOfUnseenMedallionsStayHidden) {
  Entry(kArka).isUnlocked = true;
  Start();
  live().show(kArka, InFront(), 1);
  e->step();
  // This looks at the renderer's own switch, which is kept apart from the active flag that Shown()
  // reads.
  auto* renderer = scene.characters[kArka]->get_component<engine::Renderer>();
  EXPECT_TRUE(renderer->enabled());
  EXPECT_FALSE(scene.characters[kBumi]->get_component<engine::Renderer>()->enabled());
  e->step();
  EXPECT_FALSE(renderer->enabled());
}

struct TouchCase {
  const char* label;
  float screen_x;         // where the pointer goes down, on the screen's middle row
  const char* other_tag;  // the character's tag; "3D" when touchable
  const char* line;       // the line logged, "" for none
  bool plays;
};

class ScanTouchTest : public ScanLoopTest, public ::testing::WithParamInterface<TouchCase> {};

// Touches the screen once a frame for 40 frames. The medallion lies straight ahead, so the pointer
// at x 540 meets the character's collider, while x 20 passes beside it. With another tag neither
// of the two lines is logged.
TEST_P(ScanTouchTest, TouchIsHandledInThePhysicsStep) {
  const auto& c = GetParam();
  Entry(kArka).isUnlocked = true;
  Start();
  scene.characters[kArka]->set_tag(c.other_tag);
  live().show(kArka, InFront());
  e->step();
  auto* animator = scene.characters[kArka]->get_component<engine::Animator>();
  std::map<std::string, int> poses;
  for (int i = 0; i < 40; ++i) {
    // Cleared on each pass, so the line has to come from this touch and not from an earlier one.
    log.clear();
    e->input().feed_pointer_down({c.screen_x, 960});
    // The play count is compared because the state name alone can't show that the same pose was
    // played again.
    const int before = animator->play_count();
    e->step();  // one physics step in every frame of the fixture
    if (*c.line) {
      EXPECT_TRUE(log.contains(c.line));
    } else {
      EXPECT_FALSE(log.contains("Did Hit"));
      EXPECT_FALSE(log.contains("Did not Hit"));
    }
    if (animator->play_count() > before) ++poses[animator->current_state()];
  }
  if (c.plays) {
    // The choice of pose varies, so only a low bound is checked. If both were equally likely, one
    // of them would come up five times or fewer in 40 about once in 700,000 runs.
    EXPECT_GT(poses["Pose1"], 5);
    EXPECT_GT(poses["Pose2"], 5);
  } else {
    EXPECT_TRUE(poses.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Touches, ScanTouchTest,
                         ::testing::ValuesIn(std::vector<TouchCase>{
                             {"Character", 540, "3D", "Did Hit", true},
                             {"EmptySpace", 20, "3D", "Did not Hit", false},
                             {"OtherTag", 540, "Untagged", "", false},
                         }),
                         [](const auto& p) { return std::string(p.param.label); });

// The fade slows towards its end: half way through, 1 - 0.5 * 0.5 gives an alpha of 0.75. The menu
// is still absent after 0.65 s and present after 0.75 s, and its own time stamp then narrows that
// to 0.7 s, give or take a frame.
TEST_F(ScanLoopTest, LeavingFadesToOpaqueThenLoadsTheMainMenuAt07Seconds) {
  Start();
  const double clicked = e->time();
  scene.controller->backToMainMenu();
  e->step_seconds(0.25);
  EXPECT_NEAR(scene.transisi->alpha(), 0.75, 1e-3) << "half way through a half-second fade";
  e->step_seconds(0.25);
  EXPECT_NEAR(scene.transisi->alpha(), 1, 1e-4);
  // menu_built_at starts at -1 and is set when the menu scene is built, so a negative value means
  // not built yet.
  EXPECT_LT(menu_built_at, 0);
  e->step_seconds(0.15);
  EXPECT_LT(menu_built_at, 0);
  e->step_seconds(0.1);
  ASSERT_GE(menu_built_at, 0);
  EXPECT_NEAR(menu_built_at - clicked, 0.7, 1.0 / 60 + 1e-6);
  EXPECT_EQ(tracker().destroy_count(), 1);
}

// Which line the answer leads to. Silent means none of the three answer lines; the outbox line
// about keeping the entry is still logged.
enum class Outcome { Success, Silent, ErrorLine, BadAnswer };

struct AnswerCase {
  const char* label;
  CannedReply reply;
  Outcome outcome;
};

class ScanUnlockAnswerTest : public ScanLoopTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ScanUnlockAnswerTest, AnswerDecidesTheLineOnly) {
  const auto& c = GetParam();
  // Queued before the scene starts, so it answers the one request this test causes, ahead of the
  // fallback.
  server.Enqueue(c.reply);
  Start();
  live().show(kArka, InFront(), 1);
  ASSERT_TRUE(StepUntil([&] { return server.request_count() == 1; }));
  // The server counts a request before its answer has come back, so the transfer must finish too,
  // and a few frames then let the waiting task handle it.
  ASSERT_TRUE(StepUntil([&] { return web::web_transfers_in_flight() == 0; }));
  e->step(3);
  EXPECT_EQ(log.contains("Marker Uncommon_Arka_0_1 Unlocked Succesfully"), c.outcome == Outcome::Success);
  EXPECT_EQ(CountStarting("Error : ") == 1, c.outcome == Outcome::ErrorLine);
  EXPECT_EQ(CountStarting("Unlock answer for Uncommon_Arka_0_1 is not a valid answer") == 1,
            c.outcome == Outcome::BadAnswer);
  // The unlock is local and immediate, and a failed answer does not take it back. The server's
  // answer only settles whether the outbox keeps the entry.
  EXPECT_TRUE(Entry(kArka).isUnlocked);  // whatever the server says
  EXPECT_FALSE(log.contains_substring("secret-body"));
  // Kept on disk for the next log-in until the server acknowledges it.
  EXPECT_EQ(Outbox().Contains("", kArka), c.outcome != Outcome::Success);
  EXPECT_EQ(log.contains("Unlock outbox: Uncommon_Arka_0_1 kept for the next log-in"),
            c.outcome != Outcome::Success);
}

// Success needs the code as a string: "10003" counts with status 200 or 201 and with or without
// data, while the number 10003 is a bad answer. The secret-body text marks answers whose content
// must not reach the log.
INSTANTIATE_TEST_SUITE_P(
    Answers, ScanUnlockAnswerTest,
    ::testing::ValuesIn(std::vector<AnswerCase>{
        {"Created", CannedReply::Json(201, R"({"code":"10003","data":{}})"), Outcome::Success},
        {"Ok", CannedReply::Json(200, R"({"code":"10003"})"), Outcome::Success},
        {"OtherCode", CannedReply::Json(200, R"({"code":"secret-body"})"), Outcome::Silent},
        {"ServerError", CannedReply::Json(500, "secret-body"), Outcome::ErrorLine},
        {"NoAnswer", CannedReply::HangUp(), Outcome::ErrorLine},
        {"NotJson", CannedReply::Json(200, "secret-body{"), Outcome::BadAnswer},
        {"WrongType", CannedReply::Json(200, R"({"code":10003})"), Outcome::BadAnswer},
    }),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(ScanLoopTest, UnknownAndUncollectableNamesAreWarnedOnceAndSkipped) {
  Start();
  scene.controller->SetMultiMode();
  // Erased after Start(), because StartScan would put a missing entry back.
  Account().markerCollection.erase(kArka2);
  tracker().add_tracker_data(folder.str("packed/stray.tztd"), false);
  // The file may be written after its path was added, since it has to exist only when
  // load_tracker_data is called.
  folder.write_tracker("packed/stray.tztd", "Rare_Stray_9_9");
  tracker().load_tracker_data();
  ASSERT_TRUE(StepUntil([&] { return tracker().is_loaded("Rare_Stray_9_9"); }));
  live().show("Rare_Stray_9_9", InFront());
  live().show(kArka2, InFront());
  // Five frames of recognition, so a warning given in each frame would be counted five times.
  e->step(5);
  EXPECT_EQ(CountStarting("Recognised trackable 'Rare_Stray_9_9' is not registered"), 1u);
  EXPECT_EQ(CountStarting("Recognised trackable 'Uncommon_Arka_0_2' has no collection entry"), 1u);
  // The missing collection entry prevents the unlock but not the tracking, so the character still
  // appears, without pop-up or request.
  EXPECT_TRUE(scene.trackables[kArka2]->is_tracked());
  EXPECT_TRUE(Shown(kArka2));
  EXPECT_FALSE(scene.popup->active_self());
  EXPECT_EQ(CountStarting("UnlockMarker "), 0u);
}

TEST_F(ScanLoopTest, LeavingEndsUnlockTasksStillWaiting) {
  server.SetHandler([](const tazo::testing::RecordedRequest&) {
    // The answer is held back for 300 ms so that the scene is gone before it can arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return CannedReply::Json(200, R"({"code":"10003"})");
  });
  server.SetFallback(CannedReply::Json(200, R"({"code":"10003"})"));
  Start();
  live().show(kArka, InFront(), 1);
  e->step();
  ASSERT_TRUE(log.contains("UnlockMarker Uncommon_Arka_0_1 version 1.2.3"));
  e->load_scene("MainMenu");
  e->step();
  // The server may or may not have the request by now; either way its answer is not handled.
  server.WaitForRequests(1, 200);
  // Longer than the server's 300 ms delay, so an answer to a request already received would have
  // arrived before the last five frames.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  e->step(5);
  EXPECT_FALSE(log.contains_substring("Unlocked Succesfully"));
  EXPECT_FALSE(log.contains_substring("Error : "));
  EXPECT_EQ(web::web_transfers_in_flight(), 0u);  // released with the task
  // The account outlives the scene, so the unlock stays although the task that would have read the
  // answer is gone.
  EXPECT_TRUE(Entry(kArka).isUnlocked);
  EXPECT_TRUE(Outbox().Contains("", kArka)) << "the answer was never seen";
}

}  // namespace
