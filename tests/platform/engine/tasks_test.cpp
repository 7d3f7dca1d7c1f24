/*
 * Drives the engine's coroutines through their whole life: starting, waiting for frames, seconds,
 * conditions, scene loads or other coroutines, failing, and ending with the object that owns them.
 * Tests advance the virtual clock by hand with Engine::step, so wake-ups are checked against
 * counted frames. A Task belongs to the component that starts it or the task that awaits it, while
 * an Async runs without an owner and may outlive its handle. Console logging is off during a test
 * and switched on again afterwards, and LogCapture reads the messages that matter.
 */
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

// Its coroutines record their progress in step, so a test can see where one is suspended without
// access to the coroutine itself.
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
    // The lambda reads flag through this at each check, so the component has to outlive the wait.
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
  // Must stay below e: members are initialised in declaration order, and the object is created in
  // an engine that already exists.
  Runner* r = GameObject::create("runner")->add_component<Runner>();
};

TEST_F(TasksTest, FirstStepRunsAtOnceThenOneStepPerFrame) {
  // start_task runs the body up to its first co_await before it returns, which is why step is 1
  // with no frame run. The two waits then take one frame each.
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
  // The tolerance allows for rounding in the floating-point clock.
  EXPECT_NEAR(r->woke_at, 1.0, 1e-9);
}

TEST_F(TasksTest, UntilWaitsForTheCondition) {
  r->start_task(r->until());
  e.step(10);
  // Still 0 because until() writes step only after its wait, and ten frames with a false flag must
  // not wake it.
  EXPECT_EQ(r->step, 0);
  r->flag = true;
  e.step();
  EXPECT_EQ(r->step, 9);
}

// Sets its flag when the coroutine frame that holds it is destroyed.
struct FrameWitness {
  bool* gone;
  ~FrameWitness() { *gone = true; }
};

// Counts its steps outside the component, which may be gone by the time they are read.
Task counted_steps(int* steps, bool* frame_gone) {
  // A local of the coroutine, so its destructor runs when the body ends or when the suspended
  // frame is destroyed, whichever comes first.
  FrameWitness witness{frame_gone};
  ++*steps;
  co_await engine::next_frame();
  ++*steps;
  co_await engine::next_frame();
  ++*steps;
}

TEST_F(TasksTest, TaskEndsWithItsObject) {
  int steps = 0;
  bool frame_gone = false;
  r->start_task(counted_steps(&steps, &frame_gone));
  ASSERT_EQ(steps, 1);
  engine::destroy(&r->game_object());
  EXPECT_TRUE(frame_gone) << "destroying the object frees the task's frame at once";
  e.step(3);
  EXPECT_EQ(steps, 1) << "a task of a destroyed object never resumes";
}

TEST_F(TasksTest, StartingAnEmptyTaskIsRefusedWithAnError) {
  engine::LogCapture log;
  Task t = r->frames();
  // The coroutine now belongs to moved, and t is an empty handle.
  Task moved = std::move(t);
  EXPECT_FALSE(t.valid());
  EXPECT_FALSE(r->start_task(std::move(t)));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, engine::LogLevel::Error);
  // The refused start of t must not have touched the coroutine that was moved out of it, so this
  // one still starts normally.
  EXPECT_TRUE(r->start_task(std::move(moved)));
  EXPECT_EQ(r->step, 1);
}

TEST_F(TasksTest, SwitchingTheObjectOffEndsItsTasks) {
  r->start_task(r->frames());
  r->game_object().set_active(false);
  EXPECT_EQ(r->running_tasks(), 0u);
  // Switching back on does not revive the task. Had it only been paused, three frames would have
  // taken step from 1 to 3.
  r->game_object().set_active(true);
  e.step(3);
  EXPECT_EQ(r->step, 1);
}

