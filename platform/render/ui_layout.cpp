/*
 * Flattens the live object tree into a drawing-ordered list of screen rectangles, then decides
 * which of them can be seen. The walk goes down from each active root that has a rect transform
 * somewhere in its tree, passing alpha, clip and depth to the children and appending an object
 * before its descendants. Two passes over the finished list follow: the first marks transparent
 * and outside elements and gathers the overlays, the second marks what a later overlay covers. The
 * second needs the first complete, because an overlay comes after whatever it hides.
 */
#include "platform/render/ui_layout.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace render {

namespace {

// Below this an element draws nothing that a screen could show (a 255th of full alpha).
constexpr float kInvisibleAlpha = 1.0f / 512;

// World positions count from the middle of the screen, so half its size is added to reach
// bottom-left pixels: on a 1080 wide screen x = -540 becomes 0.
struct Walker {
  UiLayout& out;
  float half_w, half_h;

  void walk(engine::GameObject& g, float parent_alpha, const ScreenRect& clip, int depth) {
    // Returning here drops the whole subtree, not just this object.
    if (!g.alive() || !g.active_self()) return;
    auto* rect = g.get_component<engine::RectTransform>();
    float alpha = parent_alpha;
    ScreenRect child_clip = clip;
    // An object without a rect transform adds no element, but its children are still walked with
    // alpha, clip and depth unchanged.
    if (rect) {
      UiElement e;
      e.object = &g;
      if (auto* img = g.get_component<engine::Image>(); img && img->enabled()) e.image = img;
      if (auto* txt = g.get_component<engine::Text>(); txt && txt->enabled()) e.text = txt;
      // The object's own graphic: its image, else its text.
      if (e.image) alpha *= std::clamp(e.image->color.a, 0.0f, 1.0f);
      else if (e.text) alpha *= std::clamp(e.text->color.a, 0.0f, 1.0f);
      e.alpha = alpha;
      e.depth = depth;
      const engine::Mat4 m = g.transform().world_matrix();
      const float w = rect->size.x / 2, h = rect->size.y / 2;
      const engine::Vec3 local[4] = {{-w, -h, 0}, {w, -h, 0}, {w, h, 0}, {-w, h, 0}};
      // Starts inside out, so the first corner replaces all four sides.
      e.bounds = {1e30f, 1e30f, -1e30f, -1e30f};
      for (int i = 0; i < 4; ++i) {
        const engine::Vec3 p = m.transform_point(local[i]);
        e.corners[static_cast<std::size_t>(i)] = {half_w + p.x, half_h + p.y};
        e.bounds.left = std::min(e.bounds.left, half_w + p.x);
        e.bounds.right = std::max(e.bounds.right, half_w + p.x);
        e.bounds.bottom = std::min(e.bounds.bottom, half_h + p.y);
        e.bounds.top = std::max(e.bounds.top, half_h + p.y);
      }
      const auto& c = e.corners;
      constexpr float kEps = 1e-3f;
      // Quarter turns count as aligned too, with the first edge upright instead of level. At other
      // angles the bounds are larger than the shape drawn, so they cannot prove that it covers
      // something.
      e.axis_aligned = (std::fabs(c[0].y - c[1].y) < kEps && std::fabs(c[1].x - c[2].x) < kEps) ||
                       (std::fabs(c[0].x - c[1].x) < kEps && std::fabs(c[1].y - c[2].y) < kEps);
      e.clip = clip;
      // The scroll view's own element keeps the outer clip; only its children get the narrower
      // one.
      if (g.get_component<engine::ScrollRect>()) child_clip = clip.intersect(e.bounds);
      out.elements.push_back(e);
    }
    for (auto& child : g.children()) walk(*child, alpha, child_clip, rect ? depth + 1 : depth);
  }
};

bool is_ui_root(engine::GameObject& root) {
  bool found = false;
  root.for_each_in_hierarchy([&](engine::GameObject& o) {
    if (!found && o.get_component<engine::RectTransform>()) found = true;
  });
  return found;
}

}  // namespace

ScreenRect ScreenRect::intersect(const ScreenRect& o) const {
  // Rectangles that do not meet give left > right or bottom > top, which empty() reports as empty.
  return {std::max(left, o.left), std::max(bottom, o.bottom), std::min(right, o.right), std::min(top, o.top)};
}

std::string to_string(Hidden h) {
  switch (h) {
    case Hidden::No: return "shown";
    case Hidden::Transparent: return "transparent";
    case Hidden::Covered: return "covered";
    case Hidden::Outside: return "outside";
  }
  return "?";
}

bool IsOpaqueOverlay(const engine::Image& image, float alpha) {
  return !image.sprite && !image.material && alpha >= 1.0f - 1e-4f && image.fill_amount >= 1.0f - 1e-4f;
}

const UiElement* UiLayout::find(const engine::GameObject* object) const {
  for (const auto& e : elements)
    if (e.object == object) return &e;
  return nullptr;
}

UiLayout LayoutUi() {
  UiLayout layout;
  auto& engine = engine::Engine::current();
  layout.screen_width = static_cast<float>(engine.screen_width());
  layout.screen_height = static_cast<float>(engine.screen_height());
  const ScreenRect screen{0, 0, layout.screen_width, layout.screen_height};
  Walker walker{layout, layout.screen_width / 2, layout.screen_height / 2};
  for (engine::GameObject* root : engine.root_objects())
    if (root->active_self() && is_ui_root(*root)) walker.walk(*root, 1, screen, 0);

  // What is left of each element once its clip applies, and the overlays that hide others.
  auto& elements = layout.elements;
  std::vector<std::size_t> overlays;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    auto& e = elements[i];
    // Tested first, so an element both transparent and off the screen is Transparent.
    if (e.alpha <= kInvisibleAlpha) {
      e.hidden = Hidden::Transparent;
    } else if (e.bounds.intersect(e.clip).empty()) {
      e.hidden = Hidden::Outside;
    }
    if (e.hidden == Hidden::No && e.image && e.axis_aligned && IsOpaqueOverlay(*e.image, e.alpha))
      overlays.push_back(i);
  }
  for (std::size_t i = 0; i < elements.size(); ++i) {
    auto& e = elements[i];
    if (e.hidden != Hidden::No) continue;
    const ScreenRect seen = e.bounds.intersect(e.clip);
    for (std::size_t k : overlays) {
      // Only later elements are drawn on top; this also stops an overlay from hiding itself.
      if (k <= i) continue;
      const auto& o = elements[k];
      // One overlay must cover the whole visible part. Two that each cover half leave the element
      // shown.
      if (o.bounds.intersect(o.clip).contains(seen)) {
        e.hidden = Hidden::Covered;
        break;
      }
    }
  }
  return layout;
}

}  // namespace render
