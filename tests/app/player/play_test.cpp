// The headless player end to end, through the real `tazo` program and its embedded server.
#include "server/server.hpp"
#include "testing/run_program.hpp"
#include "tests/app/player/scripts.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Outcome = tazo::testing::ProgramRun;

using tazo::testing::kToScanScene;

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

  Outcome play(const std::string& args) { return play_on("app", args); }
  Outcome play_on(const std::string& folder, const std::string& args) {
    return tazo::testing::RunPlayer((data_ / folder).string(), args);
  }

  fs::path data_;
};

std::size_t Find(const std::string& text, const std::string& part) { return text.find(part); }

// Where `part` is, after `from`; npos when it is not there.
std::size_t After(const std::string& text, const std::string& part, std::size_t from) {
  return from == std::string::npos ? std::string::npos : text.find(part, from);
}

// Each of `parts` stands in `output`, each at or after where the one before it begins.
void ExpectInOrder(const std::string& output, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const auto& part : parts) {
    at = After(output, part, at);
    if (at == std::string::npos) {
      ADD_FAILURE() << "not found in order: " << part << "\n" << output;
      return;
    }
  }
}

std::vector<nlohmann::json> JsonLines(const std::string& output) {
  std::vector<nlohmann::json> out;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));  // every line is JSON
  return out;
}

TEST_F(PlayTest, DefaultSessionPassesAndASecondLaunchSeesTheCollection) {
  Outcome first = play("");
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_NE(first.output.find("session passed"), std::string::npos);
  EXPECT_NE(first.output.find("Marker Uncommon_Arka_0_1 Unlocked Succesfully"), std::string::npos);
  EXPECT_NE(first.output.find("http: cid 20001 Uncommon_Arka_0_1 -> 200"), std::string::npos) << first.output;

  // The same session again on the same data folder: the three are already the server's, so no
  // pop-up shows and the deck still counts three.
  Outcome second = play("");
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_NE(second.output.find("no button PopUpUnlockedClose is on the screen; passed over"), std::string::npos)
      << second.output;
  EXPECT_NE(second.output.find("Uncommon_Arka_0_1 True"), std::string::npos);
  // The embedded server's folder holds e-mails and key verifiers.
  EXPECT_EQ(fs::status(data_ / "app" / "server").permissions(), fs::perms::owner_all);
}

TEST_F(PlayTest, RecordedSessionUnlocksItsMedallionsOnTheServer) {
  const std::string folder = std::string(TAZO_SOURCE_DIR) + "/assets/sessions/recorded-two";
  auto s =
      script("recorded", std::string(kToScanScene) + "session \"" + folder +
                             "\"\nexpect collected Uncommon_Bumi_1_1\nexpect collected Uncommon_Citra_2_1\n");
  Outcome r = play(s.string());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Marker Uncommon_Citra_2_1 Unlocked Succesfully"), std::string::npos) << r.output;
  // Each frame the camera took is listed with what was in view.
  EXPECT_TRUE(std::regex_search(r.output, std::regex(R"(camera: frame \d+: Uncommon_Bumi_1_1 at \()")))
      << r.output;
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
      "old",
      "start\nexpect panel WarningVersionUI within 20\nexpect log-ever \"googlerespon InvalidVersion\"\n");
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
  EXPECT_NE(r.output.find("http: cid 10002 -> no answer: "), std::string::npos) << r.output;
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
  EXPECT_TRUE(std::regex_search(r.output, std::regex(R"(http: cid 10002 -> 4\d\d)"))) << r.output;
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
  auto s = script("bad", "start\n\n# fine so far\nwait 1e300\n");
  Outcome r = play(s.string());
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("line 4: SECONDS must be from 0 to 600, not 1e300 (wait SECONDS)"),
            std::string::npos)
      << r.output;
}

TEST_F(PlayTest, ScriptOverTheSizeCapIsRefusedWithoutLoadingIt) {
  const fs::path big = data_ / "big.tazo";
  { std::ofstream(big) << "start\n"; }
  fs::resize_file(big, 3ull << 30);  // sparse
  Outcome r = play(big.string());
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("the script is 3.0 GiB; a session script is at most 1.0 MiB"), std::string::npos)
      << r.output;
}

