// The "MainMenu" scene as the app builds it from the shipped content pack, driven by button
// presses the way the headless player drives it.
#include "account/manager/account_manager.hpp"
#include "content/marker_name.hpp"
#include "app/scenes/scenes.hpp"
#include "content/content_pack.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/ui.hpp"
#include "ui/menu/menu_manager.hpp"
#include "ui/menu/ui_animation_manager.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tazo {
namespace {

using engine::GameObject;

// SetUp prepares a locked collection and registers the scenes but starts nothing, so a test can
// unlock medallions first and then call Start(). After that it presses buttons by object name and
// moves time on with Seconds(), since fades and panel switches advance only with engine steps.
// Checks read the scene's own objects: active state, texts, sprites, materials and the overlay's
// alpha.
class MainMenuSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::set_console_log(false);
    config_.pack = content::LoadContentPack(content::DefaultContentPackPath());
    engine::EngineOptions o;
    // The drag threshold test depends on this value: 8 * 420 / 100 = 33.6, which rounds to 34.
    o.screen_dpi = 420;
    engine_ = std::make_unique<engine::Engine>(o);

    // The collection as the start-up scene leaves it, on a persistent object that stays off.
    auto* accountObject = GameObject::create("Account");
    // Switched off before the component is added, so the manager serves as a holder of data and
    // does not begin its own start-up flow.
    accountObject->set_active(false);
    account = accountObject->add_component<AccountManager>();
    // The object exists before any scene is loaded and has to survive the load in Start().
    engine::dont_destroy_on_load(accountObject);
    AccountManager::instance = account;
    account->namaMarker = config_.pack.marker_names();
    // Each marker name gets a default entry, which is locked. Unlock() looks names up with at(),
    // so a name outside the pack throws instead of adding an entry.
    for (const auto& name : account->namaMarker) account->markerCollection[name] = {};

    app::RegisterMainMenuScene(*engine_, config_);
    engine_->register_scene(app::kScanScene, [] { GameObject::create("ScanRoot"); });
  }
  void TearDown() override {
    // The engine goes first, so whatever it logs while shutting down stays off the console.
    engine_.reset();
    engine::set_console_log(true);
  }

  // The pack's marker name of character c's medallion with that deck number.
  std::string NameOf(int c, int deckNumber) const {
    // Names that do not split into a character index and a deck number are passed over.
    for (const auto& m : config_.pack.medallions)
      if (auto parts = TrySplitMarkerName(m.marker_name);
          parts && parts->index == c && parts->deckNumber == deckNumber)
        return m.marker_name;
    ADD_FAILURE() << "no medallion " << c << "/" << deckNumber;
    return {};
  }
  // Call it before Start() to have the menu built from the changed collection. Besides the flag,
  // the entry gets the fields that are derived from its name.
  void Unlock(const std::string& name) {
    auto& entry = account->markerCollection.at(name);
    entry.isUnlocked = true;
    FillFromMarkerName(entry, name);
  }
  void Start() {
    engine_->start(app::kMainMenuScene);
    menu = engine::find_object_of_type<MenuManager>();
    ASSERT_NE(menu, nullptr);
  }
  // Unlike Find(), this looks the object up without asking for inactive ones, so a button on a
  // hidden panel fails here. It clicks the component directly: no touch is simulated, and nothing
  // drawn on top can intercept it.
  void Press(const std::string& name) {
    GameObject* g = engine::find_game_object(name);
    ASSERT_NE(g, nullptr) << name << " is not on the screen";
    auto* b = g->get_component<engine::Button>();
    ASSERT_NE(b, nullptr) << name;
    ASSERT_TRUE(b->click()) << name << " did not take the press";
  }
  // Converts to frames at 60 a second. Adding 0.5 before the cast rounds to the nearest frame, so
  // 0.75 gives 45 and a product just under 168 for 2.8 still gives 168.
  void Seconds(double s) { engine_->step(static_cast<int>(s * 60 + 0.5)); }
  // A press, then the switch 0.75 s later.
  void PressAndSwitch(const std::string& name) {
    Press(name);
    Seconds(0.75);
  }
  // The true argument includes inactive objects, which lets tests inspect panels that are switched
  // off.
  GameObject* Find(const std::string& name) { return engine::find_game_object(name, true); }
  bool Shown(const std::string& name) {
    auto* g = Find(name);
    // A missing object counts as not shown. The hierarchy check matters because a child can be
    // active itself under a panel that is off.
    return g && g->active_in_hierarchy();
  }
  std::string TextOf(const std::string& name) {
    auto* g = Find(name);
    auto* t = g ? g->get_component<engine::Text>() : nullptr;
    // The placeholder makes a missing text fail a comparison with the object's name in the
    // message.
    return t ? t->text : "<no text " + name + ">";
  }
  engine::Image* ImageOf(const std::string& name) {
    auto* g = Find(name);
    return g ? g->get_component<engine::Image>() : nullptr;
  }
  // 1 is a black screen and 0 a clear one.
  float OverlayAlpha() { return ImageOf("Transisi")->alpha(); }

  app::AppConfig config_;
  std::unique_ptr<engine::Engine> engine_;
  AccountManager* account = nullptr;
  MenuManager* menu = nullptr;
};

