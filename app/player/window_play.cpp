/*
 * Turns what the desktop window reports into engine touches before a frame, and presents the
 * picture after it. Finger and pinch state lives in the mapper between frames, because a held
 * touch must be fed again even when the window reports nothing. A quit latches the closed flag,
 * after which the window is neither polled nor presented.
 */
#include "app/player/window_play.hpp"

#include <algorithm>
#include <stdexcept>

namespace tazo::player {

bool WindowInputMapper::apply(const std::vector<render::WindowInput>& inputs, engine::Engine& engine) {
  using Kind = render::WindowInput::Kind;
  auto& in = engine.input();
  std::vector<engine::Touch> touches;
  bool fed = false;
  if (lift_) {
    // The frame after a finger came up has no touch.
    in.feed_touches({});
    lift_ = false;
    fed = true;
  }
  for (const auto& i : inputs) {
    switch (i.kind) {
      case Kind::Quit: return false;
      // Leaves fed unset, so a finger held during a back press still gets its Stationary touch
      // below.
      case Kind::Back: in.feed_back_key(); break;
      case Kind::Down:
        down_ = true;
        at_ = i.at;
        in.feed_touches({engine::Touch{0, i.at, {}, engine::TouchPhase::Began}});
        in.feed_pointer_down(i.at);
        fed = true;
        break;
      case Kind::Move:
        // Mouse movement with no button down is hovering, which has no touch equivalent.
        if (!down_) break;
        in.feed_touches({engine::Touch{0, i.at, i.at - at_, engine::TouchPhase::Moved}});
        at_ = i.at;
        fed = true;
        break;
      case Kind::Up:
        if (!down_) break;
        // The event system tells a tap (it presses the button as the finger lifts) from a drag.
        in.feed_touches({engine::Touch{0, i.at, i.at - at_, engine::TouchPhase::Ended}});
        down_ = false;
        lift_ = true;
        fed = true;
        break;
      case Kind::Wheel: {
        if (down_) break;  // one gesture at a time
        const bool began = !pinch_;
        if (began) {
          pinch_ = true;
          centre_ = i.at;
          spread_ = 150;
        }
        // Half the distance between the fingers: from 150, a wheel value of 1 gives 162, so they
        // stand 324 apart. The lower clamp keeps them from meeting or crossing.
        spread_ = std::clamp(spread_ * (1 + 0.08f * i.wheel), 40.0f, 900.0f);
        const engine::Vec2 p1{centre_.x - spread_, centre_.y}, p2{centre_.x + spread_, centre_.y};
        const auto phase = began ? engine::TouchPhase::Began : engine::TouchPhase::Moved;
        // On the first notch last1_ and last2_ do not belong to this pinch, so the movement is
        // zero.
        in.feed_touches({engine::Touch{0, p1, began ? engine::Vec2{} : p1 - last1_, phase},
                         engine::Touch{1, p2, began ? engine::Vec2{} : p2 - last2_, phase}});
        last1_ = p1, last2_ = p2;
        pinch_idle_ = 0;
        fed = true;
        break;
      }
    }
  }
  if (!fed) {
    // Held still: the finger (or the two of a pinch) stays where it is.
    if (down_) {
      in.feed_touches({engine::Touch{0, at_, {}, engine::TouchPhase::Stationary}});
    } else if (pinch_ && ++pinch_idle_ >= kPinchIdleFrames) {
      // With a limit of 12, eleven unfed frames hold the fingers Stationary and the twelfth ends
      // both; any notch restarts the count.
      in.feed_touches({engine::Touch{0, last1_, {}, engine::TouchPhase::Ended},
                       engine::Touch{1, last2_, {}, engine::TouchPhase::Ended}});
      pinch_ = false;
      lift_ = true;
    } else if (pinch_) {
      in.feed_touches({engine::Touch{0, last1_, {}, engine::TouchPhase::Stationary},
                       engine::Touch{1, last2_, {}, engine::TouchPhase::Stationary}});
    }
  }
  return true;
}

// Built without window support, this always throws, so no object exists for the stubbed frame
// methods to run on.
WindowPlay::WindowPlay(int screen_width, int screen_height, const std::string& assets_dir) : camera_(assets_dir) {
#ifdef TAZO_HAVE_WINDOW
  try {
    window_ = render::Window::Open("tazo", screen_width, screen_height);
  } catch (const render::RenderUnavailable& e) {
    throw std::runtime_error(std::string("--window: ") + e.what());
  }
#else
  (void)screen_width, (void)screen_height;
  throw std::runtime_error("--window: this build has no window (SDL2)");
#endif
}

WindowPlay::~WindowPlay() = default;

bool WindowPlay::before_frame(engine::Engine& engine) {
#ifdef TAZO_HAVE_WINDOW
  // Testing closed_ first stops polling after a quit.
  if (!closed_ && !mapper_.apply(window_->poll(), engine)) closed_ = true;
#else
  (void)engine;
#endif
  return !closed_;
}

void WindowPlay::after_frame() {
#ifdef TAZO_HAVE_WINDOW
  if (!closed_) window_->present();
#endif
}

}  // namespace tazo::player
