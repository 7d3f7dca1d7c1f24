/*
 * Checks the engine's frame loop and the services around it: component hooks, destruction, scenes,
 * settings, input, raycasts and transforms. Most order tests work through one shared journal:
 * components append a word when a hook runs, and the test compares the list after stepping the
 * engine by hand. Time moves only with `step`, by 1/60 s unless the options say otherwise, so the
 * frame in which a physics step or a delayed call falls can be worked out exactly. Tests often
 * clear the journal between steps to look at one frame alone.
 */
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/physics.hpp"
#include "platform/engine/settings.hpp"
#include "platform/engine/tween.hpp"
#include "platform/engine/ui.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

using engine::Component;
using engine::Engine;
using engine::GameObject;

// One list for the whole program run, built on first use. It outlives the engines, so SetUp
// empties it before a test.
std::vector<std::string>& journal() {
  static std::vector<std::string> j;
  return j;
}

// Writes "label.hook" for the hooks it overrides. The label is read when the hook runs, so one set
// after `add_component` misses awake and enable unless waking is deferred.
class Recorder : public Component {
 public:
  std::string label = "r";

 protected:
  void awake() override { journal().push_back(label + ".awake"); }
  void on_enable() override { journal().push_back(label + ".enable"); }
  void on_disable() override { journal().push_back(label + ".disable"); }
  void start() override { journal().push_back(label + ".start"); }
  void update() override { journal().push_back(label + ".update"); }
  void fixed_update() override { journal().push_back(label + ".fixed"); }
  void on_pause(bool p) override { journal().push_back(label + (p ? ".pause" : ".resume")); }
  void on_destroy() override { journal().push_back(label + ".destroy"); }
  void on_scene_loaded(const std::string& s) override { journal().push_back(label + ".loaded:" + s); }
};

// Holds no engine: tests build their own, with their own options, and may open a second one after
// closing the first.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::set_console_log(false);
    journal().clear();
  }
  void TearDown() override { engine::set_console_log(true); }
};

// Awake and enable run inside `add_component`, while start waits for the first frame. Switching
// the object off and on gives only disable and enable, with no second awake or start, and the step
// in between reaches no hook. Destroying an enabled component disables it first.
TEST_F(EngineTest, HooksRunInLifecycleOrder) {
  Engine e;
  auto* go = GameObject::create("a");
  auto* r = go->add_component<Recorder>();
  EXPECT_EQ(journal(), (std::vector<std::string>{"r.awake", "r.enable"}));
  journal().clear();
  e.step();  // 1/60 s: no physics step yet (fixed step 0.02 s)
  EXPECT_EQ(journal(), (std::vector<std::string>{"r.start", "r.update"}));
  journal().clear();
  e.step();  // 2/60 s > 0.02: one physics step before update
  EXPECT_EQ(journal(), (std::vector<std::string>{"r.fixed", "r.update"}));
  journal().clear();
  e.set_paused(true);
  e.set_paused(false);
  go->set_active(false);
  e.step();
  go->set_active(true);
  engine::destroy(r);
  EXPECT_EQ(journal(), (std::vector<std::string>{"r.pause", "r.resume", "r.disable", "r.enable", "r.disable",
                                                 "r.destroy"}));
}

// An inactive object holds back even awake. The first step leaves no entry but still moves the
// clock on.
TEST_F(EngineTest, ComponentOnInactiveObjectWakesWhenActivated) {
  Engine e;
  auto* go = GameObject::create("a");
  go->set_active(false);
  go->add_component<Recorder>();
  e.step();
  EXPECT_TRUE(journal().empty());
  go->set_active(true);
  e.step();
  // Second frame: 2/60 s has passed, so one physics step precedes the update.
  EXPECT_EQ(journal(), (std::vector<std::string>{"r.awake", "r.enable", "r.start", "r.fixed", "r.update"}));
}

TEST_F(EngineTest, DeferAwakeLetsFieldsBeSetFirst) {
  Engine e;
  {
    // Awake and enable wait until this object leaves its scope, so the label is already set when
    // they run.
    Engine::DeferAwake defer;
    auto* r = GameObject::create("a")->add_component<Recorder>();
    r->label = "configured";
    EXPECT_TRUE(journal().empty());
  }
  EXPECT_EQ(journal(), (std::vector<std::string>{"configured.awake", "configured.enable"}));
}

TEST_F(EngineTest, UpdatesRunInCreationOrder) {
  Engine e;
  for (const char* n : {"x", "y", "z"}) GameObject::create(n)->add_component<Recorder>()->label = n;
  e.step();
  // Drops the first frame with its awake and start entries. In the second, the physics step passes
  // over the three objects before the first update runs.
  journal().clear();
  e.step();
  EXPECT_EQ(journal(),
            (std::vector<std::string>{"x.fixed", "y.fixed", "z.fixed", "x.update", "y.update", "z.update"}));
}