// Visits the object before its children and goes through children whether or not they are active,
// so hidden panels are covered too.
void Walk(GameObject& g, const std::function<void(GameObject&)>& fn) {
  fn(g);
  for (auto& c : g.children()) Walk(*c, fn);
}

TEST_F(MainMenuSceneTest, NamesAreUniqueAndEveryButtonSaysWhatItCalls) {
  Start();
  std::set<std::string> names;
  std::map<std::string, std::vector<std::string>> labels;
  for (GameObject* root : engine_->root_objects())
    Walk(*root, [&](GameObject& g) {
      // The other tests find objects by name alone, so a duplicate could make them check the wrong
      // one.
      EXPECT_TRUE(names.insert(g.name()).second) << "two objects named " << g.name();
      if (auto* b = g.get_component<engine::Button>()) labels[g.name()] = b->listener_labels();
    });

  using L = std::vector<std::string>;
  // The whole map is compared, so a button that is missing here or extra in the scene fails as
  // well. The order within a list counts too: the rarity has to be stored before the scan opens.
  std::map<std::string, L> expected = {
      {"DeckButton", {"MenuManager.OpenDeck"}},
      {"ScanButton", {"MenuManager.OpenChoose"}},
      {"HowToPlayButton", {"MenuManager.HTP"}},
      {"DeckByCharBackButton", {"MenuManager.BackTo(4)"}},
      {"DeckTazosBackButton", {"MenuManager.BackTo(5)"}},
      {"PopUpCloseButton", {"MenuManager.BackTo(8)"}},
      {"PrevTutorButton", {"MenuManager.prevTutor"}},
      {"NextTutorButton", {"MenuManager.nextTutor"}},
      {"HowToPlayCloseButton", {"MenuManager.BackTo(4)"}},
      {"ChooseRarityCloseButton", {"MenuManager.BackTo(4)"}},
      {"RarityCommon", {"MenuManager.ChosenRarity(0)", "MenuManager.ScanCard"}},
      {"RarityRare", {"MenuManager.ChosenRarity(1)", "MenuManager.ScanCard"}},
      {"RarityEpic", {"MenuManager.ChosenRarity(2)", "MenuManager.ScanCard"}},
      {"RarityLegendary", {"MenuManager.ChosenRarity(3)", "MenuManager.ScanCard"}},
  };
  int largest = 0;
  for (const auto& c : config_.pack.characters) {
    expected["CharCard" + std::to_string(c.index)] = {"MenuManager.OpenDeckMarker(" +
                                                      std::to_string(c.index) + ")"};
    largest = std::max(largest, c.deck_size);
  }
  // The slots are shared by all characters, so there are as many as the largest deck needs,
  // numbered from 0.
  for (int k = 0; k < largest; ++k) {
    const std::string slot = "TazosSlot" + std::to_string(k);
    expected[slot] = {"MenuManager.OpenPopUp(" + slot + ")"};
  }
  EXPECT_EQ(labels, expected);
}

TEST_F(MainMenuSceneTest, OpensBlackClearsAndPlaysTheEntry) {
  Start();
  // Checked before any further step, while the overlay still hides the menu.
  EXPECT_FLOAT_EQ(OverlayAlpha(), 1.0f);
  EXPECT_TRUE(Shown("PanelMainMenu"));
  for (const char* p :
       {"PanelDeckByChar", "PanelDeckTazos", "PanelPopUpDetailTazos", "PanelHTP", "PanelPopUpChooseRarity"})
    EXPECT_FALSE(Shown(p)) << p;
  Seconds(0.5);
  EXPECT_FLOAT_EQ(OverlayAlpha(), 0.0f);
  // The button still waits 540 to the right of its resting place at 0, where the entry brings it.
  EXPECT_FLOAT_EQ(Find("DeckButton")->transform().local_position.x, 540.0f);
  Seconds(2.8);  // the entry, played a tenth after the first frame, takes 2.6 s
  for (const char* b : {"DeckButton", "ScanButton", "HowToPlayButton"})
    EXPECT_FLOAT_EQ(Find(b)->transform().local_position.x, 0.0f) << b;
  EXPECT_FLOAT_EQ(Find("BuletBiru")->transform().local_scale.x, 1.0f);
  EXPECT_FLOAT_EQ(Find("LogoTovi")->transform().local_scale.x, 1.0f);
}

