/*
 * Runs scenes of game objects and components frame by frame. The one Engine, reached through
 * g_current, owns the scenes; scenes own their root objects, and objects own their children and
 * components. step() runs the phases in a fixed order and calls the components' hooks from them.
 * Destroying marks an object dead and parks it in graveyard_ until flush_destroyed(), so raw
 * pointers in a frame's snapshot stay valid while hooks destroy things. Component tasks live in
 * their component, asynchronous operations in detached_. Other threads hand work over through
 * post_to_main().
 */
#include "platform/engine/engine.hpp"

#include "platform/engine/log.hpp"
#include "platform/engine/tween.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>


namespace engine {
namespace {
Engine* g_current = nullptr;
// Slack in seconds for rounding: without it, a wait until 0.1 would miss a frame whose time came
// out as 0.09999999999 and end a whole frame late.
constexpr double kTimeEpsilon = 1e-7;

std::vector<std::function<void()>>& run_resets() {
  // Built on first use, so callbacks can be registered even while other files' static objects are
  // being initialised.
  static std::vector<std::function<void()>> r;
  return r;
}
}  // namespace

const std::string& build_version() {
  static const std::string v = TAZO_APP_VERSION;
  return v;
}

std::string to_string(Platform p) {
  switch (p) {
    case Platform::LinuxPlayer: return "LinuxPlayer";
    case Platform::LinuxEditor: return "LinuxEditor";
    case Platform::Android: return "Android";
    case Platform::IPhone: return "IPhonePlayer";
    case Platform::WindowsEditor: return "WindowsEditor";
    case Platform::OSXEditor: return "OSXEditor";
  }
  return "LinuxPlayer";
}

// ---------------------------------------------------------------- waits and coroutines

bool Wait::ready(std::uint64_t now_frame, double now_time) const {
  switch (kind) {
    case Kind::None: return true;
    case Kind::Frame: return now_frame >= frame;
    case Kind::Time: return now_time + kTimeEpsilon >= time;
    // An empty condition counts as met, so such a wait cannot hang.
    case Kind::Until: return !until || until();
  }
  return true;
}

namespace detail {
void suspend_with(PromiseBase& promise, std::coroutine_handle<> handle, Wait wait) {
  promise.wait = std::move(wait);
  // The wait is replaced at each suspension, but an asynchronous operation is listed only once; a
  // second entry would resume and destroy the same coroutine twice.
  if (promise.is_async && !promise.registered) {
    promise.registered = true;
    Engine::current().detached_.push_back({handle, &promise});
  }
}
Wait next_frame_wait() {
  Wait w;
  w.kind = Wait::Kind::Frame;
  // Awaited during frame 7, this is due in frame 8, so a loop around it runs once per step.
  w.frame = Engine::current().frame() + 1;
  return w;
}
Wait seconds_wait(double s) {
  Wait w;
  w.kind = Wait::Kind::Time;
  w.time = Engine::current().time() + s;
  return w;
}
void report_unobserved(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    log_error(std::string("Asynchronous operation failed: ") + ex.what());
  } catch (...) {
    log_error("Asynchronous operation failed with an unknown error");
  }
}
}  // namespace detail

// ---------------------------------------------------------------- input

void Input::feed_touches(std::vector<Touch> touches) {
  next_touches_ = std::move(touches);
  touches_fed_ = true;
}
void Input::feed_pointer_down(Vec2 position) {
  next_pointer_down_ = true;
  next_pointer_position_ = position;
}
void Input::feed_back_key() { next_back_down_ = true; }
// Input fed between frames becomes visible here all at once. Fed touches stay until feed_touches()
// is called again, so lifting them takes an empty list, whereas a pointer press or back key lasts
// one frame.
void Input::begin_frame() {
  if (touches_fed_) touches_ = next_touches_;
  pointer_down_ = next_pointer_down_;
  if (pointer_down_) pointer_position_ = next_pointer_position_;
  back_down_ = next_back_down_;
  next_pointer_down_ = next_back_down_ = false;
}
void Input::end_frame() {
  pointer_down_ = false;
  back_down_ = false;
}