TEST_F(TasksTest, ErrorInATaskIsLoggedNotThrown) {
  engine::LogCapture log;
  // fails() suspends before it throws, so the error arises inside e.step() and not in this call.
  r->start_task(r->fails());
  EXPECT_NO_THROW(e.step());
  EXPECT_TRUE(log.contains_substring("boom"));
  EXPECT_EQ(r->running_tasks(), 0u);
}

TEST_F(TasksTest, StartOnInactiveObjectIsRefused) {
  engine::LogCapture log;
  r->game_object().set_active(false);
  // Calling frames() only creates the task. Its body has not begun, so step stays 0 when the start
  // is refused.
  EXPECT_FALSE(r->start_task(r->frames()));
  EXPECT_EQ(r->step, 0);
  EXPECT_EQ(log.lines().at(0).level, engine::LogLevel::Error);
}

Async<int> add_later(int a, int b) {
  co_await engine::next_frame();
  co_return a + b;
}
// Each co_await hands back the value of the inner operation: for a = 1, x is 1 + 1 = 2 and y is 2
// + 1 = 3, after two waits of a frame each.
Async<int> chain(int a) {
  int x = co_await add_later(a, 1);
  int y = co_await add_later(x, 1);
  co_return y;
}
// Throws only after a suspension, so the error reaches whoever awaits the result and not the
// caller that started it.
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
  // An Async begins running when it is called, unlike a Task, which waits to be started or
  // awaited. With nothing to wait for, it has finished by the time the handle is returned.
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
  // With the handle gone before the failure, no get() or co_await can receive the error, so the
  // log is the only place it can show.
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
    // v and the copy captured by ready both live in the coroutine frame, so they add to the use
    // count until the task ends.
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
  // Only the component's own pointer remains. A higher count would mean a copy of the condition
  // was leaked, a lower one that it was released twice.
  EXPECT_EQ(o->value.use_count(), 1);
  engine::set_console_log(true);
}
}  // namespace

