// The player's pictures through the `tazo` program: a PNG after every step with a browser
// report, the picture of a named state, and a clear failure where no EGL display can be had.
#include "app/player/pictures.hpp"
#include "platform/render/png_writer.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string tazo() { return std::string(TAZO_BINARY_DIR) + "/app/tazo"; }

// A file that cannot be opened reads as an empty string, so a missing report shows up as a failed
// search for its text and not as an exception.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// glvnd finds no EGL vendor: what a machine without Mesa's EGL sees.
const char* kNoEgl = "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent ";

// One run of the player supplies everything checked here: six script commands should leave six
// numbered pictures and a report that names each of them.
TEST(Screenshots, APictureAfterEveryStepAndAReportOfThem) {
  tazo::testing::TempFolder tmp("tazo-shots-");
  const std::string script = tmp.write_text("s.tazo",
                                            "signin ok\n"
                                            "start\n"
                                            "expect scene MainMenu within 20\n"
                                            "wait 3\n"
                                            "expect no-text \"<b>&\"\n"
                                            "screen\n");
  const auto run = tazo::testing::RunPlayer(tmp.str("data"), "'" + script + "' --screenshots '" + tmp.str("shots") + "'");
  ASSERT_EQ(run.status, 0) << run.output;
  // The number is the command's place in the script, and the rest is its text with each run of
  // other characters turned into one dash. In the fifth, the space, quote and < before the b make
  // a single dash, and the >&" after it leaves nothing.
  const std::vector<std::string> expected = {"001-signin-ok.png", "002-start.png", "003-expect-scene-MainMenu-within-20.png",
                                             "004-wait-3.png", "005-expect-no-text-b.png", "006-screen.png"};
  for (const auto& name : expected) {
    std::string error;
    const auto picture = render::ReadPng(tmp.str("shots/" + name), error);
    EXPECT_EQ(picture.width, 540) << name << ": " << error;
    EXPECT_EQ(picture.height, 960) << name;
  }
  // After the entry animation the menu is drawn: not a black frame.
  std::string error;
  // The fourth picture is used because it follows the three seconds of waiting.
  const auto menu = render::ReadPng(tmp.str("shots/004-wait-3.png"), error);
  long lit = 0;
  // A pixel counts as lit when its three channels add up to more than 60 of a possible 765. At 540
  // x 960 more than 259200 of the 518400 pixels must be lit; a picture without pixels fails too,
  // as 0 is not greater than 0.
  for (std::size_t i = 0; i < menu.rgb.size(); i += 3) lit += (menu.rgb[i] + menu.rgb[i + 1] + menu.rgb[i + 2]) > 60;
  EXPECT_GT(lit, static_cast<long>(menu.rgb.size() / 3 / 2));

  const std::string html = read(tmp.path() / "shots" / "report.html");
  // The report refers to a picture by its bare file name, which resolves because both lie in the
  // same folder.
  for (const auto& name : expected) EXPECT_NE(html.find("src=\"" + name + "\""), std::string::npos) << name;
  EXPECT_NE(html.find("<code>expect scene MainMenu within 20</code>"), std::string::npos);
  EXPECT_NE(html.find("START LOGIN GOOGLE"), std::string::npos);  // a log line of the start step
  EXPECT_NE(html.find("&lt;b&gt;&amp;"), std::string::npos);      // the command's text, escaped
  // The search keeps the command's own quotes, so it looks for the unescaped argument and not for
  // just any <b> in the page.
  EXPECT_EQ(html.find("\"<b>&\""), std::string::npos);
  EXPECT_NE(run.output.find("report.html"), std::string::npos);  // the transcript says where
}

