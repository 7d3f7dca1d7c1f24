#pragma once
// What the screen shows, read off the scene: the scene, the panels that are on, their texts,
// buttons, and images in colour or gray, each with its rectangle in screen pixels and whether
// it can be seen (the renderer's own layout: alpha along the parent chain, opaque overlays,
// scroll views). The transcript prints it after every step.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tazo::player {

struct ScreenItem {
  std::string path;   // object names from the panel down, joined by "/"
  std::string kind;   // "text", "button", "image"
  std::string value;  // the text; for a button "on"/"off"; for an image "gray"
  int owner = -1;     // index of the button item this text or image belongs to, if any
  // Where it lies: pixels from the screen's bottom-left corner, the frame of `touch X Y`.
  float left = 0, bottom = 0, width = 0, height = 0;
  std::string hidden = {};  // why it cannot be seen ("covered", "transparent", "outside"); empty: shown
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
