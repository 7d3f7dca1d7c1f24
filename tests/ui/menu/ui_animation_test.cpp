/*
 * Pins down the timing and the values of the menu animations. The fixture places each element
 * where its animation expects it; a test requests an animation, steps a number of frames and reads
 * the transforms. One table lists values at chosen frames for five animations. The other tests
 * look at how long tasks live, at elements already in place or destroyed midway, and at starting
 * an animation by name. The rules for the single shared instance have a fixture of their own.
 */
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/tween.hpp"
#include "ui/menu/ui_animation_manager.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <memory>
#include <string>

namespace tazo {
namespace {

using engine::GameObject;

class AnimationFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::set_console_log(false);
    engine_ = std::make_unique<engine::Engine>();
    // The manager wakes only when SetUp returns, after all its references have been assigned.
    engine::Engine::DeferAwake defer;
    anim = GameObject::create("UIAnimationManager")->add_component<UIAnimationManager>();
    auto make = [](const char* name, engine::Vec3 at, float scale) {
      auto* g = GameObject::create(name);
      g->transform().local_position = at;
      g->transform().local_scale = {scale, scale, scale};
      return g;
    };
    // The circle and the logo start at scale 0 because they grow into view. The third argument of
    // make is one scale for all three axes.
    anim->buletBiru = make("BuletBiru", {0, 500, 0}, 0);
    anim->LogoTovi = make("LogoTovi", {0, 700, 0}, 0);
    // Where ResetMainMenu leaves them.
    anim->btnDeck = make("BtnDeck", {540, 300, 0}, 1);
    anim->btnScanCard = make("BtnScanCard", {-540, 0, 0}, 1);
    anim->btnHTP = make("BtnHTP", {540, -300, 0}, 1);
    for (int i = 0; i < 3; ++i) {
      // The temporary string lives until the end of the whole expression, so the pointer from
      // c_str() stays valid while make runs.
      anim->Chars.push_back(
          make(("Card" + std::to_string(i)).c_str(), {800, -200.0f * static_cast<float>(i), 0}, 1));
      anim->Tazos.push_back(make(("Slot" + std::to_string(i)).c_str(), {0, 0, 0}, 0));
    }
    // Already in place: the rise must start from below all the same.
    anim->RarityCommon = make("RarityCommon", {0, 200, 3}, 1);
    // The z of 3 makes it visible that the start of the rise also flattens the depth, which the
    // table checks on the first button.
    anim->RarityRare = make("RarityRare", {0, 25, 3}, 1);
    anim->RarityEpic = make("RarityEpic", {0, -150, 3}, 1);
    anim->RarityLegendary = make("RarityLegendary", {0, -325, 3}, 1);
  }
  void TearDown() override {
    engine_.reset();
    engine::set_console_log(true);
  }
  engine::Engine& e() { return *engine_; }

  std::unique_ptr<engine::Engine> engine_;
  UIAnimationManager* anim = nullptr;
};

// ---- values at the step times and at the end of each table ----

enum class Anim { MainMenu, BackToMainMenu, DeckChar, DeckTazos, ChooseRarity };
enum class Prop { X, Y, Z, Scale, RotZ };

struct ValueCase {
  const char* name;
  Anim anim;
  // Looked up by object name, so it has to match a name given in SetUp.
  const char* element;
  Prop prop;
  int frame;  // 60 frames a second, counted from the request
  // Values in mid-motion follow a quadratic ease-out, 1 - (1 - t)^2. Halfway through the circle's
  // growth, t = 0.5 gives 0.75; two thirds through the logo's pop the factor is 8/9, so the scale
  // is 1.4 * 8 / 9, about 1.244.
  float expected;
};
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

