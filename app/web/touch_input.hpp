#pragma once
// The page's pointer and touch events as the app's touches: the first finger down is the
// primary touch (finger 0, the pointer of the event system), a second one makes the two of a
// pinch (finger 1), more are ignored. Each frame gets every finger with its phase since the
// frame before: a finger that went down and came up between two frames still begins in one
// frame and ends in the next, so the event system sees the tap. A mouse wheel, with no finger
// down, is a pinch of two fingers about the pointer, as in the desktop window: each notch
// spreads them (up) or closes them (down), and they lift after kPinchIdleFrames without one.
#include "platform/engine/input.hpp"
#include "platform/engine/math.hpp"

#include <vector>

namespace tazo::web {

struct PointerEvent {
  enum class Kind { Down, Move, Up, Cancel, Wheel };
  Kind kind = Kind::Down;
  int pointer = 0;    // the page's pointer id
  engine::Vec2 at;    // the app's screen pixels, origin bottom-left
  float notches = 0;  // Wheel: up is positive
};

class TouchInput {
 public:
  static constexpr int kMaxFingers = 2;
  static constexpr int kPinchIdleFrames = 12;

  // Before a frame: the events since the last one, in order, and whether the back key (Escape,
  // Backspace or the browser's back) was pressed.
  void apply(const std::vector<PointerEvent>& events, bool back, engine::Input& input);
  int fingers_down() const;

 private:
  struct Finger {
    int pointer = -1;  // -1: free
    engine::Vec2 at, last;
    bool lifted = false;    // came up since the last frame
    bool canceled = false;  // the page took it away (a system gesture)
    bool reported = false;  // its Began has been fed
  };
  Finger fingers_[kMaxFingers];
  // The wheel's pinch: its centre, half the fingers' distance, frames since its last notch.
  bool pinching_ = false;
  engine::Vec2 centre_, last_[2];
  float spread_ = 0;
  int pinch_idle_ = 0;
  bool pinch_moved_ = false, pinch_began_ = false;

  bool pinch(std::vector<engine::Touch>& touches);
};

}  // namespace tazo::web
