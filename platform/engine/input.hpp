#pragma once
// Input as the app reads it in one frame. Tests and the headless player feed it; what is fed
// between frames becomes the input of the next frame.
#include "platform/engine/math.hpp"

#include <vector>

namespace engine {

enum class TouchPhase { Began, Moved, Stationary, Ended, Canceled };

struct Touch {
  int finger_id = 0;
  Vec2 position;        // screen pixels, origin bottom-left
  Vec2 delta_position;  // movement since the last frame
  TouchPhase phase = TouchPhase::Began;
};

enum class Key { Escape };  // the back key of a phone arrives as Escape

class Input {
 public:
  // ---- what the app reads ----
  const std::vector<Touch>& touches() const { return touches_; }
  int touch_count() const { return static_cast<int>(touches_.size()); }
  Touch touch(int index) const { return touches_.at(static_cast<std::size_t>(index)); }
  // The primary pointer (first touch or left mouse button) went down in this frame.
  bool pointer_down() const { return pointer_down_; }
  Vec2 pointer_position() const { return pointer_position_; }
  bool key_down(Key k) const { return k == Key::Escape && back_down_; }

  // ---- what a driver feeds, applied at the next frame ----
  // The touches of the next frames, until changed; deltas and phases as given.
  void feed_touches(std::vector<Touch> touches);
  // The primary pointer goes down at `position` in the next frame only.
  void feed_pointer_down(Vec2 position);
  void feed_back_key();

 private:
  friend class Engine;
  void begin_frame();
  void end_frame();

  std::vector<Touch> touches_, next_touches_;
  bool touches_fed_ = false;
  bool pointer_down_ = false, next_pointer_down_ = false;
  Vec2 pointer_position_, next_pointer_position_;
  bool back_down_ = false, next_back_down_ = false;
};

}  // namespace engine
