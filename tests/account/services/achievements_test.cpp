/*
 * Checks how achievement definitions and a player's progress are merged into one map, and how
 * increments and the achievements screen are passed on to the client. The fixture writes its own
 * definitions, signs a player in and creates a component to run the tasks on. Answers arrive as
 * the engine steps its frames, so a result that comes by callback is checked after stepping or
 * settling.
 */
#include "platform/gamesvc/achievements.hpp"
#include "tests/account/services/support.hpp"

namespace tazo::test {
namespace {

// Delivered in the order b, a, B, with a repeated "a" and a hidden "h".
constexpr const char* kDefinitions = R"([
  {"id": "b", "title": "Bee", "description": "Find b.", "points": 5, "incremental": true, "total_steps": 4},
  {"id": "a", "title": "First a", "description": "Find a.", "points": 10},
  {"id": "B", "title": "Big bee", "description": "Find B.", "points": 20},
  {"id": "a", "title": "Second a", "description": "Repeated.", "points": 99},
  {"id": "h", "title": "Hidden", "description": "Secret.", "points": 1, "incremental": true, "total_steps": 10, "hidden": true}
])";

struct Holder : engine::Component {};

class Achievements : public ServicesTest {
 protected:
  void SetUp() override {
    // The temporary stream closes at the end of this statement, so the definitions are on disk
    // before the client is initialized. The folder already exists, because the base constructor
    // makes it.
    std::ofstream(folder.path() / "assets" / "gamesvc" / "achievements.json") << kDefinitions;
    ServicesTest::SetUp();
    initialize_and_sign_in();
    holder = engine::GameObject::create("holder")->add_component<Holder>();
  }
  void progress(const std::string& id, int steps) {
    client().achievements().increment(id, steps, [](bool ok) { ASSERT_TRUE(ok); });
    world.step();
  }
  void unlock(const std::string& id) {
    client().achievements().unlock(id, [](bool ok) { ASSERT_TRUE(ok); });
    world.step();
  }
  int steps_of(const std::string& id) {
    // Stays -1 if no entry has this id, which keeps that case apart from zero steps. The callback
    // writes to this local, so the step must come before the return.
    int steps = -1;
    client().achievements().load_achievements([&](auto list) {
      for (const auto& p : list.value())
        if (p.id == id) steps = p.current_steps;
    });
    world.step();
    return steps;
  }

  Holder* holder = nullptr;
};

TEST_F(Achievements, MapHoldsFirstDescriptionsInOrdinalOrderWithTheirProgress) {
  // One of the four steps of "b", which the map must show as 25 percent.
  progress("b", 1);
  unlock("a");
  progress("h", 3);  // progress of an achievement whose description is not delivered
  capture.clear();

  int calls = 0;
  AchievementMap got;
  holder->start_task(play.OpenAchievement([&](AchievementMap map) {
    ++calls;
    got = std::move(map);
  }));
  settle();
  ASSERT_EQ(calls, 1);
  std::vector<std::string> ids;
  for (const auto& [id, detail] : got) ids.push_back(id);
  // Ordinal order compares character codes: 'B' is 66, 'a' is 97 and 'b' is 98. "h" is absent
  // although it has progress, and the repeated "a" does not replace the first, as its 10 points
  // show below.
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "b"}));

  AchievementDetail a;
  a.name = "First a";
  a.id = "a";
  a.desc = "Find a.";
  a.point = 10;
  a.isComplete = true;
  a.percentage = 100.0;
  EXPECT_EQ(got.at("a"), a);
  EXPECT_FALSE(got.at("b").isComplete);
  EXPECT_DOUBLE_EQ(got.at("b").percentage, 25.0);
  EXPECT_FALSE(got.at("B").isComplete) << "no progress entry";
  EXPECT_DOUBLE_EQ(got.at("B").percentage, 0.0);
  EXPECT_EQ(got.at("B").imageRank, std::nullopt);
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"Start Open Achievement", "START CHANGE INTERNAL ACHIEVEMENT"}));
}

TEST_F(Achievements, MapIsHandedOverInTheFrameTheProgressArrives) {
  int calls = 0;
  holder->start_task(play.OpenAchievement([&](AchievementMap) { ++calls; }));
  EXPECT_EQ(lines(), std::vector<std::string>{"Start Open Achievement"});
  EXPECT_EQ(client().pending_callbacks(), 1u) << "the descriptions are asked for";
  world.step();  // the descriptions arrive; only now is the progress asked for
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(client().pending_callbacks(), 1u);
  world.step();  // the progress arrives and the waiting task sees the flag in the same frame
  EXPECT_EQ(client().pending_callbacks(), 0u);
  EXPECT_EQ(calls, 1);
  world.step(3);
  EXPECT_EQ(calls, 1);
}

TEST_F(Achievements, AbsentListsCountAsEmpty) {
  client().sign_out();  // both loads then deliver no list
  int calls = 0;
  // Starts away from zero, so the 0 expected below can only come from the delivered map.
  std::size_t size = 99;
  holder->start_task(play.OpenAchievement([&](AchievementMap map) {
    ++calls;
    size = map.size();
  }));
  settle();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(size, 0u);
}

TEST_F(Achievements, EachIncrementAddsExactlyOneStep) {
  // Both calls are issued before a frame runs, so the second cannot wait for the answer to the
  // first and must still count.
  play.UpdateAchievementIncrement("b");
  play.UpdateAchievementIncrement("b");
  settle();
  EXPECT_EQ(steps_of("b"), 2);
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"SUCCESS UPDATE ACHIEVEMENT b", "SUCCESS UPDATE ACHIEVEMENT b"}));
}

TEST_F(Achievements, FailedIncrementIsNotLogged) {
  play.UpdateAchievementIncrement("nope");
  play.UpdateAchievementIncrement("a");  // not incremental
  settle();
  EXPECT_EQ(lines(), std::vector<std::string>{});
}

TEST_F(Achievements, ShowAchievementUIShowsTheScreen) {
  play.ShowAchievementUI();
  EXPECT_EQ(client().achievements().ui_shown_count(), 1);
}

}  // namespace
}  // namespace tazo::test
