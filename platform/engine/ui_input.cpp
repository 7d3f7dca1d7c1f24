// Fingers on the UI: a tap presses the button it went down on, a drag moves a scroll view.
#include "platform/engine/ui.hpp"

#include <algorithm>
#include <cmath>

namespace engine {
namespace {

bool finite(Vec2 p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// How far an edge of the content lies inside the viewport's along one axis (positive: the
// content must move that much towards larger coordinates). A content no larger than the
// viewport keeps its `start`-side edge (the top, or the left) on the viewport's.
float overshoot(float view_low, float view_high, float low, float high, bool keep_high) {
  if (high - low <= view_high - view_low) return keep_high ? view_high - high : view_low - low;
  if (low > view_low) return view_low - low;
  if (high < view_high) return view_high - high;
  return 0;
}

// Of the views under a finger, innermost first, the one that a movement `d` drags: the
// innermost that scrolls along the movement's main axis, else the innermost that scrolls at
// all. A vertical list inside a horizontal pager then pages sideways and lists up and down.
ScrollRect* drag_target(const std::vector<Ref<ScrollRect>>& views, Vec2 d) {
  const bool sideways = std::fabs(d.x) > std::fabs(d.y);
  ScrollRect* fallback = nullptr;
  for (const auto& ref : views) {
    ScrollRect* view = ref.get();
    if (!view || !view->active_and_enabled() || !view->content || !(view->horizontal || view->vertical))
      continue;
    if (sideways ? view->horizontal : view->vertical) return view;
    if (!fallback) fallback = view;
  }
  return fallback;
}

}  // namespace

// ---------------------------------------------------------------- scroll views

void ScrollRect::begin_drag(Vec2 finger) {
  GameObject* c = content.get();
  if (!c) return;
  dragging_ = true;
  finger_from_ = finger;
  content_from_ = {c->transform().local_position.x, c->transform().local_position.y};
}

void ScrollRect::drag_to(Vec2 finger) {
  GameObject* c = content.get();
  auto* viewport = game_object().get_component<RectTransform>();
  auto* rect = c ? c->get_component<RectTransform>() : nullptr;
  if (!dragging_ || !viewport || !rect || !finite(finger)) return;
  // Screen pixels to the content's local units: its parent's scale (panels pop in from 0).
  Vec3 scale{1, 1, 1};
  if (GameObject* parent = c->parent()) scale = parent->transform().world_matrix().lossy_scale();
  constexpr float kTiny = 1e-4f;
  if (!(std::fabs(scale.x) > kTiny && std::fabs(scale.y) > kTiny)) return;

  Vec3& local = c->transform().local_position;
  const Vec2 moved = finger - finger_from_;
  Vec2 want{horizontal ? content_from_.x + moved.x / scale.x : local.x,
            vertical ? content_from_.y + moved.y / scale.y : local.y};
  // Where that puts the content on the screen, and how far it must come back.
  const Vec2 centre = rect->screen_center(), size = rect->screen_size();
  const Vec2 at{centre.x + (want.x - local.x) * scale.x, centre.y + (want.y - local.y) * scale.y};
  const Vec2 vc = viewport->screen_center(), vs = viewport->screen_size();
  if (horizontal)
    want.x +=
        overshoot(vc.x - vs.x / 2, vc.x + vs.x / 2, at.x - size.x / 2, at.x + size.x / 2, false) / scale.x;
  if (vertical)
    want.y +=
        overshoot(vc.y - vs.y / 2, vc.y + vs.y / 2, at.y - size.y / 2, at.y + size.y / 2, true) / scale.y;
  if (!finite(want)) return;
  local.x = want.x;
  local.y = want.y;
}

// ---------------------------------------------------------------- fingers

void EventSystem::update() {
  if (current() != this) return;  // one event system reads the fingers
  Engine& engine = Engine::current();
  const auto& touches = engine.input().touches();
  const auto width = static_cast<float>(engine.screen_width()),
             height = static_cast<float>(engine.screen_height());
  const std::size_t n = std::min(touches.size(), kMaxFingers);
  auto touch_of = [&](int id) -> const Touch* {
    for (std::size_t i = 0; i < n; ++i)
      if (touches[i].finger_id == id) return &touches[i];
    return nullptr;
  };
  // Presses run after the fingers are read: a listener may switch this event system off.
  std::vector<Ref<Button>> presses;

  // A finger no longer fed lifted where it was last seen.
  std::erase_if(fingers_, [&](Finger& f) {
    if (touch_of(f.id)) return false;
    if (!f.lifted) lift_finger(f, f.at, true, presses);
    return true;
  });

  for (std::size_t i = 0; i < n; ++i) {
    const Touch& t = touches[i];
    if (!finite(t.position)) continue;
    // A finger is on the screen: a driver's point beyond it counts at its edge.
    const Vec2 at{std::clamp(t.position.x, 0.0f, width), std::clamp(t.position.y, 0.0f, height)};
    auto it =
        std::find_if(fingers_.begin(), fingers_.end(), [&](const Finger& f) { return f.id == t.finger_id; });
    if (it != fingers_.end() && it->lifted && t.phase == TouchPhase::Began) {
      fingers_.erase(it);  // the same finger down again
      it = fingers_.end();
    }
    if (it == fingers_.end()) {
      // Only a finger seen going down: one already down (say, from the scene before) presses
      // and drags nothing.
      if (t.phase != TouchPhase::Began) continue;
      Finger f;
      f.id = t.finger_id;
      f.start = f.at = at;
      // A button that does not take presses as the finger goes down (one under a second
      // finger, say) is not pressed as it lifts either.
      if (Button* b = button_at(at); b && b->interactable) f.press = b;
      for (ScrollRect* view : scroll_views_at(at)) f.views.emplace_back(view);
      fingers_.push_back(std::move(f));
      continue;
    }
    Finger& f = *it;
    if (f.lifted) continue;
    if (t.phase == TouchPhase::Ended || t.phase == TouchPhase::Canceled) {
      f.at = at;
      lift_finger(f, at, t.phase == TouchPhase::Ended, presses);
      f.lifted = true;
      continue;
    }
    move_finger(f, at);
  }

  for (auto& ref : presses)
    if (Button* b = ref.get()) b->click();
}

void EventSystem::move_finger(Finger& f, Vec2 to) {
  f.at = to;
  if (!f.dragged) {
    const Vec2 d = to - f.start;
    if (d.length() <= static_cast<float>(std::max(pixel_drag_threshold, 0))) return;
    ScrollRect* view = drag_target(f.views, d);
    if (!view) return;  // nothing to scroll: still a press if it lifts over its button
    f.dragged = true;
    f.press.reset();
    // A view follows one finger; a later one on it drags nothing.
    const bool taken =
        view->dragging() || std::any_of(fingers_.begin(), fingers_.end(),
                                        [&](const Finger& o) { return &o != &f && o.drag.get() == view; });
    if (!taken) {
      f.drag = view;
      view->begin_drag(to);  // the content follows from here, without a jump by the threshold
    }
    return;
  }
  ScrollRect* view = f.drag.get();
  if (!view) return;
  if (!view->active_and_enabled()) {
    view->end_drag();
    f.drag.reset();
    return;
  }
  view->drag_to(to);
}

void EventSystem::lift_finger(Finger& f, Vec2 at, bool released, std::vector<Ref<Button>>& presses) const {
  if (ScrollRect* view = f.drag.get()) view->end_drag();
  f.drag.reset();
  Button* b = f.press.get();
  if (released && b && button_at(at) == b) presses.emplace_back(b);
  f.press.reset();
}

}  // namespace engine