TEST_F(PlayTest, SessionStopsAtItsAppTimeLimit) {
  auto s = script("long", "wait 600\nwait 600\n");
  Outcome r = play("--max-app-time 5 " + s.string());
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("the session used up its app time of 5 s (--max-app-time)"), std::string::npos)
      << r.output;
}

// A character touched says which pose it played; `expect log` sees only the lines since the
// previous command began, so a "Did not Hit" after a "Did Hit" does not pass for one; the two
// fingers zoom the scan scene's camera.
TEST_F(PlayTest, ScanSceneTouchesPinchesAndTheReachOfExpectLog) {
  auto s = script("touch", std::string(kToScanScene) +
                               "show Uncommon_Arka_0_1 at 0 0 0.3 600\n"
                               "touch 540 960\n"
                               "expect log \"Did Hit\"\n"
                               "expect log-ever \"Did Hit\"\n"
                               "pinch 440 960 640 960 240 960 840 960\n"
                               "pinch 240 960 840 960 500 960 580 960\n"
                               "touch 10 10\n"
                               "expect log \"Did Hit\"\n");
  Outcome r = play(s.string());
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(std::regex_search(r.output, std::regex(R"(log: Did Hit\n  Pose[12] played on Arka\n)")))
      << r.output;
  ExpectInOrder(r.output,
                {"> pinch 440", "camera zoom 4 of at most 4 (was 0)", "> pinch 240",
                 "camera zoom 0 of at most 4 (was 4)", "log: Did not Hit",
                 "> expect log \"Did Hit\"    (line 15", "expect failed: no log line holds \"Did Hit\"",
                 "lines logged since the previous command began:\n    Did not Hit\n"});
  EXPECT_EQ(Find(r.output, "session FAILED"), r.output.size() - std::string("session FAILED\n").size());
}

// `show` says why nothing can see a medallion, and a failed `expect collected` says what the
// device and the server hold for it.
TEST_F(PlayTest, ShowAndExpectCollectedSayWhyNothingChanged) {
  auto s = script("show",
                  "start\nexpect scene MainMenu within 20\nshow Uncommon_Arka_0_1\nwait 3\n"
                  "press ScanButton\nwait 1.5\npress RarityCommon\n"
                  "show Uncommon_Arka_0_2\n"
                  "expect log \"Load Marker Selesai\" within 10\n"
                  "show Nope_X_9_9\nshow Epic_Bumi_1_12 at 0 0 0.3 30\nshow Uncommon_Arka_0_1 30\n"
                  "expect collected Epic_Bumi_1_12\n");
  Outcome r = play(s.string());
  EXPECT_EQ(r.status, 1) << r.output;
  const std::vector<std::string> said = {
      "nothing can see Uncommon_Arka_0_1: the scene is MainMenu; only the scan scene looks at the camera",
      "nothing can see Uncommon_Arka_0_2: the scene is MainMenu",
      "nothing can see Nope_X_9_9: the content pack has no medallion Nope_X_9_9",
      "nothing can see Epic_Bumi_1_12: Epic_Bumi_1_12 is in group 2; the scan scene loaded group 0",
      "http: cid 20001 Uncommon_Arka_0_1 -> 200",
      "expect failed: Epic_Bumi_1_12 is not collected",
      "the device's collection: Epic_Bumi_1_12 not collected (1 of 150 collected)",
      "the server's list at log-in: Epic_Bumi_1_12 not collected",
      "unlock requests for it in this session: none",
  };
  ExpectInOrder(r.output, said);
  EXPECT_EQ(Find(r.output, "nothing can see Uncommon_Arka_0_1: the scan"), std::string::npos) << r.output;
}

