/*
 * Checks how a session script is read, without running a single command. Text goes through
 * `ParseScript`, which either returns commands carrying their line, arguments and action, or
 * throws a `ScriptError` that names the line and the fault. `ReadScriptFile` is tried with inputs
 * too large to load, and the README is compared with the table generated from the verbs.
 */
#include "app/player/session_script.hpp"
#include "app/player/verbs.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using tazo::player::ParseScript;
using tazo::player::ScriptError;

TEST(SessionScript, ParsesWordsQuotesCommentsAndWithin) {
  auto cmds = ParseScript(
      "# comment\n\npress DeckButton\nexpect text \"Total Collection : 3/150\" within 2.5\n"
      "show Rare_X_1_2 at 0 0.1 0.3 30   # trailing comment\n");
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[0].line, 3);
  EXPECT_EQ(cmds[0].args, (std::vector<std::string>{"DeckButton"}));
  // Quotes group words and are then dropped, while `within` and its number stay in the list as
  // plain arguments.
  EXPECT_EQ(cmds[1].args, (std::vector<std::string>{"text", "Total Collection : 3/150", "within", "2.5"}));
  // The name, `at`, three coordinates and the frame count make six; the trailing comment adds
  // none.
  EXPECT_EQ(cmds[2].args.size(), 6u);
  for (auto& c : cmds) EXPECT_TRUE(c.action) << c.text;
}

// Numbers at the ends of their ranges are taken.
TEST(SessionScript, AcceptsNumbersAtTheEndsOfTheirRanges) {
  // Parsing alone does not wait or draw, so 600 seconds and 36000 frames cost nothing here. The
  // second `show` also leaves out the frame count, which is optional.
  EXPECT_NO_THROW(
      ParseScript("wait 0\nwait 600\nframes 0\nframes 36000\ntouch 0 0\ntouch 1080 1920\ntouch 540.5 960.25\n"
                  "touch2 0 0 1080 1920 36000\ndrag 0 0 1 1 1\npinch 0 0 1 1 2 2 3 3 36000\n"
                  "show M at -10 10 0.01 36000\nshow M at 0 0 10\nexpect scene X within 600\nexpect log \"a "
                  "b\" within 0\n"));
}

// One faulty script: `line` counts from 1, and `message` need only be a part of the error's text.
struct Bad {
  const char* name;
  std::string text;
  int line;
  const char* message;
};

class SessionScriptBad : public ::testing::TestWithParam<Bad> {};