// ---------------------------------------------------------------- transform

Mat4 Transform::world_matrix() const {
  Mat4 m = local_matrix();
  // Each ancestor's matrix goes on the left, giving root * ... * parent * own.
  for (GameObject* p = owner_->parent(); p; p = p->parent()) m = p->transform().local_matrix() * m;
  return m;
}

void Transform::set_world_pose(const Mat4& pose) {
  Mat4 parent_world;
  if (GameObject* p = owner_->parent()) parent_world = p->transform().world_matrix();
  // Undoing the parent's world matrix leaves the part this object must add: under an unrotated
  // parent at x = 2, a pose at x = 5 becomes a local x of 3. Only position and angles are written
  // back.
  Mat4 local = parent_world.inverse_rigid() * pose;
  local_position = local.position();
  local_euler = local.euler_degrees();
}

Transform* Transform::parent() const { return owner_->parent() ? &owner_->parent()->transform() : nullptr; }
std::size_t Transform::child_count() const { return owner_->children().size(); }
Transform* Transform::child(std::size_t index) const {
  auto& ch = owner_->children();
  return index < ch.size() ? &ch[index]->transform() : nullptr;
}

// ---------------------------------------------------------------- game objects

GameObject::GameObject(std::string name) : name_(std::move(name)) {}
GameObject::~GameObject() = default;

GameObject* GameObject::create(std::string name, GameObject* parent) {
  Engine& e = Engine::current();
  auto g = std::make_shared<GameObject>(std::move(name));
  GameObject* raw = g.get();
  if (parent) {
    raw->parent_ = parent;
    parent->children_.push_back(std::move(g));
  } else {
    // A new root joins the scene being built, or else the active one. The list holds the owning
    // pointer, so the raw pointer returned lasts as long as the object is kept there.
    Scene* s = e.building_ ? e.building_ : e.active_.get();
    raw->scene_ = s;
    s->roots_.push_back(std::move(g));
  }
  return raw;
}

bool GameObject::active_in_hierarchy() const {
  for (const GameObject* g = this; g; g = g->parent_)
    if (!g->active_self_ || !g->alive()) return false;
  return true;
}

bool GameObject::persistent() const {
  // Only a root carries its scene; children have none, so the walk goes to the top before
  // comparing.
  const GameObject* g = this;
  while (g->parent_) g = g->parent_;
  return Engine::current_or_null() && g->scene_ == &Engine::current().persistent_;
}

void GameObject::for_each_in_hierarchy(const std::function<void(GameObject&)>& fn) {
  fn(*this);
  // The copy holds the children, so fn may move or destroy objects without upsetting the loop.
  auto snapshot = children_;
  for (auto& c : snapshot)
    if (c->alive()) c->for_each_in_hierarchy(fn);
}

void GameObject::set_active(bool active) {
  if (!alive() || active_self_ == active) return;
  // Below an inactive parent only the flag changes. The hooks run later, when the parent is
  // switched on and passes the change down.
  bool parent_active = !parent_ || parent_->active_in_hierarchy();
  active_self_ = active;
  if (parent_active) hierarchy_activation_changed(active);
}

void GameObject::hierarchy_activation_changed(bool now_active) {
  // Components of this object first, then children that follow the change.
  auto comps = components_;
  Engine* e = Engine::current_or_null();
  for (auto& c : comps) {
    if (!c->alive()) continue;
    if (now_active) {
      if (e) e->wake(c.get());
    } else {
      // Switching an object off ends its components' tasks.
      c->stop_all_tasks();
      // enabled_called_ pairs the hooks: on_disable() follows only an on_enable() that has run,
      // and only once.
      if (c->enabled_called_) {
        c->enabled_called_ = false;
        c->on_disable();
      }
    }
  }
  // A child switched off by itself is skipped with all below it, since the change above makes no
  // difference to it.
  auto kids = children_;
  for (auto& k : kids)
    if (k->alive() && k->active_self_) k->hierarchy_activation_changed(now_active);
}

