// The headless player end to end, through the real `tazo` program and its embedded server.
#include "testing/run_program.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using Outcome = tazo::testing::ProgramRun;

class PlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = fs::temp_directory_path() / ("tazo-play-test-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(data_);
    fs::create_directories(data_);
  }
  void TearDown() override { fs::remove_all(data_); }

  fs::path script(const std::string& name, const std::string& text) {
    fs::path p = data_ / (name + ".tazo");
    std::ofstream(p) << text;
    return p;
  }

  Outcome play(const std::string& args) { return tazo::testing::RunPlayer((data_ / "app").string(), args); }

  fs::path data_;
};

TEST_F(PlayTest, DefaultSessionPassesAndASecondLaunchSeesTheCollection) {
  Outcome first = play("");
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_NE(first.output.find("session passed"), std::string::npos);
  EXPECT_NE(first.output.find("Marker Uncommon_Arka_0_1 Unlocked Succesfully"), std::string::npos);

  auto again = script("again",
                      "start\n"
                      "expect scene MainMenu within 20\n"
                      "expect collected Uncommon_Arka_0_1\n"
                      "expect collected Uncommon_Arka_0_2\n"
                      "expect collected Uncommon_Arka_0_3\n"
                      "wait 3\n"
                      "press DeckButton\n"
                      "expect text \"Total Collection : 3/150\" within 2\n");
  Outcome second = play(again.string());
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_NE(second.output.find("Uncommon_Arka_0_1 True"), std::string::npos);
}

TEST_F(PlayTest, RecordedSessionUnlocksItsMedallionsOnTheServer) {
  const std::string folder = std::string(TAZO_SOURCE_DIR) + "/assets/sessions/recorded-two";
  auto s = script(
      "recorded",
      "start\nexpect scene MainMenu within 20\nwait 3\npress ScanButton\nwait 1.5\npress RarityCommon\n"
      "expect log \"Load Marker Selesai\" within 10\nsession \"" +
          folder +
          "\"\n"
          "expect collected Uncommon_Bumi_1_1\nexpect collected Uncommon_Citra_2_1\n");
  Outcome r = play(s.string());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Marker Uncommon_Citra_2_1 Unlocked Succesfully"), std::string::npos) << r.output;
  auto again = script("again", "start\nexpect scene MainMenu within 20\n");
  Outcome second = play(again.string());
  EXPECT_NE(second.output.find("Uncommon_Bumi_1_1 True"), std::string::npos);
  EXPECT_NE(second.output.find("Uncommon_Arka_0_1 False"), std::string::npos);
}

TEST_F(PlayTest, ShippedRecordedScriptFindsItsSessionBesideIt) {
  Outcome r = play(std::string("'") + TAZO_SOURCE_DIR + "/assets/sessions/recorded.tazo'");
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(PlayTest, RefusedVersionShowsTheVersionWarning) {
  auto s = script(
      "old", "start\nexpect panel WarningVersionUI within 20\nexpect log \"googlerespon InvalidVersion\"\n");
  Outcome r = play("--app-version 0.9.0 " + s.string());
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(PlayTest, UnreachableServerShowsTheConnectionWarningAndKeepsRunning) {
  auto s = script("down",
                  "start\n"
                  "expect panel WarningConnectionUI within 20\n"
                  "wait 5\n"
                  "expect panel WarningConnectionUI\n"
                  "expect scene Startup\n");
  Outcome r = play("--server http://127.0.0.1:1/ " + s.string());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("googlerespon ERROR"), std::string::npos);
}

TEST_F(PlayTest, CancelledSignInStillLogsInAndIsRefused) {
  auto s = script("cancel",
                  "signin cancel\n"
                  "start\n"
                  "expect panel WarningConnectionUI within 20\n");
  Outcome r = play(s.string());
  EXPECT_EQ(r.status, 0) << r.output;
  // The log-in request went to the server and came back refused.
  EXPECT_NE(r.output.find("googlerespon ERROR"), std::string::npos) << r.output;
}

TEST_F(PlayTest, FailedExpectExitsOneAndShowsWhatWasThere) {
  auto s = script("fail", "start\nexpect scene MainMenu within 20\nexpect text \"No such text\"\n");
  Outcome r = play(s.string());
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("expect failed: no text \"No such text\" on the screen"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("what was there:"), std::string::npos);
}

TEST_F(PlayTest, BadScriptLineNamesItsLine) {
  auto s = script("bad", "start\n\n# fine so far\npress\n");
  Outcome r = play(s.string());
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("line 4: wrong number of arguments for 'press'"), std::string::npos) << r.output;
}

TEST_F(PlayTest, JsonTranscriptHasOneObjectPerLine) {
  auto s = script("json", "start\nexpect scene MainMenu within 20\n");
  Outcome r = play("--json " + s.string());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("{\"result\":\"passed\"}"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\"command\":\"expect scene MainMenu within 20\""), std::string::npos);
}

}  // namespace
