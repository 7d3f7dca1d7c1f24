#pragma once
// Scene objects and components share this base. Destroying one is immediate as far as the
// app can tell: its hooks stop and every Ref to it reads as none. Its memory is reclaimed
// later, at the frame's destruction step, so a raw pointer taken in this frame stays valid
// until then; keep a Ref to hold on to an object across frames.
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace engine {

// The class name without its namespaces ("BackKeyHandler", not "tazo::BackKeyHandler"),
// as the scene editor shows types.
std::string type_name(const std::type_info& type);
template <class T>
std::string type_name() {
  return type_name(typeid(T));
}

class Object : public std::enable_shared_from_this<Object> {
 public:
  Object();
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  std::uint64_t instance_id() const noexcept { return id_; }
  bool alive() const noexcept { return alive_; }
  virtual std::string name() const = 0;
  // "name (Type)".
  virtual std::string to_string() const;

 protected:
  friend class Engine;
  friend class GameObject;
  friend class Component;
  bool alive_ = true;
  bool destroying_ = false;

 private:
  std::uint64_t id_;
};

// A handle to a scene object or component that can tell it is dead.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* p) : p_(p) {  // NOLINT: implicit on purpose, like assigning an object reference
    if (p_) w_ = static_cast<const Object*>(p_)->weak_from_this();
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& o) : Ref(static_cast<T*>(o.get())) {}

  T* get() const {
    if (!p_ || w_.expired() || !static_cast<const Object*>(p_)->alive()) return nullptr;
    return p_;
  }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  // Identity, as object references compare; a dead handle still equals its old self.
  bool same(const Ref& o) const { return p_ == o.p_; }
  friend bool operator==(const Ref& a, const Ref& b) { return a.get() == b.get(); }
  friend bool operator==(const Ref& a, std::nullptr_t) { return a.get() == nullptr; }
  void reset() {
    p_ = nullptr;
    w_.reset();
  }

 private:
  T* p_ = nullptr;
  std::weak_ptr<const Object> w_;
};

}  // namespace engine
