#include "platform/engine/ui.hpp"

#include "platform/engine/log.hpp"

#include <cmath>

namespace engine {
namespace {
Ref<EventSystem>& current_event_system() {
  static Ref<EventSystem> r;
  return r;
}
}  // namespace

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
  auto listeners = listeners_;
  for (auto& l : listeners) l();
  return true;
}

EventSystem* EventSystem::current() { return current_event_system().get(); }

void EventSystem::on_enable() { current_event_system() = Ref<EventSystem>(this); }
void EventSystem::on_disable() {
  if (current_event_system().get() == this) current_event_system().reset();
}

std::vector<UiRaycastResult> EventSystem::raycast_all(Vec2 screen_point) const {
  std::vector<UiRaycastResult> out;
  int depth = 0;
  // Creation order is drawing order; the last drawn comes first in the result.
  Engine::current().find_component([&](Component* c) {
    ++depth;
    auto* g = dynamic_cast<Graphic*>(c);
    if (!g || !g->raycast_target || !g->active_and_enabled()) return false;
    auto* rect = g->game_object().get_component<RectTransform>();
    if (rect && rect->contains_screen_point(screen_point)) out.push_back({&g->game_object(), depth});
    return false;
  });
  std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.depth > b.depth; });
  return out;
}

bool EventSystem::click_at(Vec2 screen_point) const {
  for (auto& hit : raycast_all(screen_point)) {
    // A press goes to the nearest button at or above the hit element.
    if (auto* b = hit.game_object->get_component_in_parent<Button>()) return b->click();
  }
  return false;
}

}  // namespace engine
