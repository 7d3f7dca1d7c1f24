/*
 * Delivers named notifications to handlers held in a table by name and then by sender. Adding
 * without a sender puts the handler in the general list of that name; a post runs the list of its
 * sender first, if it has one, and then the general list. Handlers may add and remove observers
 * while a post runs: walk marks its list in _invoking, and a marked list is copied before it is
 * changed. Removing handlers leaves empty lists behind, which Clean takes out.
 */
#include "core/notification_center.hpp"

#include "platform/engine/log.hpp"

namespace tazo {

// Created at the first call and shared by the free functions at the end. The functions here take
// no lock.
ReNotificationCenter& ReNotificationCenter::instance() {
  static ReNotificationCenter center;
  return center;
}

void ReNotificationCenter::AddObserver(const NotificationHandler& handler, std::string_view name) {
  AddObserver(handler, name, nullptr);
}

void ReNotificationCenter::AddObserver(const NotificationHandler& handler, std::string_view name,
                                       Sender sender) {
  if (!handler) {
    engine::log_error("Can't add a null event handler for notification, " + std::string(name));
    return;
  }
  if (name.empty()) {
    engine::log_error("Can't observe an unnamed notification");
    return;
  }
  auto it = _table.find(name);
  if (it == _table.end()) it = _table.emplace(std::string(name), std::map<Sender, ListPtr>{}).first;
  auto& senders = it->second;
  auto& list = senders[key_of(sender)];
  // The subscript above creates a null pointer for a new sender, so the list must be made before
  // it is read.
  if (!list) list = std::make_shared<HandlerList>();
  for (auto& h : *list)
    if (h == handler) return;
  // When a post has this list marked, the copy replaces it in the table and the walk goes on over
  // the old one. The new handler is then first called by a later lookup, not by the walk in
  // progress.
  if (_invoking.count(list.get())) list = std::make_shared<HandlerList>(*list);
  list->push_back(handler);
}

void ReNotificationCenter::RemoveObserver(const NotificationHandler& handler, std::string_view name) {
  RemoveObserver(handler, name, nullptr);
}

void ReNotificationCenter::RemoveObserver(const NotificationHandler& handler, std::string_view name,
                                          Sender sender) {
  if (!handler) {
    engine::log_error("Can't remove a null event handler for notification, " + std::string(name));
    return;
  }
  if (name.empty()) {
    engine::log_error("A notification name is required to stop observation");
    return;
  }
  auto it = _table.find(name);
  if (it == _table.end()) return;
  auto sit = it->second.find(key_of(sender));
  if (sit == it->second.end()) return;
  auto& list = sit->second;
  // An index rather than an iterator, because it must still fit after the list has been swapped
  // for its copy below.
  std::size_t pos = 0;
  while (pos < list->size() && !((*list)[pos] == handler)) ++pos;
  if (pos == list->size()) return;
  if (_invoking.count(list.get())) list = std::make_shared<HandlerList>(*list);
  list->erase(list->begin() + static_cast<std::ptrdiff_t>(pos));
}

void ReNotificationCenter::PostNotification(std::string_view name) {
  PostNotification(name, nullptr, Payload{});
}
void ReNotificationCenter::PostNotification(std::string_view name, Sender sender) {
  PostNotification(name, sender, Payload{});
}

void ReNotificationCenter::walk(const ListPtr& list, Sender sender, const Payload& e) {
  // The post holds its own reference, so the list outlives a replacement during the walk.
  ListPtr keep = list;
  _invoking.insert(keep.get());
  // Clearing the mark in a destructor means it also goes when a handler throws. A mark left behind
  // would force needless copies later.
  struct Unmark {
    ReNotificationCenter* c;
    const HandlerList* l;
    ~Unmark() { c->_invoking.erase(l); }
  } unmark{this, keep.get()};
  for (std::size_t i = 0; i < keep->size(); ++i) {
    // The handler is copied out, so it stays whole during its own call even if the list changes.
    NotificationHandler h = (*keep)[i];
    h(sender, e);
  }
}

void ReNotificationCenter::PostNotification(std::string_view name, Sender sender, const Payload& e) {
  if (name.empty()) {
    engine::log_error("A notification name is required");
    return;
  }
  auto it = _table.find(name);
  if (it == _table.end()) return;
  auto& senders = it->second;
  // A handler added both for this sender and without a sender runs twice for one post. With a null
  // sender only the general list is walked.
  if (sender) {
    auto sit = senders.find(sender);
    if (sit != senders.end()) walk(sit->second, sender, e);
  }
  // Look the table up again: a handler may have changed it.
  it = _table.find(name);
  if (it == _table.end()) return;
  auto any = it->second.find(key_of(nullptr));
  if (any != it->second.end()) walk(any->second, sender, e);
}

void ReNotificationCenter::Clean() {
  // Names and keys are copied first because the loops erase entries from the maps they came from.
  // A name goes only when its last list has gone, so one non-empty list keeps it.
  std::vector<std::string> names_snapshot;
  for (auto& [n, m] : _table) names_snapshot.push_back(n);
  for (auto n = names_snapshot.rbegin(); n != names_snapshot.rend(); ++n) {
    auto it = _table.find(*n);
    if (it == _table.end()) continue;
    std::vector<Sender> keys;
    for (auto& [k, l] : it->second) keys.push_back(k);
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
      auto sit = it->second.find(*k);
      if (sit != it->second.end() && sit->second->empty()) it->second.erase(sit);
    }
    if (it->second.empty()) _table.erase(it);
  }
}

// A name whose handlers have all been removed is still listed until Clean runs.
std::vector<std::string> ReNotificationCenter::names() const {
  std::vector<std::string> out;
  for (auto& [n, m] : _table) out.push_back(n);
  return out;
}

// Counts one list only: a null sender gives the general list, and a given sender leaves the
// general list out.
std::size_t ReNotificationCenter::handler_count(std::string_view name, Sender sender) const {
  auto it = _table.find(name);
  if (it == _table.end()) return 0;
  auto sit = it->second.find(key_of(sender));
  return sit == it->second.end() ? 0 : sit->second->size();
}

namespace ReNotificationExtensions {
void PostNotification(const void* obj, std::string_view name) {
  ReNotificationCenter::instance().PostNotification(name, obj, Payload{});
}
void PostNotification(const void* obj, std::string_view name, const Payload& e) {
  ReNotificationCenter::instance().PostNotification(name, obj, e);
}
// The first argument is ignored, so an observer is known by its handler alone, and removing it
// takes an equal handler with the same name and sender.
void AddObserver(const void*, const NotificationHandler& handler, std::string_view name) {
  ReNotificationCenter::instance().AddObserver(handler, name, nullptr);
}
void AddObserver(const void*, const NotificationHandler& handler, std::string_view name, Sender sender) {
  ReNotificationCenter::instance().AddObserver(handler, name, sender);
}
void RemoveObserver(const void*, const NotificationHandler& handler, std::string_view name) {
  ReNotificationCenter::instance().RemoveObserver(handler, name, nullptr);
}
void RemoveObserver(const void*, const NotificationHandler& handler, std::string_view name, Sender sender) {
  ReNotificationCenter::instance().RemoveObserver(handler, name, sender);
}
}  // namespace ReNotificationExtensions

}  // namespace tazo
