#pragma once
// What the app's own state adds to the screen in the transcript: the tutorial's page and
// whether its picture shows.
#include <nlohmann/json.hpp>

#include <string>

namespace tazo::player {

struct AppView {
  std::string text;     // indented lines after the screen's
  nlohmann::json json;  // members added to the screen's JSON object
};

AppView ReadAppView();

}  // namespace tazo::player
