/*
 * Each T gets its own reference, lock and quitting flag, held in function-local statics.
 * Instance() checks the flag first, then under the lock returns the stored reference, or else
 * adopts a T found in the scenes, or else builds a game object that survives scene loads.
 * Destroying a T sets the flag, so Instance() returns null from then on, until a new run clears
 * both flag and reference.
 */
#pragma once
// A component of which exactly one exists: found in the loaded scenes or created on demand
// as a persistent object.
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"

#include <mutex>
#include <string>

namespace tazo {

template <class T>
class Singleton : public engine::Component {
 public:
  static T* Instance();

 protected:
  void on_destroy() override { applicationIsQuitting() = true; }

 private:
  static engine::Ref<T>& _instance() {
    static engine::Ref<T> r;
    return r;
  }
  static std::mutex& _lock() {
    static std::mutex m;
    return m;
  }
  static bool& applicationIsQuitting() {
    static bool quitting = false;
    return quitting;
  }
  // Class-wide state belongs to one run of the app.
  static bool register_reset() {
    engine::Engine::on_new_run([] {
      _instance().reset();
      applicationIsQuitting() = false;
    });
    return true;
  }
  // A static member of a class template is initialised only if something uses it, so Instance()
  // names it to make the registration happen.
  static inline bool reset_registered_ = register_reset();
};

template <class T>
T* Singleton<T>::Instance() {
  (void)reset_registered_;
  const std::string type = engine::type_name<T>();
  if (applicationIsQuitting()) {
    engine::log_warning("[Singleton] Instance '" + type +
                        "' already destroyed on application quit. Won't create again - returning null.");
    return nullptr;
  }
  std::lock_guard lock(_lock());
  if (!_instance()) {
    auto all = engine::find_objects_of_type<T>();
    _instance() = engine::Ref<T>(all.empty() ? nullptr : all.front());
    // With several found, the first is already stored and is still returned; the error is only
    // logged.
    if (all.size() > 1) {
      engine::log_error(
          "[Singleton] Something went really wrong  - there should never be more than 1 singleton! Reopening "
          "the scene might fix it.");
      return _instance().get();
    }
    if (!_instance()) {
      auto* go = engine::GameObject::create("");
      T* made = go->add_component<T>();
      _instance() = engine::Ref<T>(made);
      go->set_name("(singleton) " + type);
      engine::dont_destroy_on_load(go);
      engine::log_info("[Singleton] An instance of " + type + " is needed in the scene, so '" +
                       go->to_string() + "' was created with DontDestroyOnLoad.");
    } else {
      engine::log_info("[Singleton] Using instance already created: " + _instance()->game_object().name());
    }
  }
  return _instance().get();
}

}  // namespace tazo
