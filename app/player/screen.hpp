#pragma once
// What the screen shows, read off the scene: the scene, the panels that are on, their texts,
// buttons, and images in colour or gray. The transcript prints it after every step.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tazo::player {

struct ScreenItem {
  std::string path;   // object names from the panel down, joined by "/"
  std::string kind;   // "text", "button", "image"
  std::string value;  // the text; for a button "on"/"off"; for an image "gray"
  int owner = -1;     // index of the button item this text or image belongs to, if any
};

struct Screen {
  std::string scene;
  std::vector<std::string> panels;  // the top-level UI objects that are on
  std::vector<ScreenItem> items;
  std::vector<std::string> characters_on;  // 3D characters shown on medallions (scan scene)

  bool has_text(const std::string& text) const;
  bool has_panel(const std::string& name) const;
  std::string to_text() const;  // indented lines
  nlohmann::json to_json() const;
};

// Reads the current engine's scene.
Screen ReadScreen();

}  // namespace tazo::player