// Destroying the parent takes the child and its component along. References read as null at once,
// although the memory is kept until the next step.
TEST_F(EngineTest, DestroyIsImmediateForReferences) {
  Engine e;
  auto* parent = GameObject::create("parent");
  auto* child = GameObject::create("child", parent);
  auto* rc = child->add_component<Recorder>();
  engine::Ref<GameObject> pref(parent), cref(child);
  engine::Ref<Recorder> rref(rc);
  e.step();
  journal().clear();
  engine::destroy(parent);
  EXPECT_FALSE(pref);
  EXPECT_FALSE(cref);
  EXPECT_FALSE(rref);
  EXPECT_EQ(journal(), (std::vector<std::string>{"r.disable", "r.destroy"}));
  e.step();  // memory reclaimed here; hooks no longer run
  // Still the two entries from the destroy: reclaiming the memory runs no hook a second time.
  EXPECT_EQ(journal().size(), 2u);
  EXPECT_EQ(engine::find_object_of_type<Recorder>(), nullptr);
}

// The killer is created first, so its update runs before the victim's in the same frame. The
// victim must then be passed over, though it was alive when the frame began.
TEST_F(EngineTest, DestroyDuringUpdateDoesNotBreakTheWalk) {
  struct Killer : Component {
    engine::Ref<GameObject> victim;
    void update() override { engine::destroy(victim.get()); }
  };
  Engine e;
  auto* k = GameObject::create("killer")->add_component<Killer>();
  auto* v = GameObject::create("victim");
  v->add_component<Recorder>();
  k->victim = v;
  e.step();
  EXPECT_EQ(std::count(journal().begin(), journal().end(), "r.update"), 0);
  EXPECT_EQ(engine::find_game_object("victim"), nullptr);
}

TEST_F(EngineTest, FindObjectsSkipsInactive) {
  Engine e;
  auto* a = GameObject::create("a");
  a->add_component<Recorder>();
  auto* b = GameObject::create("b");
  b->add_component<Recorder>();
  b->set_active(false);
  EXPECT_EQ(engine::find_objects_of_type<Recorder>().size(), 1u);
  EXPECT_EQ(&engine::find_object_of_type<Recorder>()->game_object(), a);
  EXPECT_EQ(a->to_string(), "a (GameObject)");
  // A component is printed with the name of its object and its own type.
  EXPECT_EQ(engine::find_object_of_type<Recorder>()->to_string(), "a (Recorder)");
}

// A scene change destroys the old objects first, then wakes the new ones, then tells both new and
// kept objects that the scene has loaded.
TEST_F(EngineTest, SceneLoadKeepsPersistentObjects) {
  Engine e;
  e.register_scene("One", [] { GameObject::create("one")->add_component<Recorder>()->label = "one"; });
  e.register_scene("Two", [] { GameObject::create("two")->add_component<Recorder>()->label = "two"; });
  e.start("One");
  auto* keep = GameObject::create("keep");
  keep->add_component<Recorder>()->label = "keep";
  // Without this, "keep" would be destroyed together with scene One.
  engine::dont_destroy_on_load(keep);
  e.step();
  journal().clear();
  e.load_scene("Two");
  EXPECT_EQ(e.active_scene_name(), "One");  // plain load happens at the frame's scene step
  e.step();
  EXPECT_EQ(e.active_scene_name(), "Two");
  EXPECT_NE(engine::find_game_object("keep"), nullptr);
  EXPECT_EQ(engine::find_game_object("one"), nullptr);
  auto& j = journal();
  // Index of an entry in the journal. One that is absent gets the index past the end, so a missing
  // left-hand entry fails its comparison.
  auto pos = [&](const std::string& s) { return std::find(j.begin(), j.end(), s) - j.begin(); };
  EXPECT_LT(pos("one.destroy"), pos("two.awake"));
  EXPECT_LT(pos("two.awake"), pos("keep.loaded:Two"));
  EXPECT_LT(pos("two.enable"), pos("two.loaded:Two"));
}

// Two requests, plain and async, give two lines in all. The async one returns null, so callers
// must check before using it.
TEST_F(EngineTest, UnknownSceneIsAnErrorLineOnly) {
  Engine e;
  engine::LogCapture log;
  e.load_scene("Nowhere");
  EXPECT_EQ(e.load_scene_async("Nowhere"), nullptr);
  e.step();
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0].level, engine::LogLevel::Error);
}