TEST_F(MainMenuSceneTest, DecksShowTheCollection) {
  const auto& arka = config_.pack.characters.at(0);
  // Deck numbers 1 and 3 leave a gap on purpose: slot 0 shows a collected medallion and slot 1 a
  // locked one.
  Unlock(NameOf(0, 1));
  Unlock(NameOf(0, 3));
  const auto& last = config_.pack.medallions.back().marker_name;  // another character's
  Unlock(last);
  Start();
  Seconds(3);

  PressAndSwitch("DeckButton");
  EXPECT_TRUE(Shown("PanelDeckByChar"));
  EXPECT_FALSE(Shown("PanelMainMenu"));
  // The two medallions of character 0 and the one of another character make 3, while the card
  // below counts only its own 2.
  EXPECT_EQ(TextOf("TotalCollection"), "Total Collection : 3/150");
  EXPECT_EQ(TextOf("CharCardCount0"), "2/" + std::to_string(arka.deck_size));
  EXPECT_EQ(TextOf("CharCardCount1"), "0/" + std::to_string(config_.pack.characters.at(1).deck_size));
  // No material means the picture is drawn normally. A character with nothing collected gets one.
  EXPECT_EQ(ImageOf("CharCardImage0")->material, nullptr);
  EXPECT_NE(ImageOf("CharCardImage1")->material, nullptr);
  Seconds(0.5);
  EXPECT_FLOAT_EQ(OverlayAlpha(), 0.0f);  // cleared by the deck's own fade
  Seconds(1.5);
  EXPECT_NEAR(Find("CharCard0")->transform().local_position.x, 293.62f, 1e-3);

  Press("CharCard0");
  // The title is checked before time moves on, so the press itself must set it, ahead of the panel
  // switch.
  EXPECT_EQ(TextOf("NamaJumlah"), arka.display_name + " (2/" + std::to_string(arka.deck_size) + ")");
  Seconds(0.75);
  EXPECT_TRUE(Shown("PanelDeckTazos"));
  for (int k = 0; k < arka.deck_size; ++k) EXPECT_TRUE(Shown("TazosSlot" + std::to_string(k))) << k;
  // The first slot past the deck must be hidden. If this deck is the largest, that slot does not
  // exist, which Shown() also reports as false.
  EXPECT_FALSE(Shown("TazosSlot" + std::to_string(arka.deck_size)));
  EXPECT_EQ(ImageOf("TazosSlot0")->sprite->name, NameOf(0, 1));
  EXPECT_EQ(ImageOf("TazosSlot0")->material, nullptr);
  EXPECT_NE(ImageOf("TazosSlot1")->material, nullptr);
  Seconds(2.5);
  EXPECT_FLOAT_EQ(Find("TazosSlot0")->transform().local_scale.x, 1.0f);

  // The pop-up opens with the press and without a fade, so no time passes before the checks.
  Press("TazosSlot1");
  EXPECT_TRUE(Shown("PanelPopUpDetailTazos"));
  EXPECT_EQ(ImageOf("BiggerTazos")->material, ImageOf("TazosSlot1")->material);
  EXPECT_NE(ImageOf("BiggerTazos")->material, nullptr);
  // Going from a locked medallion to a collected one shows that the earlier material is taken off
  // again and does not linger on the large picture.
  Press("TazosSlot0");
  EXPECT_EQ(ImageOf("BiggerTazos")->material, nullptr);
  EXPECT_EQ(ImageOf("BiggerTazos")->sprite, ImageOf("TazosSlot0")->sprite);

  PressAndSwitch("PopUpCloseButton");
  EXPECT_FALSE(Shown("PanelPopUpDetailTazos"));
  EXPECT_TRUE(Shown("PanelDeckTazos"));
  Seconds(0.5);
  EXPECT_FLOAT_EQ(OverlayAlpha(), 0.0f);

  PressAndSwitch("DeckTazosBackButton");
  EXPECT_TRUE(Shown("PanelDeckByChar"));
  EXPECT_FALSE(Shown("TazosSlot0"));
  PressAndSwitch("DeckByCharBackButton");
  EXPECT_TRUE(Shown("PanelMainMenu"));
  Seconds(0.5);
  EXPECT_FLOAT_EQ(OverlayAlpha(), 0.0f);
}