TEST_F(PlayTest, TutorialPageAndPictureAndTheDeckScrollOffset) {
  auto s = script("menu",
                  "start\nexpect scene MainMenu within 20\nwait 3\npress HowToPlayButton\nwait 1.5\n"
                  "press NextTutorButton\nwait 0.3\nwait 1\npress HowToPlayCloseButton\nwait 1.5\n"
                  "press DeckButton\nwait 1.5\ndrag 540 900 540 1300\n");
  Outcome r = play(s.string());
  EXPECT_EQ(r.status, 0) << r.output;
  const std::vector<std::string> said = {
      "tutorial: page 1 of 5, picture HTP1 shown (fill 1.00)",
      "> press NextTutorButton",
      "tutorial: page 2 of 5, picture HTP1 shown",  // the page counts at once, the picture later
      "> wait 0.3",
      "tutorial: page 2 of 5, picture HTP1 not shown (fill 0.00)",
      "> wait 1",
      "tutorial: page 2 of 5, picture HTP2 shown (fill 1.00)",
      "> drag 540 900 540 1300",
      // 400 pixels up in 10 frames, less the first 44 that went by before the drag began.
      // x: the content sits left by the cards' rest position, so that they rest in the middle.
      "scroll offset: MainMenuCanvas/PanelDeckByChar/DeckByCharScroll content at (-294, 356) (was (-294, 0))",
  };
  ExpectInOrder(r.output, said);
}

// The medallion deck scrolls with a finger, as far as its last row and back to its top; a tap
// presses a medallion where it shows, none that the viewport hides, and a drag over the pop-up
// moves nothing under it. Reopened, the deck starts at its top again.
TEST_F(PlayTest, MedallionDeckScrollsUnderAFinger) {
  auto s = script("deck",
                  "start\nexpect scene MainMenu within 20\nwait 3\npress DeckButton\nwait 1.5\n"
                  "press CharCard0\nwait 1.5\n"
                  "drag 540 400 540 1500\n"
                  "drag 540 1500 540 1400\n"
                  // the first medallion, scrolled up out of the viewport, then the fourth
                  "touch 220 1804\n"
                  "touch 220 1484\nexpect panel PanelPopUpDetailTazos\n"
                  "drag 540 1200 540 400\n"
                  "press PopUpCloseButton\nwait 1.5\npress DeckTazosBackButton\nwait 1.5\n"
                  "press CharCard1\nwait 1.5\n"
                  "drag 60 1000 60 1000 2\n");
  Outcome r = play(s.string());
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string view = "scroll offset: MainMenuCanvas/PanelDeckTazos/DeckTazosScroll content at ";
  const std::vector<std::string> said = {
      "> drag 540 400 540 1500",
      view + "(0, 360) (was (0, 0))",  // six rows of 320 in a viewport of 1560
      "> drag 540 1500 540 1400",
      view + "(0, 304) (was (0, 360))",  // 100 down, less the 44 of the threshold
      "> touch 220 1804",
      "> touch 220 1484",
      "PanelPopUpDetailTazos/BiggerTazos",
      "> drag 540 1200 540 400",
      view + "(0, 304) (unchanged)",
      "> drag 60 1000 60 1000 2",
      view + "(0, 0) (unchanged)",
  };
  ExpectInOrder(r.output, said);
  const std::size_t hidden = Find(r.output, "> touch 220 1804"), shown = Find(r.output, "> touch 220 1484");
  ASSERT_LT(hidden, shown);
  EXPECT_EQ(r.output.substr(hidden, shown - hidden).find("PanelPopUpDetailTazos"), std::string::npos)
      << r.output;
}

// The text transcript prints a command's line when it begins, so the lines a long wait logs come
// between its notes, in order; the JSON form holds the same, in the command's object.
TEST_F(PlayTest, FailedWaitShowsLogLinesBetweenItsNotesInBothForms) {
  const std::string text =
      "start\nexpect scene MainMenu within 20\nwait 3\npress ScanButton\nwait 1.5\n"
      "press RarityCommon\nexpect text \"Nope\" within 4\n";
  auto s = script("wait", text);
  Outcome r = play(s.string());
  EXPECT_EQ(r.status, 1) << r.output;
  ExpectInOrder(r.output, {"> expect text \"Nope\" within 4", "log: We have all the permissions!",
                           "note: still waiting (2 s): expect text \"Nope\"", "note: still waiting (4 s)",
                           "expect failed: no text \"Nope\""});

  Outcome j = play_on("json", "--json " + s.string());
  EXPECT_EQ(j.status, 1) << j.output;
  auto lines = JsonLines(j.output);
  const nlohmann::json* failed = nullptr;
  for (auto& l : lines)
    if (l.contains("ok") && !l["ok"].get<bool>()) failed = &l;
  ASSERT_TRUE(failed) << j.output;
  const auto& events = (*failed)["log"];
  std::ptrdiff_t permissions = -1, note = -1;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].value("text", "") == "We have all the permissions!")
      permissions = static_cast<std::ptrdiff_t>(i);
    if (events[i].value("note", "").starts_with("still waiting (2 s)")) note = static_cast<std::ptrdiff_t>(i);
  }
  EXPECT_GE(permissions, 0) << failed->dump();
  EXPECT_GT(note, permissions) << failed->dump();
}