// A row about waiting sits on the frame where a motion starts, with the old value still in place.
// On entry the deck button starts at frame 30, takes 45 frames to overshoot to -80, holds until 93
// and rests at 0 by 111. The scan and tutorial buttons start 6 and 12 frames later, but all three
// settle together. On return the same steps come 30 frames sooner: 45, 63 and 81 for the deck
// button.
const ValueCase kValueCases[] = {
    // Entry of the main menu.
    {"CircleGrownAtEightTenths", Anim::MainMenu, "BuletBiru", Prop::Scale, 48, 1},
    {"CircleHalfWayGrowth", Anim::MainMenu, "BuletBiru", Prop::Scale, 24, 0.75f},
    {"CircleSpinsPastThreeTurns", Anim::MainMenu, "BuletBiru", Prop::RotZ, 135, -1138.5f},
    {"CircleSpinsBackToZero", Anim::MainMenu, "BuletBiru", Prop::RotZ, 156, 0},
    {"LogoUntouchedAtItsStep", Anim::MainMenu, "LogoTovi", Prop::Scale, 18, 0},
    // Two thirds into its 0.3 s pop towards 1.4, when the settle to 1 takes over.
    {"LogoPopsTowardsItsPeak", Anim::MainMenu, "LogoTovi", Prop::Scale, 30, 1.4f * (1 - 1.0f / 9)},
    {"LogoSettlesAtOne", Anim::MainMenu, "LogoTovi", Prop::Scale, 42, 1},
    {"DeckButtonWaitsForItsStep", Anim::MainMenu, "BtnDeck", Prop::X, 30, 540},
    {"DeckButtonOvershoots", Anim::MainMenu, "BtnDeck", Prop::X, 75, -80},
    {"DeckButtonHoldsUntilSettle", Anim::MainMenu, "BtnDeck", Prop::X, 93, -80},
    {"DeckButtonSettles", Anim::MainMenu, "BtnDeck", Prop::X, 111, 0},
    {"DeckButtonKeepsItsY", Anim::MainMenu, "BtnDeck", Prop::Y, 111, 300},
    {"ScanButtonWaitsForItsStep", Anim::MainMenu, "BtnScanCard", Prop::X, 36, -540},
    {"ScanButtonOvershoots", Anim::MainMenu, "BtnScanCard", Prop::X, 81, 80},
    {"ScanButtonSettles", Anim::MainMenu, "BtnScanCard", Prop::X, 111, 0},
    {"TutorialButtonWaitsForItsStep", Anim::MainMenu, "BtnHTP", Prop::X, 42, 540},
    {"TutorialButtonOvershoots", Anim::MainMenu, "BtnHTP", Prop::X, 87, -80},
    {"TutorialButtonSettles", Anim::MainMenu, "BtnHTP", Prop::X, 111, 0},
    // Return to the main menu.
    {"BackDeckOvershoots", Anim::BackToMainMenu, "BtnDeck", Prop::X, 45, -80},
    {"BackDeckHolds", Anim::BackToMainMenu, "BtnDeck", Prop::X, 63, -80},
    {"BackDeckSettles", Anim::BackToMainMenu, "BtnDeck", Prop::X, 81, 0},
    {"BackScanWaits", Anim::BackToMainMenu, "BtnScanCard", Prop::X, 6, -540},
    {"BackScanOvershoots", Anim::BackToMainMenu, "BtnScanCard", Prop::X, 51, 80},
    {"BackScanSettles", Anim::BackToMainMenu, "BtnScanCard", Prop::X, 81, 0},
    {"BackTutorialWaits", Anim::BackToMainMenu, "BtnHTP", Prop::X, 12, 540},
    {"BackTutorialOvershoots", Anim::BackToMainMenu, "BtnHTP", Prop::X, 57, -80},
    {"BackTutorialSettles", Anim::BackToMainMenu, "BtnHTP", Prop::X, 81, 0},
    // Character cards, one every tenth after a tenth.
    {"FirstCardWaits", Anim::DeckChar, "Card0", Prop::X, 12, 800},
    {"FirstCardIn", Anim::DeckChar, "Card0", Prop::X, 30, 293.62f},
    {"SecondCardWaits", Anim::DeckChar, "Card1", Prop::X, 18, 800},
    {"SecondCardIn", Anim::DeckChar, "Card1", Prop::X, 36, 293.62f},
    {"ThirdCardWaits", Anim::DeckChar, "Card2", Prop::X, 24, 800},
    {"ThirdCardIn", Anim::DeckChar, "Card2", Prop::X, 42, 293.62f},
    {"ThirdCardKeepsItsY", Anim::DeckChar, "Card2", Prop::Y, 42, -400},
    // Medallion slots.
    {"FirstSlotWaits", Anim::DeckTazos, "Slot0", Prop::Scale, 12, 0},
    {"FirstSlotGrown", Anim::DeckTazos, "Slot0", Prop::Scale, 30, 1},
    {"ThirdSlotWaits", Anim::DeckTazos, "Slot2", Prop::Scale, 24, 0},
    {"ThirdSlotGrown", Anim::DeckTazos, "Slot2", Prop::Scale, 42, 1},
    // Rarity buttons.
    {"CommonDropsAtOnce", Anim::ChooseRarity, "RarityCommon", Prop::Y, 0, -650},
    {"CommonFlattenedAtOnce", Anim::ChooseRarity, "RarityCommon", Prop::Z, 0, 0},
    {"CommonWaitsATenth", Anim::ChooseRarity, "RarityCommon", Prop::Y, 6, -650},
    {"CommonAtTop", Anim::ChooseRarity, "RarityCommon", Prop::Y, 51, 200},
    {"RareSecond", Anim::ChooseRarity, "RarityRare", Prop::Y, 51, 25},
    {"EpicThird", Anim::ChooseRarity, "RarityEpic", Prop::Y, 51, -150},
    {"LegendaryAtBottom", Anim::ChooseRarity, "RarityLegendary", Prop::Y, 51, -325},
    {"LegendaryStaysCentred", Anim::ChooseRarity, "RarityLegendary", Prop::X, 51, 0},
};

