#pragma once
// Texts for JSON problems in the layer's files. A parse error's own message quotes the text
// it stopped at, which in a profile or a saved game can be an e-mail address, so only the
// place is given.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/gamesvc/error.hpp"

namespace gamesvc::detail {

inline std::string json_problem(const nlohmann::json::parse_error& e) {
  return "not valid JSON (at byte " + std::to_string(e.byte) + ")";
}

// Parses a file's text; text that is not JSON throws Error with the place only.
inline nlohmann::json parse_json(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    throw Error(json_problem(e));
  } catch (const nlohmann::json::exception&) {  // out_of_range: a number too large
    throw Error("not valid JSON (a number out of range)");
  }
}

// The same, the Error's message led by `where` (the file's name).
inline nlohmann::json parse_json(std::string_view text, const std::string& where) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    throw Error(where + ": " + json_problem(e));
  } catch (const nlohmann::json::exception&) {
    throw Error(where + ": not valid JSON (a number out of range)");
  }
}

}  // namespace gamesvc::detail
