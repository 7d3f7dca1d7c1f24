/*
 * Tests the menu manager from the outside: a method call stands for a button press, frames are
 * stepped by count, then panels, texts, sprites and materials are read. At 60 frames a second a
 * panel switch lands 45 frames after the press, and several checks stand on the frame just before
 * that edge and on the edge itself. The groups cover the fade timeline, the numbered options, the
 * tutorial pages, the saved rarity and the decks. Deck tests mark medallions in the account first
 * and open the deck screen afterwards, because that is when they are counted.
 */
#include "tests/ui/menu/menu_fixture.hpp"

#include "platform/engine/tween.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>

namespace tazo::testing {
namespace {

// ---- the fade and switch timeline ----

class FadeTimelineTest : public MenuFixture {};

TEST_F(FadeTimelineTest, OverlayOpaqueAtHalfSecondSwitchAtThreeQuartersAnimationTenthLater) {
  // Placed well away from -650, so that the jump to that height later shows the exact frame on
  // which the animation starts.
  for (auto* r : rarity) r->transform().local_position = {0, 200, 0};
  menu->OpenChoose();

  // 29 frames are 0.483 s, just short of the full fade, so the alpha has to lie strictly between 0
  // and 1.
  e().step(29);
  EXPECT_LT(menu->transisi->alpha(), 1.0f);
  EXPECT_GT(menu->transisi->alpha(), 0.0f);
  e().step();  // 0.5 s
  EXPECT_FLOAT_EQ(menu->transisi->alpha(), 1.0f);

  e().step(14);  // 44 frames
  EXPECT_FALSE(On(kChooser));
  EXPECT_TRUE(On(kMainMenu));
  e().step();  // 0.75 s
  EXPECT_TRUE(On(kChooser));
  EXPECT_FALSE(On(kMainMenu));

  e().step(5);  // 50 frames: the animation is scheduled, not run
  EXPECT_FLOAT_EQ(rarity[0]->transform().local_position.y, 200.0f);
  e().step();  // 0.85 s: it starts by placing the buttons below the screen
  EXPECT_FLOAT_EQ(rarity[0]->transform().local_position.y, -650.0f);
  // The fade leaves the overlay opaque; clearing it is the switched-on panel's business.
  EXPECT_FLOAT_EQ(menu->transisi->alpha(), 1.0f);
}

TEST_F(FadeTimelineTest, SecondPressRunsASecondTask) {
  menu->OpenDeck();
  e().step(10);
  // A second press neither cancels the first nor joins it. Pressed at frames 0 and 10, the two
  // tasks end at their own switches, frames 45 and 55.
  menu->OpenDeck();
  EXPECT_EQ(menu->running_tasks(), 2u);
  e().step(35);
  EXPECT_EQ(menu->running_tasks(), 1u);
  e().step(10);
  EXPECT_EQ(menu->running_tasks(), 0u);
}

// ---- the nine options ----

enum class Want { On, Off, Keep };

struct OptionCase {
  const char* name;
  int option;
  // The test indexes this array by Panel, so the columns have to keep the order of that enum.
  std::array<Want, kPanelCount> panels;  // main, byChar, tazos, popUp, htp, chooser
};
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

// One-letter forms let each row of the table be read as six columns.
constexpr Want I = Want::On, O = Want::Off, K = Want::Keep;

// Keep marks a panel that the option does not touch: closing the pop-up turns the main menu off
// but leaves the chooser as it was. The numbers 0, 10 and -1 lie outside the options and change no
// panel.
const OptionCase kOptionCases[] = {
    {"OpenDeck", 1, {O, I, K, K, K, K}},
    {"Tutorial", 3, {O, K, K, K, I, K}},
    {"BackToMainMenu", 4, {I, O, O, O, O, O}},
    {"BackToDeckByChar", 5, {O, I, O, O, O, O}},
    {"OpenDeckByMedallion", 6, {K, O, I, K, K, K}},
    {"ShowPopUp", 7, {K, K, K, I, K, K}},
    {"ClosePopUp", 8, {O, O, I, O, O, K}},
    {"RarityChooser", 9, {O, O, O, O, O, I}},
    {"Zero", 0, {K, K, K, K, K, K}},
    {"Ten", 10, {K, K, K, K, K, K}},
    {"Negative", -1, {K, K, K, K, K, K}},
};

class OptionTest : public MenuFixture, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(OptionTest, SwitchesThePanelsFromEitherStartingState) {
  const OptionCase& c = GetParam();
  // Two starting states are needed to tell Keep from On and Off. From a single one, an untouched
  // panel would look the same as a panel set to the state it already had.
  for (bool startOn : {false, true}) {
    SCOPED_TRACE(startOn ? "all panels on" : "all panels off");
    SetAll(startOn);
    menu->BackTo(c.option);
    // Up to frame 44 no panel may have changed in either direction; the switch has to come on the
    // next frame for all of them at once.
    e().step(44);
    for (int p = 0; p < kPanelCount; ++p)
      EXPECT_EQ(On(static_cast<Panel>(p)), startOn) << "panel " << p << " early";
    e().step();
    for (int p = 0; p < kPanelCount; ++p) {
      const Want w = c.panels[static_cast<std::size_t>(p)];
      const bool expected = w == Want::Keep ? startOn : w == Want::On;
      EXPECT_EQ(On(static_cast<Panel>(p)), expected) << "panel " << p;
    }
    // Half a second more lets work that the switch scheduled for a tenth later begin before the
    // second pass sets the panels again.
    e().step(30);
  }
}

INSTANTIATE_TEST_SUITE_P(Options, OptionTest, ::testing::ValuesIn(kOptionCases),
                         [](const auto& p) { return std::string(p.param.name); });

class SideEffectTest : public MenuFixture {};

TEST_F(SideEffectTest, OptionFourPushesTheCardsOutAndOptionFiveResetsSlotsAndScroll) {
  // The cards are moved away from their starting x of 800 first, or the check would pass without
  // any reset. The result {800, 40, 0} shows x set, y kept and z cleared.
  for (auto* card : cards) card->transform().local_position = {293.62f, 40, 5};
  menu->BackTo(4);
  StepToSwitch();
  for (auto* card : cards) {
    EXPECT_FLOAT_EQ(card->transform().local_position.x, 800.0f);
    EXPECT_FLOAT_EQ(card->transform().local_position.y, 40.0f);
    EXPECT_FLOAT_EQ(card->transform().local_position.z, 0.0f);
  }

  // Each slot is put into the opposite of what is expected, since the fixture already starts them
  // hidden, gray and at scale zero.
  for (auto* slot : slots) {
    slot->set_active(true);
    slot->transform().local_scale = {1, 1, 1};
    slot->get_component<engine::Image>()->material = nullptr;
  }
  // Only the vertical scroll is reset: {12, 345} has to become {12, 0}.
  menu->contentScrollview->set_anchored_position({12, 345});
  menu->BackTo(5);
  StepToSwitch();
  EXPECT_EQ(menu->contentScrollview->anchored_position(), (engine::Vec2{12, 0}));
  for (auto* slot : slots) {
    EXPECT_FALSE(slot->active_self());
    EXPECT_EQ(slot->get_component<engine::Image>()->material, gray_);
    EXPECT_EQ(slot->transform().local_scale, (engine::Vec3{0, 0, 0}));
  }
}

TEST_F(SideEffectTest, ScanCardLoadsTheScanSceneAfterTheFade) {
  e().register_scene("ScanScene", [] { GameObject::create("ScanRoot"); });
  menu->ScanCard();
  e().step(44);
  EXPECT_NE(e().active_scene_name(), "ScanScene");
  // The frame on which the new scene becomes active is not fixed here; up to 20 frames after the
  // fade are allowed.
  ASSERT_TRUE(e().step_until([&] { return e().active_scene_name() == "ScanScene"; }, 20));
  EXPECT_NE(engine::find_game_object("ScanRoot"), nullptr);
}

// ---- the tutorial ----

class TutorialTest : public MenuFixture {};

TEST_F(TutorialTest, PagesStayWithinTheFive) {
  // At either end the press is ignored outright: the index stays at 0 or 4 and no page-turn task
  // starts.
  menu->prevTutor();
  EXPECT_EQ(menu->pages, 0);
  EXPECT_EQ(menu->running_tasks(), 0u);
  menu->pages = 4;
  menu->nextTutor();
  EXPECT_EQ(menu->pages, 4);
  EXPECT_EQ(menu->running_tasks(), 0u);
}

TEST_F(TutorialTest, PageTurnWipesOutWaitsAndWipesIn) {
  menu->nextTutor();
  EXPECT_EQ(menu->pages, 1);  // at the press
  e().step(15);               // 0.25 s: wiped out
  EXPECT_FLOAT_EQ(menu->HTPImage->fill_amount, 0.0f);
  // The task sees the wipe's end at the next frame, then waits 0.2 s.
  e().step(12);
  EXPECT_EQ(menu->HTPImage->sprite, menu->HTPSprites[0]);
  EXPECT_EQ(menu->tutorialText->text, menu->tutorialString[0]);
  e().step();
  EXPECT_EQ(menu->HTPImage->sprite, menu->HTPSprites[1]);
  EXPECT_EQ(menu->tutorialText->text, menu->tutorialString[1]);
  EXPECT_EQ(menu->running_tasks(), 0u);
  // The task ends at the change, with the picture still wiped out. The wipe back in runs on
  // without it for the next 15 frames.
  EXPECT_FLOAT_EQ(menu->HTPImage->fill_amount, 0.0f);
  e().step(15);  // wiped in
  EXPECT_FLOAT_EQ(menu->HTPImage->fill_amount, 1.0f);
  menu->prevTutor();
  EXPECT_EQ(menu->pages, 0);
  e().step(28);
  EXPECT_EQ(menu->HTPImage->sprite, menu->HTPSprites[0]);
}

TEST_F(TutorialTest, QuickPressesAllShowTheLastPage) {
  // The presses come at frames 0, 12 and 24. The first change cannot come before frame 28, when
  // pages is already 3, and a turn reads the page number at the change and not at the press. Pages
  // 1 and 2 are therefore skipped.
  menu->nextTutor();
  e().step(12);
  menu->nextTutor();
  e().step(12);
  menu->nextTutor();  // 0.4 s after the first
  EXPECT_EQ(menu->pages, 3);
  EXPECT_EQ(menu->running_tasks(), 3u);
  e().step(15);  // the first turn has reached its third step
  EXPECT_EQ(menu->HTPImage->sprite, menu->HTPSprites[3]);
  EXPECT_EQ(menu->tutorialText->text, menu->tutorialString[3]);
  e().step(60);
  EXPECT_EQ(menu->running_tasks(), 0u);
  EXPECT_EQ(menu->HTPImage->sprite, menu->HTPSprites[3]);
  EXPECT_FLOAT_EQ(menu->HTPImage->fill_amount, 1.0f);
}

// ---- the rarity choice ----

class ChosenRarityTest : public ::testing::Test {
 protected:
  void SetUp() override { engine::set_console_log(false); }
  void TearDown() override { engine::set_console_log(true); }
  // Has to be declared before folder_, whose initial value is read from it.
  tazo::testing::TempFolder temp_{"tazo-menu"};
  const std::filesystem::path folder_ = temp_.path();
};

TEST_F(ChosenRarityTest, SurvivesARestartUnchanged) {
  engine::EngineOptions o;
  o.data_folder = folder_.string();
  // None of these is 0, the fallback used when reading back, so a value that was not saved cannot
  // pass. 7 and -3 show that the number is stored as given, without a range check.
  for (int value : {2, 7, -3}) {
    SCOPED_TRACE(value);
    {
      // This engine is destroyed at the end of the block, before the next one opens the same data
      // folder, which plays the part of quitting and starting again.
      engine::Engine first(o);
      auto* menu = GameObject::create("MenuManager")->add_component<MenuManager>();
      menu->ChosenRarity(value);
    }
    engine::Engine second(o);
    EXPECT_EQ(second.settings().get_int("ChosenRarity", 0), value);
  }
}

// ---- the decks ----

class DeckTest : public MenuFixture {
 protected:
  void OpenDeckByChar() {
    menu->OpenDeck();
    StepToSwitch();
  }
};

TEST_F(DeckTest, NothingCollectedKeepsTheSceneLook) {
  OpenDeckByChar();
  // The 150 is a fixed figure and not the sum of the decks, which is 9 here. A character with
  // nothing collected keeps its text, so no "0/3" appears.
  EXPECT_EQ(menu->totalCollection->text, "Total Collection : 0/150");
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(CardImage(c)->material, gray_);
    EXPECT_EQ(CardCount(c), "scene text");
  }
}

TEST_F(DeckTest, CountsPerCharacterAndColoursOnlyCollectedCards) {
  Unlock(0, 2);
  Unlock(2, 1);
  Unlock(2, 4);
  engine::LogCapture log;
  OpenDeckByChar();
  EXPECT_EQ(menu->totalCollection->text, "Total Collection : 3/150");
  EXPECT_EQ(menu->totalCollected, 3);
  EXPECT_EQ(menu->CharCollected, (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(CardCount(0), "1/3");
  EXPECT_EQ(CardCount(1), "scene text");
  EXPECT_EQ(CardCount(2), "2/4");
  EXPECT_EQ(CardImage(0)->material, nullptr);
  EXPECT_EQ(CardImage(1)->material, gray_);
  EXPECT_EQ(CardImage(2)->material, nullptr);
  // Deck numbers 1 and 4 land at positions 0 and 3.
  EXPECT_EQ(menu->charMarkerList[2].isUnlocked, (std::vector<bool>{true, false, false, true}));
  // The line holds the character and the zero-based position: deck number 4 of character 2 gives
  // 3, and below, deck number 2 of character 0 gives 1.
  EXPECT_TRUE(log.contains("2   3"));
  EXPECT_TRUE(log.contains("0   1"));
}

TEST_F(DeckTest, OpeningTwiceCountsFromZero) {
  Unlock(0, 1);
  Unlock(1, 2);
  OpenDeckByChar();
  // Opening the screen again counts the same two medallions again. If the counters were not
  // cleared first, the total would read 4 and the first card 2/3.
  menu->BackTo(4);
  StepToSwitch();
  OpenDeckByChar();
  EXPECT_EQ(menu->totalCollection->text, "Total Collection : 2/150");
  EXPECT_EQ(CardCount(0), "1/3");
  EXPECT_EQ(CardCount(1), "1/2");
}

TEST_F(DeckTest, FullCharacterShowsItsSizeOnBothSides) {
  for (int d = 1; d <= 3; ++d) Unlock(0, d);
  OpenDeckByChar();
  EXPECT_EQ(CardCount(0), "3/3");
  menu->OpenDeckMarker(0);
  EXPECT_EQ(menu->namaJumlah->text, "Name 0 (3/3)");
}

TEST_F(DeckTest, TitleAndSlotsOfTheChosenCharacter) {
  Unlock(2, 3);
  OpenDeckByChar();
  // The cards start at x 800 in the fixture. Without this wait for the slide-in, the check for 800
  // at the end could pass with cards that had not moved.
  e().step(60);  // the cards have slid in
  menu->contentScrollview2->set_anchored_position({7, 99});
  menu->OpenDeckMarker(2);
  // At once, while the screen is still fading.
  EXPECT_EQ(menu->namaJumlah->text, "Name 2 (1/4)");
  EXPECT_EQ(menu->contentScrollview2->anchored_position(), (engine::Vec2{7, 0}));
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(slots[static_cast<std::size_t>(k)]->active_self());
    EXPECT_EQ(SlotImage(k)->sprite, menu->charMarkerList[2].markerSprites[static_cast<std::size_t>(k)]);
    // Deck number 3 is the one collected, and it belongs to slot 2.
    EXPECT_EQ(SlotImage(k)->material, k == 2 ? nullptr : gray_);
  }
  StepToSwitch();
  EXPECT_TRUE(On(kDeckTazos));
  EXPECT_FALSE(On(kDeckByChar));
  for (auto* card : cards) EXPECT_FLOAT_EQ(card->transform().local_position.x, 800.0f);
}

TEST_F(DeckTest, SmallerDeckAfterGoingBackShowsOnlyItsSlots) {
  menu->OpenDeckMarker(2);  // four slots
  StepToSwitch();
  // Going back with option 5 hides all four slots. The smaller deck then turns on only its own
  // two, so slots 2 and 3 do not linger.
  menu->BackTo(5);
  StepToSwitch();
  menu->OpenDeckMarker(1);  // two slots
  StepToSwitch();
  EXPECT_TRUE(slots[0]->active_self());
  EXPECT_TRUE(slots[1]->active_self());
  EXPECT_FALSE(slots[2]->active_self());
  EXPECT_FALSE(slots[3]->active_self());
}

TEST_F(DeckTest, PopUpShowsGrayOrColourAsTheSlot) {
  Unlock(0, 1);
  OpenDeckByChar();
  menu->OpenDeckMarker(0);
  StepToSwitch();
  // The pop-up ends up with the sprite and material of the slot it is given: null for the
  // collected slot 0, gray for slot 1.
  menu->OpenPopUp(SlotImage(0));
  EXPECT_TRUE(On(kPopUp));  // no fade
  EXPECT_EQ(menu->biggerTazos->sprite, SlotImage(0)->sprite);
  EXPECT_EQ(menu->biggerTazos->material, nullptr);
  menu->OpenPopUp(SlotImage(1));
  EXPECT_EQ(menu->biggerTazos->sprite, SlotImage(1)->sprite);
  EXPECT_EQ(menu->biggerTazos->material, gray_);
}

TEST_F(DeckTest, MarkerOutsideTheDecksIsSkippedWithAWarning) {
  Unlock(1, 1);
  struct Bad {
    int index, deckNumber;
  };
  // Character indexes 3 and -1 miss the three decks, deck number 0 is below the first, and 4 is
  // past the three medallions of character 0. All four entries are unlocked, so it is their
  // position and not their lock that gets them skipped.
  for (Bad b : {Bad{3, 1}, Bad{-1, 1}, Bad{0, 0}, Bad{0, 4}}) {
    const std::string name = "Rare_Bad_" + std::to_string(b.index) + "_" + std::to_string(b.deckNumber);
    account->namaMarker.push_back(name);
    account->markerCollection[name] = AccountManager::Markers{true, "Bad", "Rare", b.index, b.deckNumber};
  }
  engine::LogCapture log;
  OpenDeckByChar();
  EXPECT_EQ(menu->totalCollection->text, "Total Collection : 1/150");
  EXPECT_EQ(menu->CharCollected, (std::vector<int>{0, 1, 0}));
  std::size_t warnings = 0;
  for (const auto& line : log.lines())
    if (line.level == engine::LogLevel::Warning && line.text.find("outside the decks") != std::string::npos)
      ++warnings;
  EXPECT_EQ(warnings, 4u);
}

TEST_F(DeckTest, ChosenCharacterOutsideTheDecksStillSwitchesScreens) {
  // Valid indexes are 0 to 2, so these are the nearest wrong values on each side. The title and
  // the slots stay as they were, yet the fade and the switch still run.
  for (int which : {-1, 3}) {
    SCOPED_TRACE(which);
    menu->namaJumlah->text = "before";
    engine::LogCapture log;
    menu->OpenDeckMarker(which);
    EXPECT_EQ(menu->namaJumlah->text, "before");
    EXPECT_TRUE(log.contains_substring("has no deck"));
    StepToSwitch();
    EXPECT_TRUE(On(kDeckTazos));
    for (auto* slot : slots) EXPECT_FALSE(slot->active_self());
  }
}

class BigCollectionTest : public MenuFixture {
 protected:
  // Two decks of 80 make 160 medallions, ten more than the fixed figure in the text.
  BigCollectionTest() : MenuFixture({80, 80}) {}
};

TEST_F(BigCollectionTest, TotalIsNotCappedAtOneHundredFifty) {
  for (int c = 0; c < 2; ++c)
    for (int d = 1; d <= 80; ++d) Unlock(c, d);
  menu->OpenDeck();
  StepToSwitch();
  EXPECT_EQ(menu->totalCollection->text, "Total Collection : 160/150");
  EXPECT_EQ(CardCount(1), "80/80");
}

}  // namespace
}  // namespace tazo::testing