void GameObject::set_parent(GameObject* parent) {
  if (parent == parent_ || parent == this) return;
  Engine& e = Engine::current();
  std::shared_ptr<GameObject> self;
  auto take = [&](std::vector<std::shared_ptr<GameObject>>& list) {
    auto it = std::find_if(list.begin(), list.end(), [&](auto& p) { return p.get() == this; });
    if (it != list.end()) {
      // Copied before the erase, as the list may hold the last owner and this object would be
      // freed in the middle of the call.
      self = *it;
      list.erase(it);
    }
  };
  if (parent_) take(parent_->children_);
  else if (scene_) take(scene_->roots_);
  // An object missing from its list, such as one already destroyed, is left as it is.
  if (!self) return;
  parent_ = parent;
  if (parent) {
    scene_ = nullptr;
    parent->children_.push_back(std::move(self));
  } else {
    // An object without a parent joins the active scene, even if it stood under a persistent root
    // before.
    scene_ = e.active_.get();
    e.active_->roots_.push_back(std::move(self));
  }
}

void GameObject::attach(std::shared_ptr<Component> c) {
  Engine& e = Engine::current();
  // Owner and list entry come before registration, which may run awake() at once, and awake() may
  // use the game object.
  c->owner_ = this;
  Component* raw = c.get();
  components_.push_back(std::move(c));
  e.register_component(raw);
}

// ---------------------------------------------------------------- components

Component::Component() = default;
Component::~Component() {
  for (auto h : tasks_) h.destroy();
}

bool Component::active_and_enabled() const {
  return alive() && enabled_ && owner_ && owner_->active_in_hierarchy();
}

void Component::set_enabled(bool enabled) {
  if (enabled_ == enabled || !alive()) return;
  enabled_ = enabled;
  // On an inactive object, or before awake(), only the flag is kept; wake() reads it later and
  // then calls on_enable().
  if (!owner_ || !owner_->active_in_hierarchy() || !awoken_) return;
  if (enabled && !enabled_called_) {
    enabled_called_ = true;
    on_enable();
  } else if (!enabled && enabled_called_) {
    enabled_called_ = false;
    on_disable();
  }
}

// Takes over the coroutine and runs it at once up to its first suspension; only an unfinished task
// is kept in tasks_. Once released from the Task the handle has no other owner, so a refused or
// finished one is destroyed here. A task that fails during this first run is logged, and the
// result is still true.
bool Component::start_task(Task task) {
  auto h = task.release();
  if (!h) {
    log_error("Task couldn't be started on '" + name() + "': it was moved from or already started");
    return false;
  }
  if (!alive() || !owner_ || !owner_->active_in_hierarchy()) {
    log_error("Task couldn't be started because the game object '" + name() + "' is inactive");
    h.destroy();
    return false;
  }
  h.resume();
  if (h.done()) {
    if (auto err = h.promise().error) detail::report_unobserved(err);
    h.destroy();
    return true;
  }
  tasks_.push_back(h);
  return true;
}

void Component::stop_all_tasks() {
  // The list is emptied before any coroutine is destroyed, so destructors of their locals that
  // reach this component find no half-destroyed tasks.
  auto tasks = std::move(tasks_);
  tasks_.clear();
  for (auto h : tasks) h.destroy();
}

void Component::resume_ready_tasks(std::uint64_t frame, double time) {
  // Tasks started during this walk wait for the next frame's walk.
  std::size_t n = tasks_.size();
  for (std::size_t i = 0; i < n && i < tasks_.size(); ++i) {
    auto h = tasks_[i];
    // A task awaiting another runs when the innermost awaited one is due; that one hands
    // control back up the chain as it ends.
    auto due = Task::innermost(h);
    if (!due.promise().wait.ready(frame, time)) continue;
    due.resume();
    if (!alive()) return;  // the task destroyed its own component
    if (i >= tasks_.size() || tasks_[i] != h) {
      // The task list was replaced (object switched off); the handle is gone with it.
      return;
    }
    if (h.done()) {
      if (auto err = h.promise().error) {
        try {
          std::rethrow_exception(err);
        } catch (const std::exception& ex) {
          log_error(std::string("Task failed: ") + ex.what(), this);
        } catch (...) {
          log_error("Task failed with an unknown error", this);
        }
      }
      h.destroy();
      tasks_.erase(tasks_.begin() + static_cast<std::ptrdiff_t>(i));
      // The next task has moved into this slot. At i = 0 the unsigned index wraps round and the
      // loop's ++i brings it back to 0. The smaller n keeps newly started tasks out of this walk.
      --i;
      --n;
    }
  }
}