// The same script runs with and without --screenshots, so the last run shows that only drawing
// needs EGL. Each play has its own data folder, d1 or d2, so the second starts with nothing left
// by the first.
TEST(Screenshots, WithoutAnEglDisplayPicturesFailClearlyAndThePlayerStillRuns) {
  tazo::testing::TempFolder tmp("tazo-noegl-");
  const std::string script = tmp.write_text("s.tazo", "signin ok\nstart\nexpect scene MainMenu within 20\n");
  const auto shots = tazo::testing::RunProgram(std::string(kNoEgl) + tazo() + " play --data '" + tmp.str("d1") + "' '" +
                                               script + "' --screenshots '" + tmp.str("shots") + "'");
  EXPECT_EQ(shots.status, 1);
  EXPECT_NE(shots.output.find("no EGL display"), std::string::npos) << shots.output;
  const auto render = tazo::testing::RunProgram(std::string(kNoEgl) + tazo() + " render main-menu '" + tmp.str("m.png") + "'");
  EXPECT_EQ(render.status, 1);
  EXPECT_NE(render.output.find("no EGL display"), std::string::npos) << render.output;
  // A failed render must not leave a picture behind that could pass for a result.
  EXPECT_FALSE(fs::exists(tmp.path() / "m.png"));
  const auto headless =
      tazo::testing::RunProgram(std::string(kNoEgl) + tazo() + " play --data '" + tmp.str("d2") + "' '" + script + "'");
  EXPECT_EQ(headless.status, 0) << headless.output;
}

// Status 2 marks a command line that makes no sense, as against 1 for a run that fails, such as
// one without an EGL display.
TEST(Render, UnknownStateIsAUsageErrorAndTheStatesAreListed) {
  tazo::testing::TempFolder tmp("tazo-render-");
  const auto bad = tazo::testing::RunProgram(tazo() + " render no-such-state '" + tmp.str("x.png") + "'");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.output.find("no state \"no-such-state\""), std::string::npos) << bad.output;
  const auto list = tazo::testing::RunProgram(tazo() + " render --list");
  EXPECT_EQ(list.status, 0);
  // These are the states that the golden picture tests render, so renaming one has to be done in
  // both places.
  for (const char* s : {"main-menu", "character-deck", "medallion-deck", "rarity-chooser", "scan", "unlock-popup"})
    EXPECT_NE(list.output.find(s), std::string::npos) << s;
}

struct FileNameCase {
  int step;
  const char* command;
  const char* file;
};

class StepFileNames : public ::testing::TestWithParam<FileNameCase> {};

// Names come from script text: nothing in them may leave the folder or trip a file system.
TEST_P(StepFileNames, KeepToPlainCharacters) {
  EXPECT_EQ(tazo::player::StepFileName(GetParam().step, GetParam().command), GetParam().file);
}

// The step is padded to three digits but not cut, so 1234 keeps all four. Dots and underscores
// stay, while slashes, backslashes and quotes become dashes, which leaves no path separator. The
// long wait is cut to 60 characters, number included, and .png brings the name to 64.
INSTANTIATE_TEST_SUITE_P(
    Cases, StepFileNames,
    ::testing::Values(FileNameCase{7, "press DeckButton", "007-press-DeckButton.png"},
                      FileNameCase{12, "show Uncommon_Arka_0_1 at 0 0 0.3 30", "012-show-Uncommon_Arka_0_1-at-0-0-0.3-30.png"},
                      FileNameCase{3, "session \"../../etc/passwd\"", "003-session-..-..-etc-passwd.png"},
                      FileNameCase{1234, "expect text \"a/b\\\\c\"", "1234-expect-text-a-b-c.png"},
                      FileNameCase{5, "wait 1234567890 1234567890 1234567890 1234567890 1234567890 1234567890",
                                   "005-wait-1234567890-1234567890-1234567890-1234567890-1234567.png"}));

// The expected text also pins that nothing is escaped twice: < gives &lt; and not &amp;lt;, while
// a bare & gives &amp;.
TEST(HtmlEscape, EscapesWhatHtmlTakesAsMarkup) {
  EXPECT_EQ(tazo::player::HtmlEscape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

}  // namespace

namespace {

// Both display variables are removed for this run, so the result is the same on a desktop as on a
// machine without a screen.
TEST(Window, WithoutADisplayItFailsClearlyBeforeTheAppRuns) {
  tazo::testing::TempFolder tmp("tazo-window-");
  const std::string script = tmp.write_text("s.tazo", "signin ok\nstart\n");
  const auto run = tazo::testing::RunProgram("env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER= " + tazo() +
                                             " play --window --data '" + tmp.str("d") + "' '" + script + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("tazo play: --window: "), std::string::npos) << run.output;
  // The transcript prints a command's line when the command begins, so the absence of "> start"
  // shows that the script never got that far.
  EXPECT_EQ(run.output.find("> start"), std::string::npos) << run.output;
}

}  // namespace
