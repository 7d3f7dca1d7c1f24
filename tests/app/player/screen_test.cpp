// The screen text's rectangles and visibility, read through the `tazo` program's transcript.
#include "testing/run_program.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The lines of the transcript that follow the command line `after`, up to the next command.
std::string screen_after(const std::string& transcript, const std::string& after) {
  const auto at = transcript.find("> " + after);
  if (at == std::string::npos) return {};
  const auto end = transcript.find("\n> ", at + 1);
  return transcript.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string line_of(const std::string& text, const std::string& part) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(part) != std::string::npos) return line;
  return {};
}

TEST(ScreenText, DuringAFadeWhatTheOverlayCoversIsListedAsHidden) {
  tazo::testing::TempFolder tmp("tazo-screen-");
  const std::string script = tmp.write_text("s.tazo",
                                            "signin ok\nstart\nexpect scene MainMenu within 20\nwait 3\n"
                                            "screen\n"
                                            "press DeckButton\nwait 0.6\nscreen\n"  // the overlay is opaque
                                            "wait 1.5\nexpect text \"Total Collection : 0/150\"\n"
                                            "screen\n");
  const auto run = tazo::testing::RunPlayer(tmp.str("data"), "'" + script + "'");
  ASSERT_EQ(run.status, 0) << run.output;
  // The screens in order: the menu, the menu under the black overlay, the deck.
  std::vector<std::string> screens;
  for (std::size_t at = run.output.find("> screen"); at != std::string::npos; at = run.output.find("> screen", at + 1))
    screens.push_back(screen_after(run.output.substr(at), "screen"));
  ASSERT_EQ(screens.size(), 3u) << run.output;

  // The deck button: 600 x 140, centred 200 pixels below the middle, once it has slid in.
  const std::string shown = line_of(screens[0], "[PanelMainMenu/DeckButton]");
  EXPECT_NE(shown.find("@ 240,690 600x140"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("hidden"), std::string::npos) << shown;
  const std::string covered = line_of(screens[1], "[PanelMainMenu/DeckButton]");
  EXPECT_NE(covered.find("(hidden: covered)"), std::string::npos) << screens[1];
  const std::string total = line_of(screens[2], "PanelDeckByChar/TotalCollection");
  EXPECT_NE(total.find("@ 90,1740 900x80"), std::string::npos) << total;
  EXPECT_EQ(total.find("hidden"), std::string::npos) << total;
  // Cards below the scroll view's bottom edge are outside it.
  EXPECT_NE(line_of(screens[2], "CharCard9]").find("(hidden: outside)"), std::string::npos) << screens[2];
}

}  // namespace
