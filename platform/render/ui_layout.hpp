#pragma once
// Where each UI element of the current scene lies on the screen and whether it can be seen.
// The renderer draws from this list and the headless player's screen text reads it, so what
// the text says is shown is what the picture shows.
//
// Elements come in drawing order: root objects in creation order, each object before its
// children, children in sibling order. A scroll view clips what lies below it to its own
// rectangle. An element's alpha is its own graphic's alpha (its image's, else its text's)
// times that of every graphic above it. An opaque overlay is a plain image (no sprite, no material) at full alpha and full fill;
// it hides everything drawn before it that lies wholly under it.
#include "platform/engine/engine.hpp"
#include "platform/engine/ui.hpp"

#include <array>
#include <string>
#include <vector>

namespace render {

// An axis-aligned rectangle in screen pixels, origin bottom-left.
struct ScreenRect {
  float left = 0, bottom = 0, right = 0, top = 0;
  float width() const { return right - left; }
  float height() const { return top - bottom; }
  bool empty() const { return !(right > left && top > bottom); }
  bool contains(const ScreenRect& o) const {
    return o.left >= left && o.right <= right && o.bottom >= bottom && o.top <= top;
  }
  ScreenRect intersect(const ScreenRect& o) const;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

enum class Hidden {
  No,
  Transparent,  // its alpha along the parent chain is 0
  Covered,      // an opaque overlay drawn later covers it
  Outside,      // off the screen, outside its scroll view, or of no size
};
std::string to_string(Hidden h);

struct UiElement {
  engine::GameObject* object = nullptr;
  const engine::Image* image = nullptr;  // the enabled image on the object, if any
  const engine::Text* text = nullptr;    // the enabled text on the object, if any
  // Corners of the element's rectangle on the screen: bottom-left, bottom-right, top-right,
  // top-left of the untransformed rectangle (rotation and scale applied).
  std::array<engine::Vec2, 4> corners{};
  ScreenRect bounds;  // around the corners
  ScreenRect clip;    // what its scroll views (and the screen) leave visible
  float alpha = 1;    // along the parent chain
  bool axis_aligned = true;
  int depth = 0;  // nesting below its root
  Hidden hidden = Hidden::No;
  bool visible() const { return hidden == Hidden::No; }
};

struct UiLayout {
  float screen_width = 0, screen_height = 0;
  std::vector<UiElement> elements;  // in drawing order
  // The element of an object, or nullptr.
  const UiElement* find(const engine::GameObject* object) const;
};

// The layout of every active UI object (one with a rect transform) of the current engine.
UiLayout LayoutUi();

// Whether an image counts as an opaque overlay at this alpha.
bool IsOpaqueOverlay(const engine::Image& image, float alpha);

}  // namespace render