void Component::register_invokable(std::string operation, std::function<void()> fn) {
  invokables_[std::move(operation)] = std::move(fn);
}

bool Component::run_invokable(const std::string& operation) {
  auto it = invokables_.find(operation);
  if (it == invokables_.end()) {
    log_warning("Trying to invoke method " + type_name(typeid(*this)) + "." + operation +
                " which does not exist");
    return false;
  }
  auto fn = it->second;  // the operation may register others
  fn();
  return true;
}

// A delay of zero or less runs the operation inside this call, whether or not the object is
// active. A longer one is looked up and run by run_delayed_calls(), so an unknown name is only
// reported then.
void Component::invoke(const std::string& operation, double delay_seconds) {
  if (!alive()) return;
  if (delay_seconds <= 0) {
    run_invokable(operation);
    return;
  }
  Engine::current().schedule_invoke(this, operation, delay_seconds);
}

void Component::cancel_invoke() { Engine::current().cancel_invokes(this); }

void destroy(Object* object) {
  if (!object) return;
  if (Engine* e = Engine::current_or_null()) e->destroy_object(object);
}

void dont_destroy_on_load(GameObject* g) {
  if (!g || !g->alive()) return;
  Engine& e = Engine::current();
  if (g->parent_) {
    log_warning("DontDestroyOnLoad only works for root objects", g);
    return;
  }
  if (g->scene_ == &e.persistent_) return;
  auto& roots = g->scene_->roots_;
  auto it = std::find_if(roots.begin(), roots.end(), [&](auto& p) { return p.get() == g; });
  if (it == roots.end()) return;
  // Holds the object while it moves between the lists, since the scene's list may be its only
  // owner.
  auto keep = *it;
  roots.erase(it);
  g->scene_ = &e.persistent_;
  e.persistent_.roots_.push_back(std::move(keep));
}

// Searches depth first through the active scene's roots, then the persistent ones, and gives the
// first match or null. The visit of one root cannot be cut short, so the check on found keeps
// later matches from replacing the first.
GameObject* find_game_object(const std::string& name, bool include_inactive) {
  GameObject* found = nullptr;
  for (GameObject* root : Engine::current().root_objects()) {
    root->for_each_in_hierarchy([&](GameObject& g) {
      if (!found && g.name() == name && (include_inactive || g.active_in_hierarchy())) found = &g;
    });
    if (found) break;
  }
  return found;
}

GameObject* find_game_object_with_tag(const std::string& tag) {
  GameObject* found = nullptr;
  for (GameObject* root : Engine::current().root_objects()) {
    root->for_each_in_hierarchy([&](GameObject& g) {
      if (!found && g.tag() == tag && g.active_in_hierarchy()) found = &g;
    });
    if (found) break;
  }
  return found;
}

// ---------------------------------------------------------------- engine

Engine::Engine(EngineOptions options)
    : options_(std::move(options)),
      version_(options_.version.empty() ? build_version() : options_.version),
      active_(std::make_unique<Scene>("")),
      random_(options_.seed) {
  // A constructor that throws gets no destructor call, so g_current goes on pointing at the first
  // engine.
  if (g_current) throw std::logic_error("only one Engine may exist at a time");
  g_current = this;
  settings_ = std::make_unique<Settings>(
      options_.data_folder.empty() ? std::string() : options_.data_folder + "/settings.json");
  real_start_ = std::chrono::steady_clock::now();
  // Comes last, with g_current and the settings in place, so the callbacks can use the engine.
  for (auto& r : run_resets()) r();
}

