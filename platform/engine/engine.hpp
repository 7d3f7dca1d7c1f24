#pragma once
// The engine: the world of scene objects, the frame loop and its clock.
//
// Frame order (each step() runs one frame; tests rely on this order):
//   1. clock    frame += 1; time = frame * frame_time on the virtual clock (or the wall clock
//               in real-time mode); delta_time is the frame's length
//   2. input    what was fed since the last frame becomes this frame's input
//   3. posted   callbacks posted to the main thread before this frame began (background work:
//               web transfers, tracker data, games services), in posting order
//   4. start    start() of every component that is enabled and active and has not started
//   5. physics  zero or more fixed steps (fixed_time each, accumulated): fixed_update()
//   6. update   update() of every started, enabled and active component, in creation order
//   7. tasks    suspended asynchronous operations whose wait is due, then each component's
//               tasks whose wait is due (components in creation order, tasks in start order)
//   8. invokes  delayed calls by name that are due, earliest first
//   9. tweens   every tween created before this frame advances by delta_time, in creation
//               order (so of two tweens on one target the later one writes last)
//  10. destroy  memory of objects destroyed this frame is reclaimed
//  11. scenes   a plain load replaces the scene; asynchronous loads advance their progress
//               and, when allowed, activate (old scene destroyed, new one built, then
//               on_scene_loaded() on every live component)
//  12. input transients (pointer down, back key) are cleared
// Walks over components use a snapshot, so hooks may add or destroy objects freely.
//
// Tweens use one default easing, out-quadratic: v = from + (to - from) * (1 - (1 - t)^2).
#include "platform/engine/game_object.hpp"
#include "platform/engine/input.hpp"
#include "platform/engine/random.hpp"
#include "platform/engine/settings.hpp"
#include "platform/engine/task.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {

enum class Platform { LinuxPlayer, LinuxEditor, Android, IPhone, WindowsEditor, OSXEditor };
std::string to_string(Platform p);

struct EngineOptions {
  double frame_time = 1.0 / 60.0;
  double fixed_time = 0.02;
  bool real_time = false;
  std::uint32_t seed = 1;
  std::string data_folder;           // settings, saves; empty keeps settings in memory
  std::string packed_assets_folder;  // read-only files shipped with the app
  Platform platform = Platform::LinuxPlayer;
  std::string version;  // the app's version text; empty: the build's
  int screen_width = 1080, screen_height = 1920;
  float screen_dpi = 420;
  int scene_load_frames = 3;  // frames an asynchronous load takes to reach 0.9
};

class Scene {
 public:
  explicit Scene(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  const std::vector<std::shared_ptr<GameObject>>& roots() const { return roots_; }

 private:
  friend class Engine;
  friend class GameObject;
  friend void dont_destroy_on_load(GameObject*);
  std::string name_;
  std::vector<std::shared_ptr<GameObject>> roots_;
};

// An asynchronous scene load: progress 0 to 0.9 while loading, held at 0.9 while activation is
// not allowed, 1 and done once the scene has replaced the old one. Only the engine makes one,
// always owned by a SceneLoadPtr.
class SceneLoad : public std::enable_shared_from_this<SceneLoad> {
 public:
  SceneLoad(const SceneLoad&) = delete;
  SceneLoad& operator=(const SceneLoad&) = delete;
  const std::string& scene_name() const { return name_; }
  float progress() const { return progress_; }
  bool is_done() const { return done_; }
  bool allow_scene_activation = true;

 private:
  friend class Engine;
  SceneLoad() = default;
  std::string name_;
  float progress_ = 0;
  int frames_ = 0;
  bool done_ = false;
};
using SceneLoadPtr = std::shared_ptr<SceneLoad>;

// What a task awaiting a scene load holds: the load itself, so that it outlives every other
// owner while the task waits.
class SceneLoadWait {
 public:
  explicit SceneLoadWait(SceneLoadPtr load) : load_(std::move(load)) {}
  bool await_ready() const noexcept { return load_->is_done(); }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    Wait w;
    w.kind = Wait::Kind::Until;
    w.until = [load = load_] { return load->is_done(); };
    detail::suspend_with(h.promise(), h, std::move(w));
  }
  void await_resume() const noexcept {}

