#pragma once
// Texts for JSON problems in the layer's files. A parse error's own message quotes the text
// it stopped at, which in a profile or a saved game can be an e-mail address, so only the
// place is given.
#include <string>

#include <nlohmann/json.hpp>

namespace gamesvc::detail {

inline std::string json_problem(const nlohmann::json::parse_error& e) {
  return "not valid JSON (at byte " + std::to_string(e.byte) + ")";
}

}  // namespace gamesvc::detail
