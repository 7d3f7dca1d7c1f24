#pragma once
// The single-instance component base: T::instance() is the one T of the loaded scenes,
// made on a new scene object named after T when there is none.
#include "platform/engine/engine.hpp"

namespace ar {

template <class T>
class SingletonBehaviour : public engine::Component {
 public:
  static T* instance() {
    if (T* t = cached().get()) return t;
    T* found = engine::find_object_of_type<T>();
    if (!found) found = engine::GameObject::create(engine::type_name<T>())->template add_component<T>();
    cached() = engine::Ref<T>(found);
    return found;
  }

 private:
  static engine::Ref<T>& cached() {
    static engine::Ref<T> r;
    return r;
  }
};

}  // namespace ar