// The deck by medallion stays shown under the pop-up while the screen fades for the close, and
// the overlay clears once the pop-up is gone.
TEST_F(MainMenuSceneTest, PopUpClosesOverTheDeck) {
  Unlock(NameOf(0, 1));
  Start();
  Seconds(3);
  PressAndSwitch("DeckButton");
  Seconds(1);
  PressAndSwitch("CharCard0");
  Seconds(2.5);
  Press("TazosSlot0");
  ASSERT_TRUE(Shown("PanelPopUpDetailTazos"));
  ASSERT_FLOAT_EQ(OverlayAlpha(), 0.0f);

  Press("PopUpCloseButton");
  Seconds(0.25);
  // 0.25 s is half of a 0.5 s fade: 1 - (1 - 0.5)^2 = 0.75.
  EXPECT_NEAR(OverlayAlpha(), 0.75f, 1e-3);  // half way through the fade, out-quadratic
  // 15 frames have passed, so these 30 steps end at frame 45, which is 0.75 s after the press.
  // Both panels are checked before each step and must stay until the last one makes the switch.
  for (int frame = 15; frame < 45; ++frame) {
    ASSERT_TRUE(Shown("PanelDeckTazos")) << "the deck went off under the pop-up at frame " << frame;
    ASSERT_TRUE(Shown("PanelPopUpDetailTazos")) << frame;
    engine_->step();
  }
  EXPECT_FALSE(Shown("PanelPopUpDetailTazos"));
  EXPECT_TRUE(Shown("PanelDeckTazos"));
  EXPECT_TRUE(Shown("TazosSlot0"));
  EXPECT_FLOAT_EQ(Find("TazosSlot0")->transform().local_scale.x, 1.0f) << "the deck was not rebuilt";
  Seconds(0.25);
  // Half way through the clearing fade, the same curve leaves 1 - 0.75 = 0.25.
  EXPECT_NEAR(OverlayAlpha(), 0.25f, 1e-3);
  Seconds(0.25);
  EXPECT_FLOAT_EQ(OverlayAlpha(), 0.0f);
}

TEST_F(MainMenuSceneTest, RarityButtonStoresItsGroupAndOpensTheScan) {
  Start();
  Seconds(3);
  PressAndSwitch("ScanButton");
  EXPECT_TRUE(Shown("PanelPopUpChooseRarity"));
  Seconds(1);
  EXPECT_FLOAT_EQ(Find("RarityEpic")->transform().local_position.y, -150.0f);
  Press("RarityEpic");
  // The fallback of 0 differs from the expected 2, so a value that was never stored cannot pass.
  EXPECT_EQ(engine_->settings().get_int(kChosenRaritySetting, 0), 2);
  ASSERT_TRUE(engine_->step_until([&] { return engine_->active_scene_name() == app::kScanScene; }, 120));
}

TEST_F(MainMenuSceneTest, TutorialTurnsItsFivePages) {
  Start();
  Seconds(3);
  PressAndSwitch("HowToPlayButton");
  EXPECT_TRUE(Shown("PanelHTP"));
  const std::string first = TextOf("TutorialText");
  // Four presses lead from page one to page five. The 0.8 s between them lets each page turn
  // finish before the next press.
  for (int i = 0; i < 4; ++i) {
    Press("NextTutorButton");
    Seconds(0.8);
  }
  const std::string fifth = TextOf("TutorialText");
  EXPECT_NE(fifth, first);
  EXPECT_EQ(ImageOf("HTPImage")->sprite->name, "HTP5");
  // One press beyond the last page must leave it in place, not wrap round to the first.
  Press("NextTutorButton");
  Seconds(0.8);
  EXPECT_EQ(TextOf("TutorialText"), fifth);
  PressAndSwitch("HowToPlayCloseButton");
  EXPECT_TRUE(Shown("PanelMainMenu"));
  EXPECT_FALSE(Shown("PanelHTP"));
}

TEST_F(MainMenuSceneTest, DragThresholdFollowsTheScreen) {
  Start();
  auto* events = engine::EventSystem::current();
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(events->pixel_drag_threshold, 34);  // 8 px at 100 dpi, on a 420 dpi screen
}

}  // namespace
}  // namespace tazo