TEST_F(EngineTest, AsyncLoadHoldsAtNinetyPercentUntilReleased) {
  Engine e;
  e.register_scene("A", [] {});
  e.register_scene("B", [] { GameObject::create("b"); });
  e.start("A");
  auto load = e.load_scene_async("B");
  ASSERT_TRUE(load);
  // Set before the first step, so the load cannot switch scenes by itself once it is ready.
  load->allow_scene_activation = false;
  std::vector<float> seen;
  for (int i = 0; i < 5; ++i) {
    e.step();
    seen.push_back(load->progress());
  }
  // Progress grows by 0.3 a frame and stops at 0.9 while the scene is held: 0.3, 0.6, 0.9, 0.9,
  // 0.9. Once released, a single step activates the scene and brings it to 1.
  EXPECT_FLOAT_EQ(seen[0], 0.3f);
  EXPECT_FLOAT_EQ(seen[1], 0.6f);
  EXPECT_FLOAT_EQ(seen[2], 0.9f);
  EXPECT_FLOAT_EQ(seen[4], 0.9f);
  EXPECT_FALSE(load->is_done());
  EXPECT_EQ(e.active_scene_name(), "A");
  load->allow_scene_activation = true;
  e.step();
  EXPECT_TRUE(load->is_done());
  EXPECT_FLOAT_EQ(load->progress(), 1.0f);
  EXPECT_EQ(e.active_scene_name(), "B");
}

TEST_F(EngineTest, SettingsSurviveAReopen) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("tazo-settings-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  {
    engine::EngineOptions o;
    o.data_folder = dir.string();
    // Closed at the end of this block, before the next engine opens the same folder. Nothing calls
    // a save, so setting a value and closing must be enough to keep it.
    Engine e(o);
    EXPECT_EQ(e.settings().get_int("ChosenRarity", 0), 0);
    e.settings().set_int("ChosenRarity", 3);
  }
  {
    engine::EngineOptions o;
    o.data_folder = dir.string();
    Engine e(o);
    EXPECT_EQ(e.settings().get_int("ChosenRarity", 0), 3);
    // A key that was never set gives back the caller's default.
    EXPECT_EQ(e.settings().get_int("Other", 7), 7);
  }
  // A damaged file is set aside, not silently overwritten.
  { std::ofstream(dir / "settings.json") << "{not json"; }
  {
    engine::LogCapture log;
    // Opened directly on the broken file: values fall back to their defaults, the old file is kept
    // under a ".damaged" name, and a warning is logged.
    engine::Settings s((dir / "settings.json").string());
    EXPECT_EQ(s.get_int("ChosenRarity", 0), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "settings.json.damaged"));
    EXPECT_EQ(log.lines().at(0).level, engine::LogLevel::Warning);
  }
  std::filesystem::remove_all(dir);
}

TEST_F(EngineTest, InvokeByName) {
  struct Target : Component {
    int calls = 0;
    Target() {
      // Registered in the constructor, so the name is known before anything can invoke it.
      register_invokable("Hit", [this] { ++calls; });
    }
  };
  Engine e;
  auto* t = GameObject::create("t")->add_component<Target>();
  t->invoke("Hit", 0);
  EXPECT_EQ(t->calls, 1);  // delay 0 runs at once
  t->invoke("Hit", 0.1);
  e.step(5);  // 5/60 s < 0.1
  EXPECT_EQ(t->calls, 1);
  e.step(1);  // 6/60 s = 0.1
  EXPECT_EQ(t->calls, 2);
  engine::LogCapture log;
  // An unknown name runs nothing and is a warning, not an error.
  t->invoke("Missing", 0);
  EXPECT_EQ(t->calls, 2);
  EXPECT_EQ(log.lines().at(0).level, engine::LogLevel::Warning);
}

// The press and the back key are fed once before three frames. Exactly one update sees them, while
// the pointer position stays afterwards.
TEST_F(EngineTest, InputTransientsLastOneFrame) {
  struct Reader : Component {
    int downs = 0, backs = 0;
    void update() override {
      auto& in = engine::Engine::current().input();
      downs += in.pointer_down();
      backs += in.key_down(engine::Key::Escape);
    }
  };
  Engine e;
  auto* r = GameObject::create("r")->add_component<Reader>();
  e.input().feed_pointer_down({10, 20});
  e.input().feed_back_key();
  e.step(3);
  EXPECT_EQ(r->downs, 1);
  EXPECT_EQ(r->backs, 1);
  EXPECT_EQ(e.input().pointer_position(), (engine::Vec2{10, 20}));
}

