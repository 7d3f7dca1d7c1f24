/*
 * Checks how Singleton finds, makes or refuses an instance, using BackKeyHandler, and how
 * SceneStackManager and the back key return to earlier scenes. The fixture starts an engine with
 * two empty scenes, so a handler is present only if the test or Instance() put it there. The
 * captured log shows which way Instance() went, and tests clear it when only later lines count.
 */
#include "core/singleton.hpp"
#include "core/scene_stack.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"

#include <gtest/gtest.h>

namespace {

using engine::Engine;
using engine::GameObject;
using tazo::BackKeyHandler;
using tazo::SceneStackManager;
using tazo::Singleton;

class SingletonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::set_console_log(false);
    e.register_scene("A", [] {});
    e.register_scene("B", [] {});
    e.start("A");
  }
  void TearDown() override { engine::set_console_log(true); }
  // A new engine for each test matters: one test leaves Singleton answering null for the rest of
  // its run, and the back-key test needs a working handler.
  Engine e;
  engine::LogCapture log;
};

TEST_F(SingletonTest, FirstReadCreatesAPersistentHandlerThatSurvivesALoad) {
  BackKeyHandler* h = Singleton<BackKeyHandler>::Instance();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->game_object().name(), "(singleton) BackKeyHandler");
  EXPECT_EQ(log.texts(),
            (std::vector<std::string>{
                "[Singleton] An instance of BackKeyHandler is needed in the scene, so '(singleton) "
                "BackKeyHandler (GameObject)' was created with DontDestroyOnLoad."}));
  e.load_scene("B");
  e.step();
  log.clear();
  EXPECT_EQ(Singleton<BackKeyHandler>::Instance(), h);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(SingletonTest, UsesTheOneAlreadyInTheScene) {
  auto* go = GameObject::create("Handler");
  auto* placed = go->add_component<BackKeyHandler>();
  EXPECT_EQ(Singleton<BackKeyHandler>::Instance(), placed);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"[Singleton] Using instance already created: Handler"}));
}

TEST_F(SingletonTest, TwoInTheSceneIsAnErrorAndOneIsReturned) {
  auto* one = GameObject::create("one")->add_component<BackKeyHandler>();
  GameObject::create("two")->add_component<BackKeyHandler>();
  EXPECT_EQ(Singleton<BackKeyHandler>::Instance(), one);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, engine::LogLevel::Error);
  // The extra instance is reported, not destroyed.
  EXPECT_EQ(engine::find_objects_of_type<BackKeyHandler>().size(), 2u);
}

TEST_F(SingletonTest, AfterDestroyItIsNoneForTheRestOfTheRun) {
  auto* h = Singleton<BackKeyHandler>::Instance();
  engine::destroy(&h->game_object());
  // Even a handler placed by hand is not picked up once the first has been destroyed, so callers
  // must expect null.
  GameObject::create("late")->add_component<BackKeyHandler>();
  log.clear();
  EXPECT_EQ(Singleton<BackKeyHandler>::Instance(), nullptr);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, engine::LogLevel::Warning);
  EXPECT_EQ(
      log.lines()[0].text,
      "[Singleton] Instance 'BackKeyHandler' already destroyed on application quit. Won't create again - "
      "returning null.");
}

TEST_F(SingletonTest, SceneStackGoesBackThenSaysLastScene) {
  // The first name is the scene to return to, the second the one to load. Going back to A uses up
  // the entry, so the next LoadPrevious has nowhere to go and stays in A.
  SceneStackManager::Instance().LoadScene("A", "B");
  e.step();
  EXPECT_EQ(e.active_scene_name(), "B");
  SceneStackManager::Instance().LoadPrevious();
  e.step();
  EXPECT_EQ(e.active_scene_name(), "A");
  log.clear();
  SceneStackManager::Instance().LoadPrevious();
  e.step();
  EXPECT_EQ(e.active_scene_name(), "A");
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"Last scene"}));
}

TEST_F(SingletonTest, BackKeyWithAnEmptyStackLogsLastSceneAndStays) {
  e.load_scene("B");
  e.step();
  Singleton<BackKeyHandler>::Instance();
  e.step();
  log.clear();
  // One press followed by two steps gives one line, so a press is handled once. B was loaded
  // without SceneStackManager, which therefore has nothing to return to.
  e.input().feed_back_key();
  e.step(2);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"Last scene"}));
  EXPECT_EQ(e.active_scene_name(), "B");
}

}  // namespace
