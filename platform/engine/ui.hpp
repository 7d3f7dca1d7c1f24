#pragma once
// UI elements: images, texts, buttons, rectangles with an anchored position, scroll content,
// and the event system (drag threshold, ray cast of all UI under a screen point).
//
// UI positions are the transforms' local positions in layout units; a root UI object sits at
// the screen's centre, one layout unit is one screen pixel, and y grows upwards.
#include "platform/engine/engine.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace render {
struct Material;  // defined by the render layer
struct Texture;
}  // namespace render
namespace engine {

// A picture by name; the renderer looks the name up among the packed pictures unless the
// sprite brings its own texture.
struct Sprite {
  std::string name;
  std::shared_ptr<const render::Texture> texture;  // may be none
};

struct Color {
  float r = 1, g = 1, b = 1, a = 1;
  friend bool operator==(Color, Color) = default;
};

// The rectangle of a UI element: its size, and its position as an anchored position.
class RectTransform : public Component {
 public:
  Vec2 size{100, 100};
  Vec2 anchored_position() const { return {transform().local_position.x, transform().local_position.y}; }
  void set_anchored_position(Vec2 p) {
    transform().local_position.x = p.x;
    transform().local_position.y = p.y;
  }
  // Screen-space centre and extent, from the transform hierarchy.
  Vec2 screen_center() const;
  Vec2 screen_size() const;
  bool contains_screen_point(Vec2 p) const;
};

class Graphic : public Component {
 public:
  bool raycast_target = true;
};

class Image : public Graphic {
 public:
  std::shared_ptr<const Sprite> sprite;
  std::shared_ptr<const render::Material> material;  // none: the default UI look
  Color color;
  float fill_amount = 1;
  float alpha() const { return color.a; }
  void set_alpha(float a) { color.a = a; }
};

class Text : public Graphic {
 public:
  std::string text;
  Color color;          // white by default; its alpha fades the text
  float font_size = 0;  // layout units; 0: the largest size that fits the rectangle
};

class Button : public Component {
 public:
  bool interactable = true;
  // Listeners in the order added; the label names them in transcripts.
  void add_listener(std::function<void()> fn, std::string label = {});
  void remove_all_listeners() { listeners_.clear(); }
  const std::vector<std::string>& listener_labels() const { return labels_; }
  // A press: the listeners run if the button is interactable, enabled and shown.
  // Returns whether they ran.
  bool click();

 private:
  std::vector<std::function<void()>> listeners_;
  std::vector<std::string> labels_;
};

class ScrollRect : public Component {
 public:
  Ref<GameObject> content;
};

struct UiRaycastResult {
  GameObject* game_object = nullptr;
  int depth = 0;  // later-drawn elements first
};

class EventSystem : public Component {
 public:
  static EventSystem* current();
  int pixel_drag_threshold = 10;
  // Every UI element (raycast target on an active object) whose rectangle holds the point,
  // the top-most (last drawn) first.
  std::vector<UiRaycastResult> raycast_all(Vec2 screen_point) const;
  // The press of whatever button lies top-most under the point; false if none ran.
  bool click_at(Vec2 screen_point) const;

 protected:
  void on_enable() override;
  void on_disable() override;
};

}  // namespace engine
