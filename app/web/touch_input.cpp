#include "app/web/touch_input.hpp"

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
    for (auto& f : fingers_)
      if (f.pointer == e.pointer && !f.lifted) held = &f;
    switch (e.kind) {
      case Kind::Down: {
        if (held) break;
        for (int i = 0; i < kMaxFingers; ++i) {
          Finger& f = fingers_[i];
          if (f.pointer >= 0) continue;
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
    }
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
      f = Finger{};
    } else if (t.delta_position.x != 0 || t.delta_position.y != 0) {
      t.phase = engine::TouchPhase::Moved;
      f.last = f.at;
    }
    touches.push_back(t);
  }
  input.feed_touches(std::move(touches));
}

}  // namespace tazo::web