Engine::~Engine() {
  shutting_down_ = true;
  // Persistent objects first would leave scene objects pointing at them: take the scene first.
  auto destroy_roots = [this](Scene& s) {
    // A copy, because destroy_game_object() erases each root from the scene's own list.
    auto roots = s.roots_;
    for (auto it = roots.rbegin(); it != roots.rend(); ++it)
      if ((*it)->alive()) destroy_game_object(it->get());
  };
  destroy_roots(*active_);
  destroy_roots(persistent_);
  for (auto& d : detached_) d.handle.destroy();
  detached_.clear();
  tweens_.clear();
  // Freed while g_current is still set, so destructors that ask for the current engine still find
  // it.
  graveyard_.clear();
  g_current = nullptr;
}

Engine& Engine::current() {
  if (!g_current) throw std::logic_error("no Engine exists");
  return *g_current;
}
Engine* Engine::current_or_null() { return g_current; }

// Callbacks stay registered for the life of the process and run whenever an Engine is made later,
// not for one that already exists.
void Engine::on_new_run(std::function<void()> fn) { run_resets().push_back(std::move(fn)); }

Engine::DeferAwake::DeferAwake() { ++Engine::current().defer_depth_; }
// Inner scopes only lower the count. When the outermost ends, the queued components wake in the
// order they were queued; with the depth at zero, components made inside an awake() wake at once
// instead of joining the queue.
Engine::DeferAwake::~DeferAwake() {
  Engine& e = Engine::current();
  if (--e.defer_depth_ > 0) return;
  auto pending = std::move(e.deferred_wake_);
  e.deferred_wake_.clear();
  for (auto& r : pending)
    if (Component* c = r.get(); c && c->game_object().active_in_hierarchy()) e.wake(c);
}

void Engine::register_component(Component* c) {
  c->order_ = next_order_++;
  components_.push_back(Ref<Component>(c));
  if (defer_depth_ > 0) {
    deferred_wake_.push_back(Ref<Component>(c));
    return;
  }
  // On an inactive object awake() is put off until the object is first switched on.
  if (c->game_object().active_in_hierarchy()) wake(c);
}

// Runs awake() once in a component's life, then on_enable() if it is enabled. It is called again
// at each activation, and the two flags, set before their hooks run, keep a hook from repeating
// even when it leads back here.
void Engine::wake(Component* c) {
  if (defer_depth_ > 0) {
    deferred_wake_.push_back(Ref<Component>(c));
    return;
  }
  if (!c->alive()) return;
  if (!c->awoken_) {
    c->awoken_ = true;
    c->awake();
    // awake() may have destroyed the component or switched its object off, and on_enable() must
    // not follow then.
    if (!c->alive() || !c->game_object().active_in_hierarchy()) return;
  }
  if (c->enabled_ && !c->enabled_called_) {
    c->enabled_called_ = true;
    c->on_enable();
  }
}

std::vector<Component*> Engine::components() const {
  std::vector<Component*> out;
  out.reserve(components_.size());
  for (auto& r : components_)
    if (Component* c = r.get()) out.push_back(c);
  return out;
}

std::vector<GameObject*> Engine::root_objects() const {
  std::vector<GameObject*> out;
  for (auto& r : active_->roots_)
    if (r->alive()) out.push_back(r.get());
  for (auto& r : persistent_.roots_)
    if (r->alive()) out.push_back(r.get());
  return out;
}

const std::string& Engine::active_scene_name() const { return active_->name(); }

void Engine::destroy_object(Object* o) {
  if (!o->alive() || o->destroying_) return;
  if (auto* g = dynamic_cast<GameObject*>(o)) destroy_game_object(g);
  else if (auto* c = dynamic_cast<Component*>(o)) destroy_component(c, true);
}

// Tasks end first, then on_disable() and on_destroy() run while the component still counts as
// alive. destroying_ stops a hook that destroys the same component from starting over, and a
// component that never woke gets no on_destroy().
void Engine::destroy_component(Component* c, bool detach) {
  if (!c->alive() || c->destroying_) return;
  c->destroying_ = true;
  c->stop_all_tasks();
  if (c->enabled_called_) {
    c->enabled_called_ = false;
    c->on_disable();
  }
  if (c->awoken_) c->on_destroy();
  c->stop_all_tasks();  // a destroy hook may have started one
  c->alive_ = false;
  // When the whole object goes, detach is false: the components stay in its list and are freed
  // with it.
  if (detach && c->owner_) {
    auto& list = c->owner_->components_;
    auto it = std::find_if(list.begin(), list.end(), [&](auto& p) { return p.get() == c; });
    if (it != list.end()) {
      // The component may be destroying itself from one of its own methods, so its memory must
      // outlast this call.
      graveyard_.push_back(*it);
      list.erase(it);
    }
  }
}