// Cards and slots keep one rhythm in the table: item i starts at frame 12 + 6 * i and takes 18
// frames. The third, i = 2, starts at 24 and arrives at 42. The rarity buttons instead rise
// together, from frame 6 to frame 51.
class AnimationValueTest : public AnimationFixture, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(AnimationValueTest, ElementHoldsItsValue) {
  const ValueCase& c = GetParam();
  // The request is made before any frame runs, so rows with frame 0 check what the call does by
  // itself, such as dropping the rarity buttons to -650.
  switch (c.anim) {
    case Anim::MainMenu: anim->MainMenu(); break;
    case Anim::BackToMainMenu: anim->BackToMainMenu(); break;
    case Anim::DeckChar: anim->DeckChar(); break;
    case Anim::DeckTazos: anim->DeckTazos(); break;
    case Anim::ChooseRarity: anim->ChooseRarity(); break;
  }
  e().step(c.frame);
  auto* g = engine::find_game_object(c.element);
  ASSERT_NE(g, nullptr);
  const auto& t = g->transform();
  float actual = 0;
  switch (c.prop) {
    case Prop::X: actual = t.local_position.x; break;
    case Prop::Y: actual = t.local_position.y; break;
    case Prop::Z: actual = t.local_position.z; break;
    case Prop::Scale:
      actual = t.local_scale.x;
      // The table holds one number for the scale, so the other two axes are compared with x here.
      EXPECT_FLOAT_EQ(t.local_scale.y, t.local_scale.x);
      EXPECT_FLOAT_EQ(t.local_scale.z, t.local_scale.x);
      break;
    // The angle is read as it was set and not wrapped into one turn, which is why the table can
    // expect -1138.5, more than three full turns.
    case Prop::RotZ: actual = t.local_euler.z; break;
  }
  EXPECT_NEAR(actual, c.expected, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Tables, AnimationValueTest, ::testing::ValuesIn(kValueCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- how the tasks start and end ----

TEST_F(AnimationFixture, TasksEndAfterTheirLastStep) {
  anim->MainMenu();
  // A task ends when it has started its last motion, not when that motion is over: this one is
  // gone at frame 135, while the circle keeps turning until frame 156.
  e().step(134);
  EXPECT_EQ(anim->running_tasks(), 1u);
  e().step();  // 2.25 s: the last rotation starts and the task ends
  EXPECT_EQ(anim->running_tasks(), 0u);

  // The third card starts at frame 12 + 2 * 6 = 24, and the task ends there although that card is
  // still sliding.
  anim->DeckChar();  // three cards: the last starts at 0.4 s
  e().step(23);
  EXPECT_EQ(anim->running_tasks(), 1u);
  e().step();
  EXPECT_EQ(anim->running_tasks(), 0u);
}

TEST_F(AnimationFixture, EmptyCardsAndSlotsEndAfterATenth) {
  anim->Chars.clear();
  anim->Tazos.clear();
  // With nothing to move, each task still waits its first tenth of a second, 6 frames, and then
  // ends without having created a tween.
  anim->DeckChar();
  anim->DeckTazos();
  e().step(5);
  EXPECT_EQ(anim->running_tasks(), 2u);
  e().step();
  EXPECT_EQ(anim->running_tasks(), 0u);
  EXPECT_EQ(e().tween_count(), 0u);
}

TEST_F(AnimationFixture, BackToMainMenuFromPlaceSwingsOutAndBack) {
  // The buttons begin at their resting place instead of at 540 or -540. The loop takes the
  // addresses of the members, so the references themselves are not copied.
  for (auto* b : {&anim->btnDeck, &anim->btnScanCard, &anim->btnHTP}) (*b)->transform().local_position.x = 0;
  anim->BackToMainMenu();
  // From x 0 the buttons swing out in opposite directions, the deck button towards -80 and the
  // scan button towards 80.
  e().step(20);
  EXPECT_LT(anim->btnDeck->transform().local_position.x, 0.0f);
  EXPECT_GT(anim->btnScanCard->transform().local_position.x, 0.0f);
  // 20 + 37 = 57 frames, when the tutorial button, the last to start, reaches its far point. The
  // 24 frames after that lead to frame 81, where all three have settled.
  e().step(37);  // 0.95 s
  EXPECT_FLOAT_EQ(anim->btnHTP->transform().local_position.x, -80.0f);
  e().step(24);
  EXPECT_FLOAT_EQ(anim->btnDeck->transform().local_position.x, 0.0f);
  EXPECT_FLOAT_EQ(anim->btnScanCard->transform().local_position.x, 0.0f);
  EXPECT_FLOAT_EQ(anim->btnHTP->transform().local_position.x, 0.0f);
}

TEST_F(AnimationFixture, ResetMainMenuPlacesButtonsOffScreenKeepingY) {
  // The nonzero z and the odd x values show what is overwritten: {0, 300, 7} becomes {540, 300,
  // 0}, with only y kept.
  anim->btnDeck->transform().local_position = {0, 300, 7};
  anim->btnScanCard->transform().local_position = {10, 0, -2};
  anim->btnHTP->transform().local_position = {-4, -300, 1};
  anim->ResetMainMenu();
  EXPECT_EQ(anim->btnDeck->transform().local_position, (engine::Vec3{540, 300, 0}));
  EXPECT_EQ(anim->btnScanCard->transform().local_position, (engine::Vec3{-540, 0, 0}));
  EXPECT_EQ(anim->btnHTP->transform().local_position, (engine::Vec3{540, -300, 0}));
}

TEST_F(AnimationFixture, ElementsGoneMidAnimationAreLeftAlone) {
  anim->MainMenu();
  anim->DeckChar();
  // Frame 10 comes before frame 18, when both the logo and the second card would start to move.
  // Both are gone when their turn comes, so the tasks have to check each reference as they use it.
  e().step(10);
  engine::destroy(anim->LogoTovi.get());
  engine::destroy(anim->Chars[1].get());
  // 210 frames in all, well past the last motion at frame 156. The third card still arrives, so a
  // missing card does not end the task for those after it.
  e().step(200);
  EXPECT_EQ(anim->running_tasks(), 0u);
  EXPECT_NEAR(anim->Chars[2]->transform().local_position.x, 293.62f, 1e-3);
}

// ---- by name ----

TEST_F(AnimationFixture, InvokerRunsTheNamedOperationATenthLater) {
  // ChooseRarity drops the buttons as soon as it is called, so the jump from 200 to -650 marks the
  // frame on which the name is carried out, the sixth.
  anim->invoker("ChooseRarity");
  e().step(5);
  EXPECT_FLOAT_EQ(anim->RarityCommon->transform().local_position.y, 200.0f);
  e().step();
  EXPECT_FLOAT_EQ(anim->RarityCommon->transform().local_position.y, -650.0f);

  engine::LogCapture log;
  // An unknown name leaves no task behind, and the log line mentions it. The capture is opened
  // before the request so that it holds the message whenever it is written.
  anim->invoker("NoSuchAnimation");
  e().step(10);
  EXPECT_EQ(anim->running_tasks(), 0u);
  EXPECT_TRUE(log.contains_substring("NoSuchAnimation"));
}

// Uses a bare engine and not AnimationFixture, whose scene already holds a manager: a second
// manager would destroy itself on waking.
class AnimationLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override { engine::set_console_log(false); }
  void TearDown() override { engine::set_console_log(true); }
  engine::Engine e;
};

TEST_F(AnimationLifecycleTest, NamaFunctionPlaysATenthAfterTheFirstFrame) {
  UIAnimationManager* anim = nullptr;
  GameObject* common = nullptr;
  {
    // NamaFunction and the button have to be set before the manager wakes, which happens at the
    // end of this block and also sets the shared instance.
    engine::Engine::DeferAwake defer;
    anim = GameObject::create("UIAnimationManager")->add_component<UIAnimationManager>();
    common = GameObject::create("RarityCommon");
    common->transform().local_position.y = 200;
    anim->RarityCommon = common;
    anim->NamaFunction = "ChooseRarity";
  }
  EXPECT_EQ(UIAnimationManager::instance.get(), anim);
  // The delay counts from the manager's start on frame 1 and not from its creation: 1 + 6 = 7, so
  // after six frames the button has not moved.
  e.step(6);  // started at frame 1, so due at frame 7
  EXPECT_FLOAT_EQ(common->transform().local_position.y, 200.0f);
  e.step();
  EXPECT_FLOAT_EQ(common->transform().local_position.y, -650.0f);
}

TEST_F(AnimationLifecycleTest, SecondManagerDestroysItselfAndTheNextSceneGetsItsOwn) {
  auto* first = GameObject::create("First")->add_component<UIAnimationManager>();
  auto* secondObject = GameObject::create("Second");
  // Waking is not deferred, so the second manager destroys its object inside add_component. A Ref
  // turns false when its target is destroyed, while a plain pointer would be left dangling.
  engine::Ref<UIAnimationManager> second = secondObject->add_component<UIAnimationManager>();
  EXPECT_FALSE(second);
  EXPECT_FALSE(secondObject->alive());
  EXPECT_EQ(UIAnimationManager::instance.get(), first);

  // The first manager goes away with its scene, and the shared instance has to be free by the time
  // the new one wakes. Otherwise Third would take itself for a duplicate and destroy itself.
  e.register_scene("Again", [] { GameObject::create("Third")->add_component<UIAnimationManager>(); });
  e.load_scene("Again");
  e.step();
  ASSERT_TRUE(UIAnimationManager::instance);
  EXPECT_EQ(UIAnimationManager::instance->game_object().name(), "Third");
}

}  // namespace
}  // namespace tazo
