#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using engine::Async;
using engine::Component;
using engine::Engine;
using engine::GameObject;
using engine::Task;

struct Runner : Component {
  int step = 0;
  double woke_at = -1;
  bool flag = false;

  Task frames() {
    step = 1;
    co_await engine::next_frame();
    step = 2;
    co_await engine::next_frame();
    step = 3;
  }
  Task seconds(double s) {
    step = 1;
    co_await engine::wait_seconds(s);
    woke_at = Engine::current().time();
    step = 2;
  }
  Task until() {
    co_await engine::wait_until([this] { return flag; });
    step = 9;
  }
  Task fails() {
    co_await engine::next_frame();
    throw std::runtime_error("boom");
  }
};

class TasksTest : public ::testing::Test {
 protected:
  void SetUp() override { engine::set_console_log(false); }
  void TearDown() override { engine::set_console_log(true); }
  Engine e;
  Runner* r = GameObject::create("runner")->add_component<Runner>();
};

TEST_F(TasksTest, FirstStepRunsAtOnceThenOneStepPerFrame) {
  r->start_task(r->frames());
  EXPECT_EQ(r->step, 1);
  e.step();
  EXPECT_EQ(r->step, 2);
  e.step();
  EXPECT_EQ(r->step, 3);
  EXPECT_EQ(r->running_tasks(), 0u);
}

// Waits cross their boundary exactly on the virtual clock: at 60 frames per second, 1.0 s is
// frame 60; frame 59 is just before it.
TEST_F(TasksTest, SecondsWakeOnTheFrameThatReachesThem) {
  r->start_task(r->seconds(1.0));
  e.step(59);
  EXPECT_EQ(r->step, 1);
  e.step();
  EXPECT_EQ(r->step, 2);
  EXPECT_NEAR(r->woke_at, 1.0, 1e-9);
}

TEST_F(TasksTest, UntilWaitsForTheCondition) {
  r->start_task(r->until());
  e.step(10);
  EXPECT_EQ(r->step, 0);
  r->flag = true;
  e.step();
  EXPECT_EQ(r->step, 9);
}

TEST_F(TasksTest, TaskEndsWithItsObject) {
  r->start_task(r->frames());
  engine::destroy(&r->game_object());
  e.step(3);  // the frame is gone: nothing resumes, nothing crashes
  SUCCEED();
}

TEST_F(TasksTest, SwitchingTheObjectOffEndsItsTasks) {
  r->start_task(r->frames());
  r->game_object().set_active(false);
  EXPECT_EQ(r->running_tasks(), 0u);
  r->game_object().set_active(true);
  e.step(3);
  EXPECT_EQ(r->step, 1);
}

TEST_F(TasksTest, ErrorInATaskIsLoggedNotThrown) {
  engine::LogCapture log;
  r->start_task(r->fails());
  EXPECT_NO_THROW(e.step());
  EXPECT_TRUE(log.contains_substring("boom"));
  EXPECT_EQ(r->running_tasks(), 0u);
}

TEST_F(TasksTest, StartOnInactiveObjectIsRefused) {
  engine::LogCapture log;
  r->game_object().set_active(false);
  EXPECT_FALSE(r->start_task(r->frames()));
  EXPECT_EQ(r->step, 0);
  EXPECT_EQ(log.lines().at(0).level, engine::LogLevel::Error);
}

Async<int> add_later(int a, int b) {
  co_await engine::next_frame();
  co_return a + b;
}
Async<int> chain(int a) {
  int x = co_await add_later(a, 1);
  int y = co_await add_later(x, 1);
  co_return y;
}
Async<int> throws_later() {
  co_await engine::next_frame();
  throw std::runtime_error("bad answer");
}
Async<void> nothing_to_wait() { co_return; }

TEST_F(TasksTest, AsyncCompletesOnTheMainThreadInLaterFrames) {
  auto op = chain(1);
  EXPECT_FALSE(op.done());
  e.step_until([&] { return op.done(); }, 10);
  ASSERT_TRUE(op.done());
  EXPECT_EQ(op.get(), 3);
}

TEST_F(TasksTest, AsyncThatNeverWaitsIsDoneAtOnce) {
  auto op = nothing_to_wait();
  EXPECT_TRUE(op.done());
  EXPECT_NO_THROW(op.get());
}

struct Awaiter : Component {
  std::string outcome;
  Task wait_for_error() {
    try {
      co_await throws_later();
      outcome = "value";
    } catch (const std::exception& ex) {
      outcome = ex.what();
    }
  }
};

TEST_F(TasksTest, TaskAwaitingAFailedAsyncGetsTheError) {
  auto* a = GameObject::create("a")->add_component<Awaiter>();
  a->start_task(a->wait_for_error());
  e.step(4);
  EXPECT_EQ(a->outcome, "bad answer");
}

TEST_F(TasksTest, UnobservedAsyncFailureIsLogged) {
  engine::LogCapture log;
  { auto op = throws_later(); }  // dropped at once, fails later
  e.step(3);
  EXPECT_TRUE(log.contains_substring("bad answer"));
}

}  // namespace

namespace {
// A condition that owns something: named first, so the compiler's copy of temporaries inside
// co_await cannot release it twice (the address sanitizer build catches a regression).
struct Owner : engine::Component {
  std::shared_ptr<int> value = std::make_shared<int>(0);
  bool woke = false;
  engine::Task run() {
    auto v = value;
    auto ready = [v] { return *v == 1; };
    co_await engine::wait_until(ready);
    woke = true;
  }
};

TEST(TasksOwnership, NamedConditionKeepsItsCapture) {
  engine::set_console_log(false);
  Engine e;
  auto* o = GameObject::create("o")->add_component<Owner>();
  o->start_task(o->run());
  e.step();
  *o->value = 1;
  e.step();
  EXPECT_TRUE(o->woke);
  EXPECT_EQ(o->value.use_count(), 1);
  engine::set_console_log(true);
}
}  // namespace
