#pragma once
// The page's pointer and touch events as the app's touches: the first finger down is the
// primary touch (finger 0, the pointer of the event system), a second one makes the two of a
// pinch (finger 1), more are ignored. Each frame gets every finger with its phase since the
// frame before: a finger that went down and came up between two frames still begins in one
// frame and ends in the next, so the event system sees the tap.
#include "platform/engine/input.hpp"
#include "platform/engine/math.hpp"

#include <vector>

namespace tazo::web {

struct PointerEvent {
  enum class Kind { Down, Move, Up, Cancel };
  Kind kind = Kind::Down;
  int pointer = 0;  // the page's pointer id
  engine::Vec2 at;  // the app's screen pixels, origin bottom-left
};

class TouchInput {
 public:
  static constexpr int kMaxFingers = 2;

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
};

}  // namespace tazo::web
