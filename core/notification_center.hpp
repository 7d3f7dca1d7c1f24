#pragma once
// The process-wide bus of named notifications.
#include <any>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace tazo {

using Sender = const void*;  // identity only; nullptr is none
using Payload = std::any;    // empty is none

// A handler calls one operation on one target. Two handlers made for the same operation on
// the same target are equal, so a handler made anew can remove the one added earlier.
class NotificationHandler {
 public:
  NotificationHandler() = default;  // none
  template <class T>
  NotificationHandler(T* target, void (T::*operation)(Sender, const Payload&))
      : target_(target), type_(typeid(T)) {
    static_assert(sizeof(operation) <= sizeof(op_));
    std::memcpy(op_, &operation, sizeof(operation));
    op_size_ = sizeof(operation);
    call_ = [target, operation](Sender s, const Payload& e) { (target->*operation)(s, e); };
  }
  // A free operation; its target is none.
  explicit NotificationHandler(void (*fn)(Sender, const Payload&)) : type_(typeid(void)) {
    std::memcpy(op_, &fn, sizeof(fn));
    op_size_ = sizeof(fn);
    call_ = fn;
  }

  explicit operator bool() const { return static_cast<bool>(call_); }
  void operator()(Sender s, const Payload& e) const { call_(s, e); }
  friend bool operator==(const NotificationHandler& a, const NotificationHandler& b) {
    return a.target_ == b.target_ && a.type_ == b.type_ && a.op_size_ == b.op_size_ &&
           std::memcmp(a.op_, b.op_, a.op_size_) == 0;
  }

 private:
  const void* target_ = nullptr;
  std::type_index type_ = typeid(void);
  unsigned char op_[2 * sizeof(void*)] = {};
  std::size_t op_size_ = 0;
  std::function<void(Sender, const Payload&)> call_;
};

class ReNotificationCenter {
 public:
  using HandlerList = std::vector<NotificationHandler>;
  using ListPtr = std::shared_ptr<HandlerList>;

  static ReNotificationCenter& instance();

  void AddObserver(const NotificationHandler& handler, std::string_view notificationName);
  void AddObserver(const NotificationHandler& handler, std::string_view notificationName, Sender sender);
  void RemoveObserver(const NotificationHandler& handler, std::string_view notificationName);
  void RemoveObserver(const NotificationHandler& handler, std::string_view notificationName, Sender sender);
  void PostNotification(std::string_view notificationName);
  void PostNotification(std::string_view notificationName, Sender sender);
  void PostNotification(std::string_view notificationName, Sender sender, const Payload& e);
  void Clean();

  // For tests and tools: the names present, and the handlers filed under one name and key.
  std::vector<std::string> names() const;
  std::size_t handler_count(std::string_view notificationName, Sender sender = nullptr) const;

 private:
  ReNotificationCenter() = default;
  Sender key_of(Sender sender) const { return sender ? sender : static_cast<Sender>(this); }
  void walk(const ListPtr& list, Sender sender, const Payload& e);

  // name -> sender key -> handlers (a shared list, so a post can walk it while it is replaced)
  std::map<std::string, std::map<Sender, ListPtr>, std::less<>> _table;
  std::set<const HandlerList*> _invoking;
};

struct ReMessageCenter {
  static inline const std::string UPDATE_FADER = "UPDATE_FADER";
  static inline const std::string SET_FADER_TOMOVE_SCENE = "SET_FADER_TOMOVE_SCENE";
  static inline const std::string FINISH_LOGIN_GOOGLE = "FINISH_LOGIN_GOOGLE";
  static inline const std::string SAVEFILE_LOADED = "SAVEFILE_LOADED";
  static inline const std::string ACHIEVEMENT_DONE = "ACHIEVEMENT_DONE";
  static inline const std::string ANIMATION_PLAY = "ANIMATION_PLAY";
};

// Post and observe through the shared center; the caller `obj` is the sender of what it posts
// and plays no part in what it observes.
namespace ReNotificationExtensions {
void PostNotification(const void* obj, std::string_view notificationName);
void PostNotification(const void* obj, std::string_view notificationName, const Payload& e);
void AddObserver(const void* obj, const NotificationHandler& handler, std::string_view notificationName);
void AddObserver(const void* obj, const NotificationHandler& handler, std::string_view notificationName,
                 Sender sender);
void RemoveObserver(const void* obj, const NotificationHandler& handler, std::string_view notificationName);
void RemoveObserver(const void* obj, const NotificationHandler& handler, std::string_view notificationName,
                    Sender sender);
}  // namespace ReNotificationExtensions

}  // namespace tazo
