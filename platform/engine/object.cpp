/*
 * Gives objects unique ids from an atomic counter and turns C++ type names into short readable
 * ones.
 */
#include "platform/engine/object.hpp"

#include <cxxabi.h>
#include <atomic>

namespace engine {
namespace {
std::atomic<std::uint64_t> g_next_id{1};
}

Object::Object() : id_(g_next_id.fetch_add(1)) {}

std::string Object::to_string() const { return name() + " (" + type_name(typeid(*this)) + ")"; }

std::string type_name(const std::type_info& type) {
  int status = 0;
  char* d = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  // If demangling fails, the raw type name is used.
  std::string full = (status == 0 && d) ? d : type.name();
  std::free(d);
  // Drop namespace qualifiers outside template arguments.
  int depth = 0;
  // Marks the start of the last unqualified part: "engine::Box<a::B>" sets it to 8 and yields
  // "Box<a::B>", because the inner qualifier is at depth 1.
  std::size_t cut = 0;
  for (std::size_t i = 0; i + 1 < full.size(); ++i) {
    char c = full[i];
    if (c == '<') ++depth;
    else if (c == '>') --depth;
    else if (depth == 0 && c == ':' && full[i + 1] == ':') cut = i + 2;
  }
  return full.substr(cut);
}

}  // namespace engine