// Every command and every line carries the app time and frame, in both forms, and the two forms
// list the same lines at the same stamps.
TEST_F(PlayTest, TextAndJsonTranscriptsStampTheSameLines) {
  auto s = script(
      "both", std::string(kToScanScene) + "show Uncommon_Arka_0_1 30\nexpect collected Uncommon_Arka_0_1\n");
  Outcome text = play_on("text", "--full-log " + s.string());
  Outcome json = play_on("json", "--json " + s.string());
  ASSERT_EQ(text.status, 0) << text.output;
  ASSERT_EQ(json.status, 0) << json.output;

  std::vector<std::string> from_text, from_json;
  std::regex command(R"(^> (.*)    \(line (\d+), (\d+\.\d{3}) s #(\d+)\)$)");
  std::regex event(R"(^  \[(\d+\.\d{3}) s #(\d+)\] (log|http|camera|note)( warning| error)?: (.*)$)");
  std::istringstream in(text.output);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, command)) from_text.push_back("command " + m[1].str() + " @" + m[4].str());
    else if (std::regex_match(line, m, event))
      from_text.push_back(m[3].str() + " " + m[5].str() + " @" + m[2].str());
  }
  for (auto& j : JsonLines(json.output)) {
    if (j.contains("command")) {
      ASSERT_TRUE(j.contains("time") && j.contains("frame") && j.contains("end")) << j.dump();
      from_json.push_back("command " + j["command"].get<std::string>() + " @" +
                          std::to_string(j["frame"].get<int>()));
    }
    const nlohmann::json events = j.contains("command") ? j["log"] : nlohmann::json::array({j});
    for (auto& e : events) {
      if (!e.contains("frame")) continue;
      std::string what;
      if (e.contains("text")) what = "log " + e["text"].get<std::string>();
      else if (e.contains("note")) what = "note " + e["note"].get<std::string>();
      else if (e.contains("request")) what = "http";
      else if (e.contains("camera")) what = "camera";
      ASSERT_TRUE(e.contains("time")) << e.dump();
      from_json.push_back(what + " @" + std::to_string(e["frame"].get<int>()));
    }
  }
  // The JSON form names a request's or a frame's parts as members; compare their kind and stamp.
  for (auto& t : from_text)
    if (t.starts_with("http ") || t.starts_with("camera "))
      t = t.substr(0, t.find(' ')) + t.substr(t.rfind(" @"));
  // Notes give the data folder and the server's port, which differ between the two runs.
  auto drop_notes = [](std::vector<std::string>& v) {
    std::erase_if(v, [](const std::string& x) { return x.starts_with("note "); });
  };
  drop_notes(from_text);
  drop_notes(from_json);
  EXPECT_GT(from_text.size(), 20u);
  EXPECT_EQ(from_text, from_json);
}

TEST_F(PlayTest, FullLogFoldsAndCutsNothing) {
  auto s = script("log", "start\nexpect scene MainMenu within 20\n");
  Outcome folded = play_on("folded", s.string());
  Outcome full = play_on("full", "--full-log " + s.string());
  ASSERT_EQ(folded.status, 0) << folded.output;
  ASSERT_EQ(full.status, 0) << full.output;
  EXPECT_NE(folded.output.find("log: False   (x150, to "), std::string::npos) << folded.output;
  EXPECT_NE(folded.output.find(" more log lines (--full-log shows them)"), std::string::npos)
      << folded.output;
  EXPECT_EQ(full.output.find("more lines"), std::string::npos) << full.output;
  std::size_t falses = 0;
  for (std::size_t at = 0; (at = full.output.find("log: False\n", at)) != std::string::npos; ++at) ++falses;
  EXPECT_EQ(falses, 150u);
}