void Engine::destroy_game_object(GameObject* g) {
  if (!g->alive() || g->destroying_) return;
  g->destroying_ = true;
  // Children first, so that nothing below a destroyed object outlives it.
  auto kids = g->children_;
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) destroy_game_object(it->get());
  auto comps = g->components_;
  for (auto& c : comps) destroy_component(c.get(), false);
  g->alive_ = false;
  std::shared_ptr<GameObject> self;
  auto take = [&](std::vector<std::shared_ptr<GameObject>>& list) {
    auto it = std::find_if(list.begin(), list.end(), [&](auto& p) { return p.get() == g; });
    if (it != list.end()) {
      self = *it;
      list.erase(it);
    }
  };
  // Children are destroyed before their parent is marked dead, so each is taken out of the
  // parent's list and enters the graveyard by itself.
  if (g->parent_ && g->parent_->alive()) take(g->parent_->children_);
  else if (g->scene_) take(g->scene_->roots_);
  if (self) graveyard_.push_back(std::move(self));
}

void Engine::register_scene(const std::string& name, SceneBuilder builder) {
  builders_[name] = std::move(builder);
}

void Engine::start(const std::string& first_scene) {
  if (!has_scene(first_scene)) {
    log_error("Scene '" + first_scene +
              "' couldn't be loaded because it has not been added to the build settings");
    return;
  }
  // Switches at once, whereas load_scene() waits for the scene phase of a frame.
  activate_scene(first_scene);
}

void Engine::load_scene(const std::string& name) {
  if (!has_scene(name)) {
    log_error("Scene '" + name + "' couldn't be loaded because it has not been added to the build settings");
    return;
  }
  // A later request in the same frame replaces this one, so only the last scene named is loaded.
  pending_plain_load_ = name;
}

SceneLoadPtr Engine::load_scene_async(const std::string& name) {
  if (!has_scene(name)) {
    log_error("Scene '" + name + "' couldn't be loaded because it has not been added to the build settings");
    return nullptr;
  }
  SceneLoadPtr l(new SceneLoad());
  l->name_ = name;
  // The engine keeps its own share of the handle, so the load goes on even if the caller drops it.
  loads_.push_back(l);
  return l;
}

void Engine::activate_scene(const std::string& name) {
  // The old scene goes first: its objects' destroy hooks run before the new scene wakes.
  auto old_roots = active_->roots_;
  for (auto it = old_roots.rbegin(); it != old_roots.rend(); ++it)
    if ((*it)->alive()) destroy_game_object(it->get());
  active_ = std::make_unique<Scene>(name);
  {
    // Holds back awake() until the builder has finished, so a component waking can find objects
    // built after it.
    DeferAwake defer;
    building_ = active_.get();
    try {
      builders_.at(name)();
    } catch (const std::exception& ex) {
      // A builder that throws leaves a partly built scene: what it made so far stays and still
      // wakes.
      log_error("Scene '" + name + "' failed to build: " + ex.what());
    }
    building_ = nullptr;
  }
  // The deferred components have woken by now, so this reaches the new scene's components as well
  // as the persistent ones.
  for (Component* c : components())
    if (c->alive()) c->on_scene_loaded(name);
}

void Engine::post_to_main(std::function<void()> fn) {
  std::lock_guard lock(posted_mutex_);
  posted_.push_back(std::move(fn));
}

void Engine::set_paused(bool paused) {
  if (paused_ == paused) return;
  paused_ = paused;
  // Pausing only tells the components; step() does not look at paused_ and still advances when
  // called.
  for (Component* c : components())
    if (c->alive() && c->awoken_) c->on_pause(paused);
}

