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
  // Where the anchored position is measured from: the same fraction of this rectangle and of
  // its parent's (0 the left or bottom edge, 1 the right or top edge); the centres by default.
  // Scroll content anchored at (0.5, 1) has its top edge on the viewport's top edge at
  // anchored y = 0. The transform's position stays the rectangle's centre, so set the anchor
  // and the sizes before the anchored position.
  Vec2 anchor{0.5f, 0.5f};
  Vec2 anchored_position() const {
    const Vec2 o = anchor_offset();
    return {transform().local_position.x - o.x, transform().local_position.y - o.y};
  }
  void set_anchored_position(Vec2 p) {
    const Vec2 o = anchor_offset();
    transform().local_position.x = p.x + o.x;
    transform().local_position.y = p.y + o.y;
  }
  // Screen-space centre and extent, from the transform hierarchy.
  Vec2 screen_center() const;
  Vec2 screen_size() const;
  bool contains_screen_point(Vec2 p) const;

 private:
  // The centre's offset from the anchored position, from the anchor and the parent's size.
  Vec2 anchor_offset() const;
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

// A scroll view: this object's rectangle is the viewport, `content` the rectangle that moves in
// it. A finger that goes down over the viewport and moves past the event system's drag
// threshold drags the content along the view's axes, one finger at a time; the content never
// leaves the viewport: one larger than the viewport keeps it covered, a smaller one keeps its
// top (or left) edge on the viewport's. No inertia and no elastic edges: the content stops
// where the finger lifts. The viewport also clips: UI below it is not hit outside it.
class ScrollRect : public Component {
 public:
  Ref<GameObject> content;
  bool horizontal = false;
  bool vertical = true;
  // A finger is moving the content.
  bool dragging() const { return dragging_; }

 protected:
  void on_disable() override { dragging_ = false; }

 private:
  friend class EventSystem;
  void begin_drag(Vec2 finger);
  // The content where the finger's movement since begin_drag puts it, kept in the viewport.
  void drag_to(Vec2 finger);
  void end_drag() { dragging_ = false; }

  bool dragging_ = false;
  Vec2 finger_from_, content_from_;  // screen point; the content's local position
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
  // The button a press at the point goes to (the nearest button at or above the top-most
  // element under it), interactable or not; nullptr if none.
  Button* button_at(Vec2 screen_point) const;
  // The scroll views that a drag starting at the point may move, innermost first: those at or
  // above the top-most element under it, a viewport counting as an element drawn before its
  // content. Empty when something drawn over the views covers the point.
  std::vector<ScrollRect*> scroll_views_at(Vec2 screen_point) const;

 protected:
  void on_enable() override;
  void on_disable() override;
  // The fingers of this frame's input, while this is the current event system: a finger that
  // lifts over the button it went down on presses it (if the button took presses then and
  // does now) unless it dragged a scroll view, which it does once it moves farther than the
  // drag threshold from where it went down over one.
  void update() override;

 private:
  struct Finger {
    int id = 0;
    Vec2 start, at;
    Ref<Button> press;                   // pressed on lifting, unless the finger drags
    std::vector<Ref<ScrollRect>> views;  // under `start`, innermost first
    Ref<ScrollRect> drag;                // the view this finger moves
    bool dragged = false;                // moved past the threshold over a scroll view
    bool lifted = false;                 // its Ended or Canceled touch is still fed
  };
  // Fingers read in a frame; touches past these are left alone.
  static constexpr std::size_t kMaxFingers = 10;
  void move_finger(Finger& f, Vec2 to);
  // Ends the finger's drag; a release (not a cancel) at `at` adds its press to `presses`.
  void lift_finger(Finger& f, Vec2 at, bool released, std::vector<Ref<Button>>& presses) const;

  std::vector<Finger> fingers_;
};

}  // namespace engine
