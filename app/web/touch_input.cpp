/*
 * Turns the pointer events queued since the last frame into one touch list for the engine. Events
 * first update the two finger slots or the wheel's pinch; then either the pinch or the slots are
 * reported, never both, because a wheel event is ignored while a slot is taken and no finger goes
 * down during a pinch. apply must run once per frame, even without events, since phases and the
 * pinch's idle count advance on each call.
 */
#include "app/web/touch_input.hpp"

#include <algorithm>

namespace tazo::web {

int TouchInput::fingers_down() const {
  int n = 0;
  for (const auto& f : fingers_)
    if (f.pointer >= 0 && !f.lifted) ++n;
  return n;
}

void TouchInput::apply(const std::vector<PointerEvent>& events, bool back, engine::Input& input) {
  using Kind = PointerEvent::Kind;
  if (back) input.feed_back_key();
  for (const auto& e : events) {
    Finger* held = nullptr;
    // A lifted finger no longer matches, but its slot stays taken until its end is reported. The
    // same pointer id going down again in that frame therefore gets the other slot, if free.
    for (auto& f : fingers_)
      if (f.pointer == e.pointer && !f.lifted) held = &f;
    switch (e.kind) {
      case Kind::Down: {
        if (held || pinching_) break;  // one gesture at a time
        for (int i = 0; i < kMaxFingers; ++i) {
          Finger& f = fingers_[i];
          if (f.pointer >= 0) continue;
          // last keeps the down point until Began is reported there; movement before that shows up
          // in the next frame's delta.
          f = Finger{e.pointer, e.at, e.at, false, false, false};
          if (i == 0) input.feed_pointer_down(e.at);
          break;
        }
        break;
      }
      case Kind::Move:
        if (held) held->at = e.at;
        break;
      case Kind::Up:
      case Kind::Cancel:
        if (!held) break;
        held->at = e.at;
        held->lifted = true;
        held->canceled = e.kind == Kind::Cancel;
        break;
      case Kind::Wheel: {
        bool any = false;
        for (const auto& f : fingers_) any = any || f.pointer >= 0;
        // NaN is unequal to itself, so the second test drops a notch count that would spoil
        // spread_ for good.
        if (any || !(e.notches == e.notches)) break;
        if (!pinching_) {
          pinching_ = pinch_began_ = true;
          centre_ = e.at;
          spread_ = 150;
        }
        // From 150, one notch up gives 162 and one down 138. Limiting notches to 10 keeps the
        // factor between 0.2 and 1.8, so it stays positive.
        spread_ = std::clamp(spread_ * (1 + 0.08f * std::clamp(e.notches, -10.0f, 10.0f)), 40.0f, 900.0f);
        pinch_moved_ = true;
        pinch_idle_ = 0;
        break;
      }
    }
  }
  std::vector<engine::Touch> pinch_touches;
  if (pinch(pinch_touches)) {
    input.feed_touches(std::move(pinch_touches));
    return;
  }
  std::vector<engine::Touch> touches;
  for (int i = 0; i < kMaxFingers; ++i) {
    Finger& f = fingers_[i];
    if (f.pointer < 0) continue;
    engine::Touch t{i, f.at, f.at - f.last, engine::TouchPhase::Stationary};
    if (!f.reported) {
      // A finger begins where it went down, even if it moved or lifted before this frame.
      t.phase = engine::TouchPhase::Began;
      t.position = f.last;
      t.delta_position = {};
      f.reported = true;
      touches.push_back(t);
      continue;
    }
    if (f.lifted) {
      t.phase = f.canceled ? engine::TouchPhase::Canceled : engine::TouchPhase::Ended;
      // t already holds the final position and delta, so the slot can be freed here.
      f = Finger{};
    } else if (t.delta_position.x != 0 || t.delta_position.y != 0) {
      t.phase = engine::TouchPhase::Moved;
      f.last = f.at;
    }
    touches.push_back(t);
  }
  input.feed_touches(std::move(touches));
}

bool TouchInput::pinch(std::vector<engine::Touch>& touches) {
  if (!pinching_) return false;
  const engine::Vec2 p[2] = {{centre_.x - spread_, centre_.y}, {centre_.x + spread_, centre_.y}};
  engine::TouchPhase phase = engine::TouchPhase::Stationary;
  // Began wins over Moved, so notches in the first frame only set the starting spread. Without new
  // notches, the twelfth idle frame ends the pinch.
  if (pinch_began_) phase = engine::TouchPhase::Began;
  else if (pinch_moved_) phase = engine::TouchPhase::Moved;
  else if (++pinch_idle_ >= kPinchIdleFrames) phase = engine::TouchPhase::Ended;
  for (int i = 0; i < 2; ++i) {
    const engine::Vec2 at = phase == engine::TouchPhase::Ended ? last_[i] : p[i];
    const engine::Vec2 delta = phase == engine::TouchPhase::Moved ? at - last_[i] : engine::Vec2{};
    touches.push_back(engine::Touch{i, at, delta, phase});
    last_[i] = at;
  }
  pinch_began_ = pinch_moved_ = false;
  if (phase == engine::TouchPhase::Ended) pinching_ = false;
  return true;
}

}  // namespace tazo::web