// The collider sits on a child, and the hit names the parent that carries the Rigidbody. The
// distance is to the near face: centre at 5 less half a side of 0.5 gives 4.5.
TEST_F(EngineTest, RaycastHitsNearestColliderAndItsBody) {
  Engine e;
  auto* cam = GameObject::create("cam");
  cam->set_tag("MainCamera");
  auto* camera = cam->add_component<engine::Camera>();
  auto* body = GameObject::create("body");
  body->add_component<engine::Rigidbody>();
  body->transform().local_position = {0, 0, 5};
  auto* part = GameObject::create("part", body);
  part->add_component<engine::BoxCollider>();
  auto* far = GameObject::create("far");
  far->transform().local_position = {0, 0, 9};
  far->add_component<engine::BoxCollider>();
  auto center = camera->world_to_screen_point({0, 0, 5});
  ASSERT_TRUE(center);
  auto hit = engine::physics::raycast(camera->screen_point_to_ray(*center));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->body(), body);
  EXPECT_NEAR(hit->distance, 4.5f, 1e-4);
  // A disabled collider lets the ray through to the box behind. That one has no Rigidbody, so
  // `body` is the object itself.
  part->get_component<engine::BoxCollider>()->set_enabled(false);
  hit = engine::physics::raycast(camera->screen_point_to_ray(*center));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->body(), far);
  // A ray through the corner of the screen passes both boxes by.
  EXPECT_FALSE(engine::physics::raycast(camera->screen_point_to_ray({0, 0})));
}

// The callback does not run inside `post_to_main`, even when posted from the main thread; it waits
// for the next step.
TEST_F(EngineTest, PostedCallbacksRunInALaterFrame) {
  Engine e;
  int ran = 0;
  e.post_to_main([&] { ++ran; });
  EXPECT_EQ(ran, 0);
  e.step();
  EXPECT_EQ(ran, 1);
}

// The parent is both moved and turned, so a world pose stored as a local one by mistake would not
// come back the same. The tolerance leaves room for float rounding.
TEST_F(EngineTest, WorldPoseRoundTrips) {
  Engine e;
  auto* p = GameObject::create("p");
  p->transform().local_position = {1, 2, 3};
  p->transform().local_euler = {0, 90, 0};
  auto* c = GameObject::create("c", p);
  engine::Mat4 pose = engine::Mat4::trs({4, 5, 6}, {10, 20, 30}, {1, 1, 1});
  c->transform().set_world_pose(pose);
  auto got = c->transform().world_matrix();
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(got.m[static_cast<std::size_t>(i)], pose.m[static_cast<std::size_t>(i)], 1e-4) << i;
}

}  // namespace

namespace {

// One frame, every phase writing to the journal: the documented order of engine.hpp.
struct Phases : engine::Component {
  engine::Image* img = nullptr;
  Phases() {
    register_invokable("Invoked", [] { journal().push_back("invoke"); });
  }
  void start() override { journal().push_back("start"); }
  void fixed_update() override { journal().push_back("fixed"); }
  void update() override { journal().push_back("update"); }
  void on_scene_loaded(const std::string& s) override { journal().push_back("scene:" + s); }
  // Runs up to the wait when it is started; the rest runs in the task phase of the next frame,
  // which is what the journal records.
  engine::Task task() {
    co_await engine::next_frame();
    journal().push_back("task");
  }
};

// Its awake marks the moment the new scene's objects are built.
struct Marker : engine::Component {
  void awake() override { journal().push_back("new-scene-awake"); }
};

// Queues work for each phase before a single step, so the order in the journal comes from the
// frame and not from the test.
TEST_F(EngineTest, FrameOrderIsAsDocumented) {
  engine::EngineOptions o;
  o.frame_time = 0.02;  // exactly one physics step per frame
  Engine e(o);
  e.register_scene("Next", [] { GameObject::create("m")->add_component<Marker>(); });
  auto* go = GameObject::create("p");
  auto* p = go->add_component<Phases>();
  // Keeps the object through the scene change, so it is still there to write "scene:Next".
  engine::dont_destroy_on_load(go);
  auto* img = go->add_component<engine::Image>();
  e.post_to_main([] { journal().push_back("posted"); });
  p->start_task(p->task());
  // The delay of 0.01 s is shorter than the 0.02 s frame, so the call is due within this one step;
  // the fade below is as short for the same reason.
  p->invoke("Invoked", 0.01);
  engine::tween::fade(*img, 0, 0.01f);
  e.load_scene("Next");
  e.step();
  EXPECT_EQ(journal(), (std::vector<std::string>{"posted", "start", "fixed", "update", "task", "invoke",
                                                 "new-scene-awake", "scene:Next"}));
  EXPECT_FLOAT_EQ(img->alpha(), 0.0f);  // the tween ran between the invoke and the scene step
}

}  // namespace
