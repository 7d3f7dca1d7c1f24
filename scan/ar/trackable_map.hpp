#pragma once
// Trackables by name, walked in the order they were added (as the scene registered them).
#include "platform/engine/object.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tazo {

template <class T>
class TrackableMap {
 public:
  // A second trackable under a name already held replaces the first in its place.
  void set(const std::string& name, T* trackable) {
    auto [it, added] = index_.try_emplace(name, entries_.size());
    if (added) entries_.emplace_back(name, engine::Ref<T>(trackable));
    else entries_[it->second].second = engine::Ref<T>(trackable);
  }
  // None when the name is not held or its trackable is gone.
  T* find(const std::string& name) const {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : entries_[it->second].second.get();
  }
  bool contains(const std::string& name) const { return index_.count(name) > 0; }
  void clear() {
    entries_.clear();
    index_.clear();
  }
  std::size_t size() const { return entries_.size(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<std::pair<std::string, engine::Ref<T>>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace tazo
