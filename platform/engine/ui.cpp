/*
 * Places UI rectangles on the screen and finds what lies under a point. Hit tests walk the
 * engine's components in creation order, keep those whose rectangle holds the point and that no
 * scroll view above them clips, then climb the parents to a button or to scroll views. One static
 * reference names the current event system; enabling sets it and disabling clears it.
 */
#include "platform/engine/ui.hpp"

#include "platform/engine/log.hpp"

#include <cmath>

namespace engine {
namespace {
Ref<EventSystem>& current_event_system() {
  static Ref<EventSystem> r;
  return r;
}

// Whether a scroll view above the object leaves the point outside its viewport.
bool clipped_by_scroll_view(const GameObject& g, Vec2 p) {
  // Starts at the parent, so a scroll view's own rectangle is not clipped by itself. With nested
  // views, one viewport that misses the point is enough.
  for (const GameObject* o = g.parent(); o; o = o->parent())
    if (o->get_component<ScrollRect>())
      if (auto* viewport = o->get_component<RectTransform>(); viewport && !viewport->contains_screen_point(p))
        return true;
  return false;
}
}  // namespace

Vec2 RectTransform::anchor_offset() const {
  if (anchor.x == 0.5f && anchor.y == 0.5f) return {};
  Vec2 parent_size{static_cast<float>(Engine::current().screen_width()),
                   static_cast<float>(Engine::current().screen_height())};
  if (const GameObject* p = game_object().parent()) {
    auto* r = p->get_component<RectTransform>();
    // A parent without a rectangle counts as a point of size zero; only a root object measures
    // against the screen.
    parent_size = r ? r->size : Vec2{};
  }
  // With a parent 400 high, a size of 1000 and anchor y = 1, this gives 0.5 * (400 - 1000) = -300.
  // The top edge is then at -300 + 500 = 200, the parent's top edge.
  return {(anchor.x - 0.5f) * (parent_size.x - size.x), (anchor.y - 0.5f) * (parent_size.y - size.y)};
}

Vec2 RectTransform::screen_center() const {
  Vec3 p = transform().position();
  auto& e = Engine::current();
  return {static_cast<float>(e.screen_width()) / 2 + p.x, static_cast<float>(e.screen_height()) / 2 + p.y};
}

Vec2 RectTransform::screen_size() const {
  Vec3 s = transform().world_matrix().lossy_scale();
  return {size.x * s.x, size.y * s.y};
}

bool RectTransform::contains_screen_point(Vec2 p) const {
  Vec2 c = screen_center(), s = screen_size();
  return std::fabs(p.x - c.x) <= s.x / 2 && std::fabs(p.y - c.y) <= s.y / 2;
}

void Button::add_listener(std::function<void()> fn, std::string label) {
  listeners_.push_back(std::move(fn));
  labels_.push_back(std::move(label));
}

bool Button::click() {
  if (!interactable || !active_and_enabled()) return false;
  // Listeners run from a copy, so one that adds or removes listeners does not disturb the loop.
  auto listeners = listeners_;
  for (auto& l : listeners) l();
  return true;
}

EventSystem* EventSystem::current() { return current_event_system().get(); }

void EventSystem::on_enable() { current_event_system() = Ref<EventSystem>(this); }
void EventSystem::on_disable() {
  // Another event system may have been enabled since and taken the slot; it must keep it.
  if (current_event_system().get() == this) current_event_system().reset();
  // A view left marked as dragging would refuse the next finger, because move_finger() checks
  // dragging() first.
  for (auto& f : fingers_)
    if (auto* view = f.drag.get()) view->end_drag();
  fingers_.clear();
}

std::vector<UiRaycastResult> EventSystem::raycast_all(Vec2 screen_point) const {
  std::vector<UiRaycastResult> out;
  int depth = 0;
  // Creation order is drawing order; the last drawn comes first in the result.
  Engine::current().find_component([&](Component* c) {
    // Counts every component visited, not just hits, so depths are unique and follow creation
    // order. Returning false throughout keeps the search going to the last component.
    ++depth;
    auto* g = dynamic_cast<Graphic*>(c);
    if (!g || !g->raycast_target || !g->active_and_enabled()) return false;
    auto* rect = g->game_object().get_component<RectTransform>();
    if (rect && rect->contains_screen_point(screen_point) &&
        !clipped_by_scroll_view(g->game_object(), screen_point))
      out.push_back({&g->game_object(), depth});
    return false;
  });
  std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.depth > b.depth; });
  return out;
}

bool EventSystem::click_at(Vec2 screen_point) const {
  auto* b = button_at(screen_point);
  return b && b->click();
}

Button* EventSystem::button_at(Vec2 screen_point) const {
  for (auto& hit : raycast_all(screen_point)) {
    // A press goes to the nearest button at or above the hit element.
    if (auto* b = hit.game_object->get_component_in_parent<Button>()) return b;
  }
  return nullptr;
}

std::vector<ScrollRect*> EventSystem::scroll_views_at(Vec2 screen_point) const {
  // The top-most thing under the point, in drawing (creation) order as raycast_all has it;
  // a viewport takes the place of its rectangle.
  const GameObject* top = nullptr;
  Engine::current().find_component([&](Component* c) {
    if (!c->active_and_enabled()) return false;
    const GameObject& g = c->game_object();
    bool under = false;
    // A graphic counts by its own rectangle, while a bare rectangle counts only as the viewport of
    // an enabled scroll view. That lets a drag start on an empty part of the view.
    if (auto* graphic = dynamic_cast<Graphic*>(c)) {
      auto* rect = g.get_component<RectTransform>();
      under = graphic->raycast_target && rect && rect->contains_screen_point(screen_point);
    } else if (auto* rect = dynamic_cast<RectTransform*>(c)) {
      auto* view = g.get_component<ScrollRect>();
      under = view && view->active_and_enabled() && rect->contains_screen_point(screen_point);
    }
    // Each match overwrites the one before, so the last created wins.
    if (under && !clipped_by_scroll_view(g, screen_point)) top = &g;
    return false;
  });
  std::vector<ScrollRect*> out;
  // A disabled view is skipped, but the climb goes on to the views around it.
  for (const GameObject* o = top; o; o = o->parent())
    if (auto* view = o->get_component<ScrollRect>(); view && view->active_and_enabled()) out.push_back(view);
  return out;
}

}  // namespace engine