void Engine::open_url(const std::string& url) {
  opened_urls_.push_back(url);
  log_info("Opening address " + url);
}

void Engine::quit() {
  quit_requested_ = true;
  log_info("Application quit requested");
}

void Engine::add_tween(std::shared_ptr<TweenBase> tween) {
  // advance_tweens() skips a tween in the frame it was made, so its first advance is not charged
  // with time from before it existed.
  tween->created_frame_ = frame_;
  tweens_.push_back(std::move(tween));
}

void Engine::schedule_invoke(Component* c, const std::string& op, double delay) {
  delayed_.push_back({Ref<Component>(c), op, time_ + delay, delayed_seq_++});
}

void Engine::cancel_invokes(Component* c) {
  // Calls whose target is already gone are cleared out along the way.
  std::erase_if(delayed_, [&](const DelayedCall& d) { return d.target.get() == c || !d.target; });
}

void Engine::step(int frames) {
  for (int i = 0; i < frames; ++i) step();
}

void Engine::step_seconds(double seconds) {
  double end = time_ + seconds;
  // Takes at least one step and may overshoot by part of a frame: from time 0, 0.1 seconds at 0.04
  // a frame takes 3 steps and ends at 0.12.
  do {
    step();
  } while (time_ + kTimeEpsilon < end);
}

bool Engine::step_until(const std::function<bool()>& done, int max_frames) {
  for (int i = 0; i < max_frames; ++i) {
    if (done()) return true;
    step();
  }
  // Asked once more so that a condition met by the very last step counts.
  return done();
}

void Engine::step() { run_frame_phases(); }

// The frame order of engine.hpp, one function per numbered phase.
void Engine::run_frame_phases() {
  advance_clock();
  read_input();
  run_posted();
  // Components made from here on (by start, physics or update hooks) wait for the next frame.
  const std::vector<Component*> snapshot = components();
  start_components(snapshot);
  run_physics(snapshot);
  update_components(snapshot);
  resume_tasks();
  run_delayed_calls();
  advance_tweens();
  flush_destroyed();
  change_scenes();
  clear_transients();
}

// 1. clock
void Engine::advance_clock() {
  ++frame_;
  if (options_.real_time) {
    double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - real_start_).count();
    delta_ = std::max(0.0, now - time_);
    time_ = now;
  } else {
    delta_ = options_.frame_time;
    // Multiplying the frame number, rather than adding up frame times, keeps rounding errors from
    // growing over a long run.
    time_ = static_cast<double>(frame_) * options_.frame_time;
  }
}

// 2. input
void Engine::read_input() { input_.begin_frame(); }

// 3. posted callbacks (only those posted before this frame began)
void Engine::run_posted() {
  std::vector<std::function<void()>> posted;
  {
    std::lock_guard lock(posted_mutex_);
    // Swapping empties the queue and frees the lock before any callback runs, so a callback may
    // post again without a deadlock; what it posts runs next frame.
    posted.swap(posted_);
  }
  for (auto& fn : posted) {
    try {
      fn();
    } catch (const std::exception& ex) {
      log_error(std::string("Main-thread callback failed: ") + ex.what());
    }
  }
}

// 4. start
void Engine::start_components(const std::vector<Component*>& snapshot) {
  for (Component* c : snapshot) {
    // A component that is disabled or on an inactive object is passed over and tried again each
    // frame until it can start.
    if (c->alive() && !c->started_ && c->awoken_ && c->active_and_enabled()) {
      c->started_ = true;
      c->start();
    }
  }
}

// 5. physics
void Engine::run_physics(const std::vector<Component*>& snapshot) {
  physics_accumulator_ += delta_;
  // Runs as many fixed steps as the elapsed time holds and carries the rest over: with a fixed
  // time of 0.02, a frame of 0.05 gives 2 steps and leaves 0.01, so the next such frame gives 3.
  while (physics_accumulator_ + kTimeEpsilon >= options_.fixed_time) {
    physics_accumulator_ -= options_.fixed_time;
    for (Component* c : snapshot)
      if (c->alive() && c->started_ && c->active_and_enabled()) c->fixed_update();
  }
}