TEST_F(PlayTest, JsonTranscriptHasOneObjectPerLine) {
  auto s = script("json", "start\nexpect scene MainMenu within 20\n");
  Outcome r = play("--json " + s.string());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("{\"result\":\"passed\"}"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\"command\":\"expect scene MainMenu within 20\""), std::string::npos);
  bool login = false;
  for (auto& j : JsonLines(r.output))
    if (j.contains("log"))
      for (auto& e : j["log"])
        if (e.contains("request") && e["request"].value("cid", "") == "10002")
          login =
              e["request"]["status"] == 200 && e["request"]["bytes"].get<int>() > 0 && e.contains("frame");
  EXPECT_TRUE(login) << r.output;
}

// Without a name, `signin ok` signs in the account of --account, not the device's first one.
TEST_F(PlayTest, SignInTakesTheAccountOption) {
  Outcome first = play("");  // player@tazo.local collects three
  ASSERT_EQ(first.status, 0) << first.output;
  auto s = script("other",
                  "start\nexpect scene MainMenu within 20\nexpect log-ever \"Uncommon_Arka_0_1 False\"\n");
  Outcome other = play("--account other@tazo.local " + s.string());
  EXPECT_EQ(other.status, 0) << other.output;
  auto named = script("named",
                      "signin ok player@tazo.local\nstart\nexpect scene MainMenu within 20\n"
                      "expect collected Uncommon_Arka_0_1\n");
  Outcome back = play("--account other@tazo.local " + named.string());
  EXPECT_EQ(back.status, 0) << back.output;
  Outcome bad = play("--account nobody " + s.string());
  EXPECT_EQ(bad.status, 1) << bad.output;
  EXPECT_NE(bad.output.find("tazo play: --account: "), std::string::npos) << bad.output;
}

// `--init` makes the data folder's account and key for a game server started apart from the
// player (the two-terminal set-up); a server with another key answers 401, not nothing.
TEST_F(PlayTest, InitPreparesTheDataFolderForASeparateServer) {
  Outcome init = tazo::testing::RunPlayer((data_ / "app").string(), "--init");
  ASSERT_EQ(init.status, 0) << init.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(init.output, m, std::regex(R"(public key: (\S+))"))) << init.output;
  const std::string key = m[1];
  EXPECT_TRUE(fs::exists(key)) << key;
  Outcome other = tazo::testing::RunPlayer((data_ / "other").string(), "--init");
  ASSERT_EQ(other.status, 0) << other.output;

  struct Case {
    std::string key;
    std::string script;
    std::string said;
  };
  for (const Case& c : std::vector<Case>{
           {key, "start\nexpect scene MainMenu within 20\n", "http: cid 10003 -> 200"},
           {(data_ / "other" / "gamesvc" / "public-key.pem").string(),
            "start\nexpect panel WarningConnectionUI within 20\n", "http: cid 10002 -> 401"},
       }) {
    tazo::server::Config cfg;
    cfg.port = 0;
    cfg.database_path = (data_ / "server.db").string();
    cfg.content_path = std::string(TAZO_SOURCE_DIR) + "/assets/content/pack.json";
    cfg.public_key_files = {c.key};
    cfg.log_level = "off";
    tazo::server::Server server(cfg);
    server.start();
    auto s = script("remote", c.script);
    Outcome r = play("--server " + server.url() + " " + s.string());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    server.stop();
  }
}

