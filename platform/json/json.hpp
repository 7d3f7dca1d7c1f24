#pragma once
// JSON text <-> records, by field name, on nlohmann-json.
//
// A record opts in with a static member that names its fields in order:
//   template <class Self, class F> static void json_fields(Self& self, F&& field) {
//     field("code", self.code); field("data", self.data);
//   }
// Reading: keys are matched by field name; a missing key leaves the field as it is (so a
// freshly made record keeps its zero value); unknown keys are ignored; `null` makes an optional
// field none and leaves any other field as it is (an array element cannot be null). A value of
// the wrong JSON type for its field (a number where a string stands, a fraction or an
// out-of-range number for an integer) is an error, as is text that is not JSON: both throw
// JsonError with the JSON pointer of the value.
// Writing: fields in declaration order; a none string or array is written as `null`, so that
// none and "" (or []) survive a round trip as themselves.
#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace json {

class JsonError : public std::runtime_error {
 public:
  // `path` is a JSON pointer ("/data/marker/3"); empty for the document as a whole.
  JsonError(std::string path, const std::string& problem)
      : std::runtime_error("JSON (" + (path.empty() ? std::string("/") : path) + "): " + problem),
        path_(std::move(path)) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

enum class JsonLayout { Compact, Indented };

namespace detail {

struct AnyField {
  template <class U>
  void operator()(const char*, U&) const {}
};

template <class T>
concept Record = std::is_class_v<T> && requires(T& t) {
  T::json_fields(t, AnyField{});
};

template <class T>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class U, class A>
struct IsVector<std::vector<U, A>> : std::true_type {};

using Json = nlohmann::ordered_json;

const char* TypeName(const Json& j);

// Field path kept as a stack of segments, joined only when an error is thrown.
class Path {
 public:
  void push(std::string_view key) { parts_.emplace_back(key); }
  void push(std::size_t index) { parts_.push_back(std::to_string(index)); }
  void pop() { parts_.pop_back(); }
  std::string str() const;

 private:
  std::vector<std::string> parts_;
};

[[noreturn]] void WrongType(const Path& path, const char* expected, const Json& j);

template <class T>
void Read(const Json& j, T& out, Path& path);

template <class T>
void ReadRecord(const Json& j, T& out, Path& path) {
  if (!j.is_object()) WrongType(path, "an object", j);
  T::json_fields(out, [&](const char* key, auto& field) {
    auto it = j.find(key);
    if (it == j.end()) return;
    using Field = std::remove_cvref_t<decltype(field)>;
    // null for a field that cannot be none reads like a missing key.
    if (it->is_null() && !IsOptional<Field>::value) return;
    path.push(key);
    Read(*it, field, path);
    path.pop();
  });
}

template <class T>
void Read(const Json& j, T& out, Path& path) {
  if constexpr (IsOptional<T>::value) {
    if (j.is_null()) {
      out.reset();
    } else {
      typename T::value_type value{};
      Read(j, value, path);
      out = std::move(value);
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) WrongType(path, "a boolean", j);
    out = j.get<bool>();
  } else if constexpr (std::is_enum_v<T>) {
    std::underlying_type_t<T> raw{};
    Read(j, raw, path);
    out = static_cast<T>(raw);
  } else if constexpr (std::is_integral_v<T>) {
    bool fits = false;
    if (j.is_number_unsigned()) {
      fits = j.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    } else if (j.is_number_integer()) {
      auto v = j.get<std::int64_t>();
      fits = std::in_range<T>(v);
    } else {
      WrongType(path, "an integer", j);
    }
    if (!fits) throw JsonError(path.str(), "integer " + j.dump() + " is out of range");
    out = j.get<T>();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!j.is_number()) WrongType(path, "a number", j);
    out = j.get<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) WrongType(path, "a string", j);
    out = j.get_ref<const std::string&>();
  } else if constexpr (IsVector<T>::value) {
    if (!j.is_array()) WrongType(path, "an array", j);
    T values;
    values.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
      typename T::value_type value{};
      path.push(i);
      Read(j[i], value, path);
      path.pop();
      values.push_back(std::move(value));
    }
    out = std::move(values);
  } else if constexpr (Record<T>) {
    ReadRecord(j, out, path);
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON mapping");
  }
}

template <class T>
Json Write(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return value ? Write(*value) : Json(nullptr);
  } else if constexpr (std::is_enum_v<T>) {
    return Json(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
    return Json(value);
  } else if constexpr (IsVector<T>::value) {
    Json a = Json::array();
    for (const auto& v : value) a.push_back(Write(static_cast<const typename T::value_type&>(v)));
    return a;
  } else if constexpr (Record<T>) {
    Json o = Json::object();
    T::json_fields(value, [&](const char* key, const auto& field) { o[key] = Write(field); });
    return o;
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON mapping");
  }
}

Json Parse(std::string_view text);
std::string Dump(const Json& j, JsonLayout layout);

}  // namespace detail

// Reads JSON text into `target`, field by field, over what it already holds.
template <class T>
void from_json_overwrite(std::string_view text, T& target) {
  detail::Json j = detail::Parse(text);
  detail::Path path;
  detail::Read(j, target, path);
}

// Reads JSON text into a new T made with T{}.
template <class T>
T from_json(std::string_view text) {
  T value{};
  from_json_overwrite(text, value);
  return value;
}

// Compact: no spaces. Indented: four spaces per level.
template <class T>
std::string to_json(const T& value, JsonLayout layout = JsonLayout::Compact) {
  return detail::Dump(detail::Write(value), layout);
}

}  // namespace json
