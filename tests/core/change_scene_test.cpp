/*
 * Runs ChangeScene through asynchronous scene loads on an engine that is stepped by hand, and
 * checks the progress text, the log and the frame in which the target scene takes over. The
 * fixture registers a start-up scene whose builder makes the ChangeScene and passes its Text back
 * through percent_. A test starts that scene, calls ClickAsync through ChangeScene::instance and
 * then steps, so start must come before either is used. Each expected text is thereby tied to a
 * frame number.
 */
#include "core/change_scene.hpp"

#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/physics.hpp"
#include "platform/engine/ui.hpp"

#include <gtest/gtest.h>

namespace tazo {
namespace {

struct FormatCase {
  float progress;
  std::string text;
};
// googletest finds this by argument-dependent lookup and prints the progress in a failure message,
// where it would otherwise dump the struct's bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.progress; }

class PercentFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PercentFormat, GeneralDecimalWithoutRounding) {
  EXPECT_EQ(ChangeScene::PercentText(GetParam().progress), GetParam().text);
}

// 0.3f is slightly above 0.3, yet the text must be exactly 30%, while 0.123456f keeps its four
// decimals as 12.3456%: binary error may not show, and real digits may not be dropped.
INSTANTIATE_TEST_SUITE_P(Cases, PercentFormat,
                         ::testing::ValuesIn(std::vector<FormatCase>{
                             {0.0f, "0%"},
                             {0.225f, "22.5%"},
                             {0.5f, "50%"},
                             {0.123456f, "12.3456%"},
                             {0.3f, "30%"},
                             {0.675f, "67.5%"},
                             {0.9f, "90%"},
                         }));

// A start-up scene holding a ChangeScene (with or without its percentage text) and a target
// scene to load, on the virtual clock.
class ChangeSceneTest : public ::testing::Test {
 protected:
  // The progress needs load_frames steps to reach 0.9, so the default of 4 gives 0.9 / 4 = 0.225 a
  // step and a value of 1 gets there in one.
  explicit ChangeSceneTest(int load_frames = 4)
      : engine_([load_frames] {
          engine::EngineOptions o;
          o.scene_load_frames = load_frames;
          return o;
        }()) {
    engine::set_console_log(false);
    engine_.register_scene("First", [this] {
      auto* loader = engine::GameObject::create("Loader");
      auto* cs = loader->add_component<ChangeScene>();
      // Read when the scene is built, not when it is registered, so a test can clear with_text_ up
      // to the call of start.
      if (with_text_) {
        auto* t = engine::GameObject::create("Percent", loader);
        percent_ = t->add_component<engine::Text>();
        // Starts switched off so that the tests can see ChangeScene switch it on.
        t->set_active(false);
        cs->percenttext = percent_;
      }
    });
    engine_.register_scene("MainMenu", [] { engine::GameObject::create("MenuRoot"); });
  }

  // The text after each frame, until the scene changes.
  std::vector<std::string> TextsUntilLoaded(int max_frames = 20) {
    std::vector<std::string> texts;
    for (int i = 0; i < max_frames && engine_.active_scene_name() != "MainMenu"; ++i) {
      engine_.step();
      // The old scene takes its text with it, so the step that activates MainMenu records its
      // frame and leaves before percent_ is read. If the load never finishes, max_frames ends the
      // loop and loaded_frame_ stays 0.
      if (engine_.active_scene_name() == "MainMenu") {
        loaded_frame_ = engine_.frame();
        break;
      }
      texts.push_back(percent_ ? percent_->text : "");
    }
    return texts;
  }

