#pragma once
// Scene objects (GameObject), their transform, and the components they own.
#include "platform/engine/math.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/task.hpp"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine {

class GameObject;
class Scene;

// Local position, rotation (Euler degrees) and scale, relative to the parent.
class Transform {
 public:
  explicit Transform(GameObject& owner) : owner_(&owner) {}
  GameObject& game_object() const { return *owner_; }

  Vec3 local_position;
  Vec3 local_euler;  // degrees
  Vec3 local_scale{1, 1, 1};

  Mat4 local_matrix() const { return Mat4::trs(local_position, local_euler, local_scale); }
  Mat4 world_matrix() const;
  Vec3 position() const { return world_matrix().position(); }
  // Places the object so that its world transform is `pose` (position and rotation; scale kept).
  void set_world_pose(const Mat4& pose);

  Transform* parent() const;
  std::size_t child_count() const;
  Transform* child(std::size_t index) const;  // nullptr when out of range

 private:
  GameObject* owner_;
};

class Component;

class GameObject final : public Object {
 public:
  // A new object in the scene being built or the active scene, or under `parent`.
  static GameObject* create(std::string name, GameObject* parent = nullptr);

  explicit GameObject(std::string name);
  ~GameObject() override;

  std::string name() const override { return name_; }
  void set_name(std::string n) { name_ = std::move(n); }
  const std::string& tag() const { return tag_; }
  void set_tag(std::string t) { tag_ = std::move(t); }

  bool active_self() const { return active_self_; }
  bool active_in_hierarchy() const;
  void set_active(bool active);

  Transform& transform() { return transform_; }
  const Transform& transform() const { return transform_; }

  GameObject* parent() const { return parent_; }
  const std::vector<std::shared_ptr<GameObject>>& children() const { return children_; }
  void set_parent(GameObject* parent);
  bool persistent() const;

  template <class T, class... Args>
  T* add_component(Args&&... args) {
    auto c = std::make_shared<T>(std::forward<Args>(args)...);
    T* raw = c.get();
    attach(std::move(c));
    return raw;
  }
  template <class T>
  T* get_component() const;
  template <class T>
  std::vector<T*> get_components() const;
  // This object's and all descendants' components of type T, switched-off objects included
  // when asked, in depth-first order.
  template <class T>
  std::vector<T*> get_components_in_children(bool include_inactive) const;
  // The first component of type T on this object or its ancestors.
  template <class T>
  T* get_component_in_parent() const;
  const std::vector<std::shared_ptr<Component>>& components() const { return components_; }

  // A depth-first walk of this object and everything below it.
  void for_each_in_hierarchy(const std::function<void(GameObject&)>& fn);

 private:
  friend class Engine;
  friend class Component;
  friend class Transform;
  friend void dont_destroy_on_load(GameObject*);
  template <class T>
  void collect(std::vector<T*>& out, bool include_inactive) const;
  void attach(std::shared_ptr<Component> c);
  void hierarchy_activation_changed(bool now_active);

  std::string name_;
  std::string tag_ = "Untagged";
  bool active_self_ = true;
  GameObject* parent_ = nullptr;
  Scene* scene_ = nullptr;  // the scene that holds this root; nullptr for children
  std::vector<std::shared_ptr<GameObject>> children_;
  std::vector<std::shared_ptr<Component>> components_;
  Transform transform_{*this};
};

class Component : public Object {
 public:
  Component();
  ~Component() override;

  GameObject& game_object() const { return *owner_; }
  Transform& transform() const { return owner_->transform(); }
  std::string name() const override { return owner_ ? owner_->name() : std::string(); }

  bool enabled() const { return enabled_; }
  void set_enabled(bool enabled);
  // Enabled and on an object that is active in the hierarchy.
  bool active_and_enabled() const;

  // Runs the task's first step now; later steps as its waits come due. Ends with this
  // component. Returns false (and logs an error) when the object is switched off or the task
  // is empty (moved from, or started already).
  bool start_task(Task task);
  void stop_all_tasks();
  std::size_t running_tasks() const { return tasks_.size(); }

  // The delayed call of an operation by name: delay 0 runs it at once; an unknown name runs
  // nothing (a warning line).
  void invoke(const std::string& operation, double delay_seconds);
  void cancel_invoke();

 protected:
  // Hooks; override the ones a component needs.
  virtual void awake() {}
  virtual void on_enable() {}
  virtual void on_disable() {}
  virtual void start() {}
  virtual void update() {}
  virtual void fixed_update() {}
  virtual void on_pause(bool /*paused*/) {}
  virtual void on_destroy() {}
  virtual void on_scene_loaded(const std::string& /*scene*/) {}

  // Operations that invoke() can call by name.
  void register_invokable(std::string operation, std::function<void()> fn);

 private:
  friend class GameObject;
  friend class Engine;
  void resume_ready_tasks(std::uint64_t frame, double time);
  bool run_invokable(const std::string& operation);

  GameObject* owner_ = nullptr;
  bool enabled_ = true;
  bool awoken_ = false;
  bool enabled_called_ = false;  // on_enable ran and on_disable has not yet
  bool started_ = false;
  std::uint64_t order_ = 0;  // creation order
  std::vector<Task::Handle> tasks_;
  std::unordered_map<std::string, std::function<void()>> invokables_;
};

template <class T>
T* GameObject::get_component() const {
  for (auto& c : components_)
    if (auto* t = dynamic_cast<T*>(c.get()); t && c->alive()) return t;
  return nullptr;
}
template <class T>
std::vector<T*> GameObject::get_components() const {
  std::vector<T*> out;
  for (auto& c : components_)
    if (auto* t = dynamic_cast<T*>(c.get()); t && c->alive()) out.push_back(t);
  return out;
}
template <class T>
std::vector<T*> GameObject::get_components_in_children(bool include_inactive) const {
  std::vector<T*> out;
  collect<T>(out, include_inactive);
  return out;
}
template <class T>
T* GameObject::get_component_in_parent() const {
  for (const GameObject* g = this; g; g = g->parent_)
    if (auto* t = g->get_component<T>()) return t;
  return nullptr;
}
template <class T>
void GameObject::collect(std::vector<T*>& out, bool include_inactive) const {
  if (!include_inactive && !active_in_hierarchy()) return;
  for (auto& c : components_)
    if (auto* t = dynamic_cast<T*>(c.get()); t && c->alive()) out.push_back(t);
  for (auto& ch : children_)
    if (ch->alive()) ch->collect<T>(out, include_inactive);
}

// Destroys a scene object (with everything below it) or a component, at once.
void destroy(Object* object);
inline void destroy(GameObject& go) { destroy(static_cast<Object*>(&go)); }
// Keeps a root object alive across scene loads.
void dont_destroy_on_load(GameObject* object);

}  // namespace engine