// ---- misuse of an Async: a logic_error that says what went wrong ----
namespace {

Async<int> answer_next_frame() {
  co_await engine::next_frame();
  co_return 42;
}

// One wrong use of a handle and a part of the message it must raise. The callable gets an
// operation still running and a handle already moved from, and uses whichever it needs.
struct AsyncMisuse {
  const char* label;
  std::function<void(Async<int>& pending, Async<int>& moved_from)> use;
  const char* message;
};
void PrintTo(const AsyncMisuse& c, std::ostream* os) { *os << c.label; }

class AsyncMisuseTest : public ::testing::TestWithParam<AsyncMisuse> {
 protected:
  void SetUp() override { engine::set_console_log(false); }
  void TearDown() override { engine::set_console_log(true); }
  Engine e;
};

// The misuse happens before any frame runs, while pending is incomplete and source has given its
// operation to keeper. One step then completes both operations, which shows that the error
// disturbed neither.
TEST_P(AsyncMisuseTest, IsALogicErrorAndTheOperationGoesOn) {
  Async<int> pending = answer_next_frame();
  Async<int> source = answer_next_frame();
  Async<int> keeper = std::move(source);
  try {
    GetParam().use(pending, source);
    // Non-fatal, so the checks after the catch still run.
    ADD_FAILURE() << "no error";
  } catch (const std::logic_error& ex) {
    EXPECT_NE(std::string(ex.what()).find(GetParam().message), std::string::npos) << ex.what();
  }
  e.step();
  ASSERT_TRUE(pending.done());
  EXPECT_EQ(pending.get(), 42);
  ASSERT_TRUE(keeper.done());
  EXPECT_EQ(keeper.get(), 42);
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Uses, AsyncMisuseTest,
    ::testing::ValuesIn(std::vector<AsyncMisuse>{
        {"GetBeforeDone", [](Async<int>& p, Async<int>&) { (void)p.get(); }, "not completed"},
        {"DoneAfterMove", [](Async<int>&, Async<int>& m) { (void)m.done(); }, "moved from"},
        {"FailedAfterMove", [](Async<int>&, Async<int>& m) { (void)m.failed(); }, "moved from"},
        {"GetAfterMove", [](Async<int>&, Async<int>& m) { (void)m.get(); }, "moved from"},
        {"AwaitReadyAfterMove", [](Async<int>&, Async<int>& m) { (void)m.await_ready(); }, "moved from"},
    }),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace

// ---- a Task awaiting a Task ----
namespace {

struct Nest : Component {
  std::vector<std::string> trace;
  // Must be set before watched_child() runs: FrameWitness writes through it without a null check.
  bool* child_gone = nullptr;
  Task spare;  // awaited by whoever asks for it

  // Tags each entry with the current frame, as in "child:end@2", so one comparison checks both
  // order and timing.
  void note(const std::string& what) {
    trace.push_back(what + "@" + std::to_string(Engine::current().frame()));
  }
  Task child(int frames) {
    note("child:begin");
    // With frames = 0 the loop is skipped and the child ends without ever suspending.
    for (int i = 0; i < frames; ++i) co_await engine::next_frame();
    note("child:end");
  }
  Task grandparent() {
    note("top:begin");
    co_await parent();
    note("top:end");
  }
  Task parent() {
    note("parent:begin");
    co_await child(2);
    note("parent:after-first");
    co_await engine::wait_seconds(0.05);  // 3 frames
    co_await child(0);
    note("parent:end");
  }
  Task failing_child() {
    co_await engine::next_frame();
    throw std::runtime_error("child broke");
  }
  Task catches() {
    try {
      co_await failing_child();
      note("caught:nothing");
    } catch (const std::exception& ex) {
      note(std::string("caught:") + ex.what());
    }
  }
  Task lets_it_through() {
    co_await failing_child();
    note("unreachable");
  }
  Task watched_child() {
    FrameWitness witness{child_gone};
    co_await engine::wait_seconds(10);
  }
  Task awaits_watched() { co_await watched_child(); }
  // The label is taken by value so that it lives in the coroutine frame. A reference to the
  // caller's temporary string would dangle after the first suspension.
  Task awaits_spare(std::string label) {
    try {
      co_await std::move(spare);
      note(label + ":resumed");
    } catch (const std::logic_error& ex) {
      note(label + ":refused:" + ex.what());
    }
  }
};

class TaskAwaitTest : public ::testing::Test {
 protected:
  void SetUp() override { engine::set_console_log(false); }
  void TearDown() override { engine::set_console_log(true); }
  Engine e;
  Nest* n = GameObject::create("nest")->add_component<Nest>();
};

TEST_F(TaskAwaitTest, AwaitedTasksRunInsideTheAwaiterWhichResumesInTheSameStep) {
  n->start_task(n->grandparent());
  e.step(8);
  // child(2) ends in frame 2, and the 0.05 s wait adds three frames, giving frame 5. child(0) then
  // begins and ends at once, and both awaiters finish in that same frame.
  EXPECT_EQ(n->trace, (std::vector<std::string>{"top:begin@0", "parent:begin@0", "child:begin@0",
                                                "child:end@2", "parent:after-first@2", "child:begin@5",
                                                "child:end@5", "parent:end@5", "top:end@5"}));
  EXPECT_EQ(n->running_tasks(), 0u);
}

TEST_F(TaskAwaitTest, AnAwaitedTasksErrorReachesTheAwaiter) {
  engine::LogCapture log;
  n->start_task(n->catches());
  // This task does not catch the child's error, so it ends the task and is logged. The
  // "unreachable" note must stay out of the trace.
  n->start_task(n->lets_it_through());
  e.step(2);
  EXPECT_EQ(n->trace, (std::vector<std::string>{"caught:child broke@1"}));
  EXPECT_TRUE(log.contains_substring("Task failed: child broke"));
  EXPECT_EQ(n->running_tasks(), 0u);
}

TEST_F(TaskAwaitTest, SwitchingTheObjectOffEndsTheAwaitedTaskToo) {
  bool gone = false;
  n->child_gone = &gone;
  n->start_task(n->awaits_watched());
  e.step();
  // The child waits ten seconds, so after one frame only switching the object off can destroy its
  // frame.
  ASSERT_FALSE(gone);
  n->game_object().set_active(false);
  EXPECT_TRUE(gone);
  EXPECT_EQ(n->running_tasks(), 0u);
}

// The first awaiter takes the task over; for the second it is empty, and so is a task handed
// to start_task before.
TEST_F(TaskAwaitTest, ATaskIsAwaitedOnceAndAnEmptyOneIsALogicError) {
  n->spare = n->child(2);
  // Awaiting moves the child out of spare and runs it to its first wait within this call. The
  // second task therefore finds spare empty and is refused in frame 0.
  n->start_task(n->awaits_spare("first"));
  n->start_task(n->awaits_spare("second"));
  EXPECT_FALSE(n->spare.valid());
  e.step(3);
  const std::string refused = "second:refused:co_await on a Task that was moved from or already started@0";
  EXPECT_EQ(n->trace, (std::vector<std::string>{"child:begin@0", refused, "child:end@2", "first:resumed@2"}));
  EXPECT_EQ(n->running_tasks(), 0u);
}

}  // namespace

// ---- awaiting a scene load ----
namespace {

struct LoadWaiter : Component {
  bool woke = false;
  std::string error;
  // Takes a plain pointer, so the caller's shared pointer is not held by this coroutine's
  // parameter. Keeping the load alive is up to the wait itself.
  Task wait_for(engine::SceneLoad* load) {
    co_await *load;
    woke = true;
  }
  Task load_and_wait(std::string scene) {
    try {
      co_await Engine::current().load_scene_async(scene);
      woke = true;
    } catch (const std::logic_error& ex) {
      error = ex.what();
    }
  }
};

class SceneLoadAwaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::set_console_log(false);
    e.register_scene("A", [] {});
    e.register_scene("B", [] { GameObject::create("b"); });
    e.start("A");
    auto* go = GameObject::create("waiter");
    // Without this, loading B would destroy the waiter together with scene A, and its task would
    // end before the load could wake it.
    engine::dont_destroy_on_load(go);
    w = go->add_component<LoadWaiter>();
  }
  void TearDown() override { engine::set_console_log(true); }
  Engine e;
  LoadWaiter* w = nullptr;
};

TEST_F(SceneLoadAwaitTest, TheWaitKeepsTheLoadAliveAfterItsOwnersLetGo) {
  std::weak_ptr<engine::SceneLoad> watch;
  {
    // The only pointer the test holds, released at the end of the block. The weak pointer then
    // shows when the last other holder lets go.
    engine::SceneLoadPtr load = e.load_scene_async("B");
    watch = load;
    w->start_task(w->wait_for(load.get()));
  }
  // The scene step of the third frame activates B and lets go of the load; the task sees it
  // done in the next frame, through its own hold on it.
  e.step(3);
  ASSERT_EQ(e.active_scene_name(), "B");
  EXPECT_FALSE(w->woke);
  EXPECT_FALSE(watch.expired());
  e.step();
  EXPECT_TRUE(w->woke);
  EXPECT_TRUE(watch.expired()) << "the load is freed with the finished wait";
}

TEST_F(SceneLoadAwaitTest, AwaitingTheLoadItself) {
  w->start_task(w->load_and_wait("B"));
  e.step(3);
  EXPECT_FALSE(w->woke);
  e.step();
  EXPECT_TRUE(w->woke);
  EXPECT_EQ(e.active_scene_name(), "B");
}

TEST_F(SceneLoadAwaitTest, ALoadThatDidNotStartIsALogicError) {
  // The error is thrown at the co_await during this call and caught in load_and_wait(), so the
  // task has ended before any frame runs.
  w->start_task(w->load_and_wait("Nowhere"));
  EXPECT_FALSE(w->woke);
  EXPECT_EQ(w->error, "co_await on a scene load that did not start");
  EXPECT_EQ(w->running_tasks(), 0u);
}

}  // namespace