// Signed in as the browser app signs in: through the game server's sign-in issuer, with no
// key in the data folder. The account is registered once; the next launch only takes a token;
// another device cannot take the e-mail over, and the app shows it as a failed log-in.
TEST_F(PlayTest, SignsInThroughTheIssuerOfASeparateServer) {
  tazo::server::Config cfg;
  cfg.port = 0;
  cfg.database_path = (data_ / "server.db").string();
  cfg.content_path = std::string(TAZO_SOURCE_DIR) + "/assets/content/pack.json";
  cfg.sign_in_folder = (data_ / "sign-in").string();
  cfg.log_level = "off";
  tazo::server::Server server(cfg);
  server.start();
  const std::string remote = "--server " + server.url() + " --issuer " + server.url() + " ";

  auto unlock =
      script("unlock", std::string(kToScanScene) +
                           "show Uncommon_Arka_0_1 at 0 0 0.3 30\nexpect collected Uncommon_Arka_0_1\n");
  Outcome first = play(remote + unlock.string());
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_NE(first.output.find("signing in through the sign-in issuer at " + server.url()), std::string::npos);
  EXPECT_NE(first.output.find("http: cid 10002 -> 200"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("http: cid 20001 Uncommon_Arka_0_1 -> 200"), std::string::npos) << first.output;
  EXPECT_FALSE(fs::exists(data_ / "app" / "gamesvc" / "private-key.pem"));

  std::ifstream in(data_ / "app" / "gamesvc" / "remote-accounts.json");
  const nlohmann::json accounts = nlohmann::json::parse(in);
  const std::string secret = accounts["accounts"][0]["secret"];
  ASSERT_EQ(secret.size(), 43u);
  EXPECT_EQ(first.output.find(secret), std::string::npos);

  auto again =
      script("again", "start\nexpect scene MainMenu within 20\nexpect collected Uncommon_Arka_0_1\n");
  Outcome second = play(remote + again.string());
  EXPECT_EQ(second.status, 0) << second.output;
  // One request to the issuer (the token, no new registration), then the log-in.
  std::size_t issuer_requests = 0;
  for (std::size_t at = Find(second.output, "http: request "); at != std::string::npos;
       at = After(second.output, "http: request ", at + 1))
    ++issuer_requests;
  EXPECT_EQ(issuer_requests, 1u) << second.output;
  EXPECT_NE(second.output.find("http: request /signin/token -> 200"), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("http: cid 10002 -> 200"), std::string::npos) << second.output;

  auto refused = script("refused", "start\nexpect panel WarningConnectionUI within 20\n");
  Outcome other = play_on("other-device", remote + refused.string());
  EXPECT_EQ(other.status, 0) << other.output;
  EXPECT_NE(other.output.find("http: request /signin/register -> 409"), std::string::npos) << other.output;
  // The failed sign-in leaves the log-in without an e-mail, which the server refuses.
  EXPECT_NE(other.output.find("http: cid 10002 -> 400"), std::string::npos) << other.output;
  server.stop();
}

// The embedded game server runs the issuer itself with --issuer self.
TEST_F(PlayTest, EmbeddedServerRunsItsOwnIssuer) {
  auto s = script("self", "start\nexpect scene MainMenu within 20\n");
  Outcome r = play("--issuer self " + s.string());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("http: cid 10002 -> 200"), std::string::npos) << r.output;
  EXPECT_TRUE(fs::exists(data_ / "app" / "server" / "sign-in" / "accounts.json"));
}

// Photos are listed frame by frame with what was recognised, and the summary follows the
// command's own line.
TEST_F(PlayTest, PhotoSessionListsEachFrameAndSumsUpAfterItsCommand) {
  const fs::path photos = data_ / "photos";
  fs::create_directories(photos);
  const fs::path pictures = fs::path(TAZO_BINARY_DIR) / "assets" / "pictures";
  ASSERT_TRUE(fs::exists(pictures / "Uncommon_Arka_0_1.png")) << "the build's packed pictures";
  fs::copy_file(pictures / "Uncommon_Arka_0_1.png", photos / "1.png");
  std::ofstream(photos / "2.png") << "not a picture";
  auto s = script("photos", std::string(kToScanScene) + "session \"" + photos.string() +
                                "\"\nexpect collected Uncommon_Arka_0_1\n");
  Outcome r = play(s.string());
  EXPECT_EQ(r.status, 0) << r.output;
  ExpectInOrder(r.output, {"> session ", "note: playing 2 photos of ",
                           "camera: frame 1 (1.png): Uncommon_Arka_0_1 at (0.000, 0.000, 0.050) m, turned (",
                           "camera: frame 2 (2.png): nothing recognised",
                           "  2 photos in 2 frames: 1 with a medallion in view, 1 unreadable; recognition "});
}

}  // namespace