// 6. update
void Engine::update_components(const std::vector<Component*>& snapshot) {
  for (Component* c : snapshot)
    if (c->alive() && c->started_ && c->active_and_enabled()) c->update();
}

// 7. tasks: asynchronous operations, then component tasks
void Engine::resume_tasks() {
  std::size_t n = detached_.size();
  for (std::size_t i = 0; i < n && i < detached_.size(); ++i) {
    // A copy, since resuming may add operations and move the vector's storage. Those added during
    // the walk lie beyond n and wait for the next frame.
    auto d = detached_[i];
    if (!d.promise->wait.ready(frame_, time_)) continue;
    d.handle.resume();
    if (d.handle.done()) {
      d.handle.destroy();
      detached_.erase(detached_.begin() + static_cast<std::ptrdiff_t>(i));
      --i;
      --n;
    }
  }
  // A fresh list instead of the frame's snapshot, so tasks of components made earlier in this
  // frame are covered too.
  for (Component* c : components())
    if (c->alive() && !c->tasks_.empty()) c->resume_ready_tasks(frame_, time_);
}

// 8. delayed calls
void Engine::run_delayed_calls() {
  if (delayed_.empty()) return;
  std::vector<DelayedCall> due;
  // Due calls leave the list before any of them runs, so an operation can schedule itself again
  // without disturbing this walk.
  std::erase_if(delayed_, [&](DelayedCall& d) {
    if (!d.target) return true;
    if (d.due <= time_ + kTimeEpsilon) {
      due.push_back(d);
      return true;
    }
    return false;
  });
  // Earlier due times go first; calls due at the same time run in the order they were scheduled.
  std::sort(due.begin(), due.end(),
            [](auto& a, auto& b) { return a.due != b.due ? a.due < b.due : a.seq < b.seq; });
  for (auto& d : due)
    if (Component* c = d.target.get(); c && c->game_object().active_in_hierarchy())
      c->run_invokable(d.operation);
}

// 9. tweens
void Engine::advance_tweens() {
  if (tweens_.empty()) return;
  // Advancing works on a copy, so a tween that adds others during its advance does not upset the
  // loop.
  auto tweens = tweens_;
  for (auto& t : tweens)
    if (t->created_frame_ < frame_) t->advance(static_cast<float>(delta_));
  std::erase_if(tweens_, [](auto& t) { return t->finished(); });
}

// 11. scenes
void Engine::change_scenes() {
  if (!pending_plain_load_.empty()) {
    // Taken out before activating, so a load requested by a hook during the switch is kept for the
    // next frame.
    std::string name = std::move(pending_plain_load_);
    pending_plain_load_.clear();
    activate_scene(name);
  }
  if (loads_.empty()) return;
  auto loads = loads_;
  const float step = 0.9f / static_cast<float>(std::max(1, options_.scene_load_frames));
  for (auto& l : loads) {
    if (l->progress_ < 0.9f) {
      ++l->frames_;
      // With 3 load frames the progress reads 0.3, 0.6, 0.9. The last value is set outright
      // because a rounded product could fall just short of 0.9 and the load would never activate.
      l->progress_ = l->frames_ >= options_.scene_load_frames ? 0.9f : static_cast<float>(l->frames_) * step;
    }
    if (l->progress_ >= 0.9f && l->allow_scene_activation) {
      // Removed before activating, so a hook that starts another load works on a list without this
      // one. Progress stays at 0.9 until the new scene has woken.
      std::erase(loads_, l);
      activate_scene(l->name_);
      l->progress_ = 1.0f;
      l->done_ = true;
    }
  }
  flush_destroyed();
}

// 12. transients
void Engine::clear_transients() { input_.end_frame(); }

// 10. destruction (also after the scene step, for what an activation left behind)
void Engine::flush_destroyed() {
  // Memory is really freed here, so pointers from the frame's earlier snapshot must not be used
  // afterwards. Entries of components that are gone then leave the registry.
  graveyard_.clear();
  std::erase_if(components_, [](const Ref<Component>& r) { return !r; });
}

}  // namespace engine
