/*
 * Puts a list under a single key through a one-field Wrapper, whose json_fields is what the JSON
 * layer calls; JsonHelper and JsonHelperForAnchor differ only in that key, so text must be read
 * with the helper that matches it.
 */
#pragma once
// Read and write a JSON object holding one array: {"Items": [...]} or {"Anchors": [...]}.
#include "platform/json/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tazo {

struct JsonHelper {
  template <class T>
  struct Wrapper {
    // Being optional, the field can tell a list that is none from one that is empty.
    std::optional<std::vector<T>> Items;
    template <class Self, class F>
    static void json_fields(Self& self, F&& field) {
      field("Items", self.Items);
    }
  };

  template <class T>
  static std::optional<std::vector<T>> FromJson(std::string_view json) {
    return json::from_json<Wrapper<T>>(json).Items;
  }
  template <class T>
  static std::string ToJson(std::optional<std::vector<T>> array, bool prettyPrint = false) {
    Wrapper<T> wrapper;
    wrapper.Items = std::move(array);
    return json::to_json(wrapper, prettyPrint ? json::JsonLayout::Indented : json::JsonLayout::Compact);
  }
};

struct JsonHelperForAnchor {
  template <class T>
  struct Wrapper {
    std::optional<std::vector<T>> Anchors;
    template <class Self, class F>
    static void json_fields(Self& self, F&& field) {
      // This string is the key in the JSON text, so changing it changes the format, whatever the
      // field is called.
      field("Anchors", self.Anchors);
    }
  };

  template <class T>
  static std::optional<std::vector<T>> FromJson(std::string_view json) {
    return json::from_json<Wrapper<T>>(json).Anchors;
  }
  template <class T>
  static std::string ToJson(std::optional<std::vector<T>> array, bool prettyPrint = false) {
    Wrapper<T> wrapper;
    wrapper.Anchors = std::move(array);
    return json::to_json(wrapper, prettyPrint ? json::JsonLayout::Indented : json::JsonLayout::Compact);
  }
};

}  // namespace tazo