  engine::Engine engine_;
  engine::LogCapture log_;
  bool with_text_ = true;
  engine::Ref<engine::Text> percent_;
  std::uint64_t loaded_frame_ = 0;
};

TEST_F(ChangeSceneTest, NothingHappensInTheFrameOfClickAsync) {
  engine_.start("First");
  engine_.step();
  ChangeScene::instance->ClickAsync("MainMenu");
  EXPECT_FALSE(log_.contains("loadscene"));
  EXPECT_FALSE(percent_->game_object().active_self());
  engine_.step();
  EXPECT_TRUE(log_.contains("loadscene"));
  EXPECT_TRUE(percent_->game_object().active_self()) << "switched on when the load begins";
}

TEST_F(ChangeSceneTest, PercentageRisesWithFractionsAndShowsHundredAtNinety) {
  engine_.start("First");
  ChangeScene::instance->ClickAsync("MainMenu");
  // Frame 1 starts the load (0%), the engine's progress then climbs 0.225 a frame; at 0.9 the
  // text ends as "100%" and the activation goes through in that same frame.
  EXPECT_EQ(TextsUntilLoaded(), (std::vector<std::string>{"0%", "22.5%", "45%", "67.5%"}));
  EXPECT_EQ(loaded_frame_, 5u);
  EXPECT_EQ(engine_.active_scene_name(), "MainMenu");
}

class ChangeSceneOneFrameLoad : public ChangeSceneTest {
 protected:
  ChangeSceneOneFrameLoad() : ChangeSceneTest(1) {}
};

TEST_F(ChangeSceneOneFrameLoad, HundredPercentAndActivationInTheFrameProgressReachesNinety) {
  engine_.start("First");
  ChangeScene::instance->ClickAsync("MainMenu");
  engine_.step();  // the load starts: 0%, and the engine takes it to 0.9 in this frame
  EXPECT_EQ(percent_->text, "0%");
  engine::Ref<engine::Text> text = percent_;
  // The next frame's check sees 0.9: "100%" and the release, then the scene step activates.
  engine_.step();
  EXPECT_EQ(engine_.active_scene_name(), "MainMenu");
  EXPECT_FALSE(text) << "the old scene, with its text, is gone";
}

TEST_F(ChangeSceneTest, HoldsActivationUntilNinety) {
  engine_.start("First");
  ChangeScene::instance->ClickAsync("MainMenu");
  // Four steps show 0, 0.225, 0.45 and 0.675, still below 0.9; the fifth crosses it.
  engine_.step(4);
  EXPECT_EQ(engine_.active_scene_name(), "First");
  EXPECT_EQ(percent_->text, "67.5%");
  engine_.step();
  EXPECT_EQ(engine_.active_scene_name(), "MainMenu");
}

TEST_F(ChangeSceneTest, MissingPercentTextOnlyDropsTheDisplay) {
  with_text_ = false;
  engine_.start("First");
  ChangeScene::instance->ClickAsync("MainMenu");
  TextsUntilLoaded();
  EXPECT_EQ(engine_.active_scene_name(), "MainMenu");
  EXPECT_EQ(loaded_frame_, 5u);
}

TEST_F(ChangeSceneTest, UnknownSceneEndsTheTaskQuietly) {
  engine_.start("First");
  // No scene has the requested name, so First stays loaded and cs stays valid for the check that
  // its task has ended. The text is switched on only when a load begins, so here it remains off.
  ChangeScene* cs = ChangeScene::instance.get();
  cs->ClickAsync("NoSuchScene");
  engine_.step(3);
  EXPECT_TRUE(log_.contains("loadscene"));
  EXPECT_TRUE(log_.contains_substring("NoSuchScene"));
  EXPECT_EQ(engine_.active_scene_name(), "First");
  EXPECT_EQ(cs->running_tasks(), 0u);
  EXPECT_FALSE(percent_->game_object().active_self());
}

TEST_F(ChangeSceneTest, InstanceIsTheOneCreatedLast) {
  engine_.start("First");
  ChangeScene* first = ChangeScene::instance.get();
  ChangeScene* second = nullptr;
  {
    engine::Engine::DeferAwake d;
    second = engine::GameObject::create("Second")->add_component<ChangeScene>();
  }
  EXPECT_NE(first, second);
  EXPECT_EQ(ChangeScene::instance.get(), second);
}

}  // namespace
}  // namespace tazo
