#include "platform/json/json.hpp"

namespace json::detail {

const char* TypeName(const Json& j) {
  if (j.is_number_float()) return "a fraction";
  if (j.is_number()) return "a number";
  return j.type_name();
}

std::string Path::str() const {
  std::string s;
  for (const auto& p : parts_) {
    s += '/';
    // JSON pointer escapes: '~' as ~0, '/' as ~1.
    for (char c : p) {
      if (c == '~') s += "~0";
      else if (c == '/') s += "~1";
      else s += c;
    }
  }
  return s;
}

void WrongType(const Path& path, const char* expected, const Json& j) {
  throw JsonError(path.str(), std::string("must be ") + expected + ", not " + TypeName(j));
}

Json Parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // parse_error, and out_of_range for a number too large for a double: both bad input.
    throw JsonError("", std::string("not valid JSON: ") + e.what());
  }
}

std::string Dump(const Json& j, JsonLayout layout) {
  // Bytes that are not UTF-8 are replaced rather than thrown on: writing never fails.
  return j.dump(layout == JsonLayout::Indented ? 4 : -1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace json::detail