 private:
  SceneLoadPtr load_;
};

// `co_await *load` or `co_await engine.load_scene_async(name)`. A load that could not start
// (no scene of that name, a null pointer) is a logic_error in the awaiting task.
inline SceneLoadWait operator co_await(SceneLoad& load) { return SceneLoadWait(load.shared_from_this()); }
inline SceneLoadWait operator co_await(const SceneLoadPtr& load) {
  if (!load) throw std::logic_error("co_await on a scene load that did not start");
  return SceneLoadWait(load);
}

class TweenBase;

class Engine {
 public:
  explicit Engine(EngineOptions options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The engine of this run; there is one at a time.
  static Engine& current();
  static Engine* current_or_null();

  // ---- scenes ----
  using SceneBuilder = std::function<void()>;
  void register_scene(const std::string& name, SceneBuilder builder);
  bool has_scene(const std::string& name) const { return builders_.count(name) > 0; }
  // Builds the first scene now, outside any frame.
  void start(const std::string& first_scene);
  // The plain load: the scene replaces the current one at this frame's scene step.
  // An unknown name is an error line and nothing else.
  void load_scene(const std::string& name);
  // nullptr (and an error line) when no scene has that name.
  SceneLoadPtr load_scene_async(const std::string& name);
  const std::string& active_scene_name() const;
  Scene& active_scene() { return *active_; }
  // Roots of the active scene and the persistent objects, in creation order.
  std::vector<GameObject*> root_objects() const;

  // ---- the frame loop ----
  void step();
  void step(int frames);
  // Steps frames until `seconds` of clock time have passed (at least one frame).
  void step_seconds(double seconds);
  // Steps until `done` is true or `max_frames` have run; true if done.
  bool step_until(const std::function<bool()>& done, int max_frames);
  std::uint64_t frame() const { return frame_; }
  double time() const { return time_; }
  double delta_time() const { return delta_; }
  const EngineOptions& options() const { return options_; }
  void set_target_frame_rate(int fps) { target_frame_rate_ = fps; }
  int target_frame_rate() const { return target_frame_rate_; }
  void set_vsync_count(int n) { vsync_count_ = n; }
  int vsync_count() const { return vsync_count_; }

  // Pause or resume the app: on_pause(paused) on every live component.
  void set_paused(bool paused);
  bool paused() const { return paused_; }

  // Thread-safe: `fn` runs on the main thread at the posted step of a later frame.
  void post_to_main(std::function<void()> fn);

  // ---- services ----
  Input& input() { return input_; }
  Settings& settings() { return *settings_; }
  Random& random() { return random_; }

  // ---- app info ----
  const std::string& version() const { return version_; }
  Platform platform() const { return options_.platform; }
  const std::string& packed_assets_folder() const { return options_.packed_assets_folder; }
  const std::string& data_folder() const { return options_.data_folder; }
  // Records the address (never handed to a shell) and logs that it was opened.
  void open_url(const std::string& url);
  const std::vector<std::string>& opened_urls() const { return opened_urls_; }
  void quit();
  bool quit_requested() const { return quit_requested_; }
  int screen_width() const { return options_.screen_width; }
  int screen_height() const { return options_.screen_height; }
  float screen_dpi() const { return options_.screen_dpi; }

  // ---- for the layers ----
  // Every live component, in creation order (a snapshot: hooks may add or destroy freely).
  std::vector<Component*> components() const;
  // Read-only searches walk the live components without a snapshot; `fn` must not add or
  // destroy components. It returns true to stop the walk.
  template <class F>
  void find_component(F&& fn) const {
    for (const Ref<Component>& r : components_)
      if (Component* c = r.get(); c && fn(c)) return;
  }
  void add_tween(std::shared_ptr<TweenBase> tween);
  std::size_t tween_count() const { return tweens_.size(); }
  // Runs `fn` once per new Engine, before it is used: resets class-wide state of one run.
  static void on_new_run(std::function<void()> fn);

  // While alive, components created are not woken until it ends; scene builds use it so
  // that fields are configured before awake() and on_enable() run.
  class DeferAwake {
   public:
    DeferAwake();
    ~DeferAwake();
    DeferAwake(const DeferAwake&) = delete;
    DeferAwake& operator=(const DeferAwake&) = delete;
  };

 private:
  friend class GameObject;
  friend class Component;
  friend void destroy(Object*);
  friend void dont_destroy_on_load(GameObject*);
  friend void detail::suspend_with(detail::PromiseBase&, std::coroutine_handle<>, Wait);

  struct DelayedCall {
    Ref<Component> target;
    std::string operation;
    double due;
    std::uint64_t seq;
  };
  struct Detached {
    std::coroutine_handle<> handle;
    detail::PromiseBase* promise;
  };

  void register_component(Component* c);
  void wake(Component* c);
  void destroy_object(Object* o);
  void destroy_game_object(GameObject* g);
  void destroy_component(Component* c, bool detach);
  void activate_scene(const std::string& name);
  // One frame: the phases of the frame order above, in turn.
  void run_frame_phases();
  void advance_clock();
  void read_input();
  void run_posted();
  void start_components(const std::vector<Component*>& snapshot);
  void run_physics(const std::vector<Component*>& snapshot);
  void update_components(const std::vector<Component*>& snapshot);
  void resume_tasks();
  void run_delayed_calls();
  void advance_tweens();
  void flush_destroyed();
  void change_scenes();
  void clear_transients();
  void schedule_invoke(Component* c, const std::string& op, double delay);
  void cancel_invokes(Component* c);

  EngineOptions options_;
  std::string version_;
  std::map<std::string, SceneBuilder> builders_;
  std::unique_ptr<Scene> active_;
  Scene persistent_{"DontDestroyOnLoad"};
  std::vector<Ref<Component>> components_;
  std::uint64_t next_order_ = 1;
  std::vector<std::shared_ptr<Object>> graveyard_;
  std::vector<std::shared_ptr<TweenBase>> tweens_;
  std::vector<DelayedCall> delayed_;
  std::uint64_t delayed_seq_ = 0;
  std::vector<Detached> detached_;
  std::string pending_plain_load_;
  std::vector<SceneLoadPtr> loads_;
  std::mutex posted_mutex_;
  std::vector<std::function<void()>> posted_;
  Input input_;
  std::unique_ptr<Settings> settings_;
  Random random_;
  std::vector<std::string> opened_urls_;
  std::uint64_t frame_ = 0;
  double time_ = 0, delta_ = 0, physics_accumulator_ = 0;
  std::chrono::steady_clock::time_point real_start_;
  int target_frame_rate_ = -1, vsync_count_ = 1;
  bool paused_ = false, quit_requested_ = false;
  bool shutting_down_ = false;
  int defer_depth_ = 0;
  std::vector<Ref<Component>> deferred_wake_;
  Scene* building_ = nullptr;
};

// The first component of type T on an object active in the hierarchy, in the active scene or
// among persistent objects; nullptr if none.
template <class T>
T* find_object_of_type() {
  T* found = nullptr;
  Engine::current().find_component([&](Component* c) {
    auto* t = dynamic_cast<T*>(c);
    if (t && c->game_object().active_in_hierarchy()) found = t;
    return found != nullptr;
  });
  return found;
}
template <class T>
std::vector<T*> find_objects_of_type() {
  std::vector<T*> out;
  Engine::current().find_component([&](Component* c) {
    if (auto* t = dynamic_cast<T*>(c); t && c->game_object().active_in_hierarchy()) out.push_back(t);
    return false;
  });
  return out;
}
// The first scene object of that name; active ones only unless asked.
GameObject* find_game_object(const std::string& name, bool include_inactive = false);
// The first object carrying `tag` that is active.
GameObject* find_game_object_with_tag(const std::string& tag);

// The build's version text.
const std::string& build_version();

}  // namespace engine