TEST_P(SessionScriptBad, NamesTheLineAndTheFault) {
  try {
    ParseScript(GetParam().text);
    // Reached only if the parser took the script. An exception of another type is not caught
    // below, so it fails the test as well.
    FAIL() << "accepted";
  } catch (const ScriptError& e) {
    EXPECT_EQ(e.line(), GetParam().line);
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionScriptBad,
    ::testing::ValuesIn(std::vector<Bad>{
        {"UnknownVerb", "start\njump 3\n", 2, "unknown command 'jump'"},
        {"UnclosedQuote", "expect text \"abc\n", 1, "unclosed quote"},
        {"NotANumber", "wait soon\n", 1, "'soon' is not a number"},
        {"TrailingJunk", "wait 5s\n", 1, "'5s' is not a number"},
        {"ExpectWhat", "expect colour red\n", 1, "expect what?"},
        {"WithinNeedsNumber", "expect scene A within x\n", 1, "'x' is not a number"},
        {"WithinNeedsSeconds", "expect scene A within\n", 1, "'expect' needs SECONDS"},
        {"ShowAtNeedsThree", "show M at 1 2\n", 1, "'show' needs Z"},
        {"SigninKind", "signin maybe\n", 1, "ok, cancel or fail"},
        {"TooManyArgs", "back now\n", 1, "'now' is one word too many for 'back'"},
        {"MissingArg", "start\n\n# fine so far\npress\n", 4, "'press' needs NAME (press NAME)"},
        // Numbers that once aborted or hung the player, refused when the script is read.
        {"FramesOverflowInt", "frames 99999999999\n", 1, "N must be a whole number from 0 to 36000"},
        {"FramesHuge", "frames 2147483647\n", 1, "N must be a whole number from 0 to 36000"},
        {"FramesFraction", "frames 1.5\n", 1, "N must be a whole number"},
        {"FramesNegative", "frames -1\n", 1, "N must be a whole number"},
        {"TouchHuge", "touch 1e308 5\n", 1, "X must be from 0 to 1080, not 1e308"},
        {"TouchBeyondDouble", "touch 1e999 5\n", 1, "X must be from 0 to 1080"},
        {"TouchNan", "touch nan nan\n", 1, "X must be from 0 to 1080, not nan"},
        {"TouchOffScreen", "touch 540 1921\n", 1, "Y must be from 0 to 1920"},
        {"WaitInf", "wait inf\n", 1, "SECONDS must be from 0 to 600, not inf"},
        {"WaitHuge", "wait 1e300\n", 1, "SECONDS must be from 0 to 600"},
        {"WaitNan", "wait nan\n", 1, "SECONDS must be from 0 to 600, not nan"},
        {"WaitNegative", "wait -5\n", 1, "SECONDS must be from 0 to 600, not -5"},
        {"WithinHuge", "expect text \"X\" within 1e300\n", 1, "SECONDS must be from 0 to 600"},
        {"GestureZeroFrames", "drag 1 2 3 4 0\n", 1, "FRAMES must be a whole number from 1"},
        {"PinchNegative", "pinch 1 2 3 4 5 6 -7 8\n", 1, "TX2 must be from 0 to 1080"},
        {"ShowBehindTheCamera", "show M at 0 0 -0.3\n", 1, "Z must be from 0.01 to 10"},
        {"ShowFarAway", "show M at 11 0 0.3\n", 1, "X must be from -10 to 10"},
        {"ShowZeroFrames", "show M 0\n", 1, "FRAMES must be a whole number from 1"},
        {"LineTooLong", std::string("screen #") + std::string(20000, 'x') + "\n", 1,
         "the line is over 16384 bytes"},
    }),
    [](const ::testing::TestParamInfo<Bad>& p) { return std::string(p.param.name); });

TEST(SessionScript, RefusesAScriptOverTheCapBeforeReadingIt) {
  // Newlines alone would parse as an empty script, so only the size, one byte past the cap, can
  // cause the error.
  const std::string text(tazo::player::kMaxScriptBytes + 1, '\n');
  EXPECT_THROW(ParseScript(text), ScriptError);
  // A file of 3 GB (sparse: it takes no disk) is refused from its size, not loaded.
  const fs::path big = fs::temp_directory_path() / ("tazo-script-" + std::to_string(::getpid()) + ".tazo");
  { std::ofstream(big) << "start\n"; }
  // The `ull` suffix matters: 3 shifted by 30 is 3221225472, too large for a 32-bit int. It is
  // exactly 3 GiB, hence the "3.0 GiB" expected below.
  fs::resize_file(big, 3ull << 30);
  try {
    tazo::player::ReadScriptFile(big.string());
    // Unlike `FAIL()`, this does not return from the test, so the file is still removed at the
    // end.
    ADD_FAILURE() << "read";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("the script is 3.0 GiB; a session script is at most 1.0 MiB"),
              std::string::npos)
        << e.what();
  }
  fs::remove(big);
}

// Such a device has no useful size to check beforehand, so the limit has to hold while bytes are
// being read; without it this test would not end.
TEST(SessionScript, ReadsWhatAPipeGivesUpToTheCap) {
  // Endless input, as from /dev/zero: refused once past the cap.
  EXPECT_THROW(tazo::player::ReadScriptFile("/dev/zero"), std::runtime_error);
}

// The README's command table is the verb table: a verb added or changed shows in both.
TEST(SessionScript, ReadmeCommandTableIsTheVerbTable) {
  std::ifstream in(std::string(TAZO_SOURCE_DIR) + "/README.md");
  std::stringstream readme;
  readme << in.rdbuf();
  const std::string table = tazo::player::CommandTableMarkdown();
  // The table must appear as one unbroken block, identical down to spaces and line ends. A README
  // that cannot be opened reads as empty text and fails here too.
  EXPECT_NE(readme.str().find(table), std::string::npos) << "the README's table should read:\n" << table;
}

}  // namespace
