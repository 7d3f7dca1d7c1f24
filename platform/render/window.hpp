#pragma once
// A desktop window that shows the app: SDL2 with a GL ES 3 context, the phone's screen scaled
// to fit the desktop. Its input comes back in the app's screen pixels (origin bottom-left).
#include "platform/engine/math.hpp"
#include "platform/render/frame_renderer.hpp"

#include <memory>
#include <string>
#include <vector>

namespace render {

struct WindowInput {
  enum class Kind {
    Quit,  // the window was closed
    Down,  // the left mouse button went down at `at`
    Move,  // the mouse moved to `at` with the button held
    Up,    // the button came up at `at`
    Back,  // Escape or Backspace: the phone's back key
    Wheel  // the wheel turned by `wheel` notches (up is positive) at `at`
  };
  Kind kind = Kind::Quit;
  engine::Vec2 at;
  float wheel = 0;
};

class Window {
 public:
  // A window at the aspect of a screen of `screen_width` x `screen_height`, as large as the
  // desktop allows. Throws RenderUnavailable when no display or GL ES 3 context can be had.
  static std::unique_ptr<Window> Open(const std::string& title, int screen_width, int screen_height);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // What happened since the last call, in order.
  std::vector<WindowInput> poll();
  // Draws the current engine scene into the window and shows it.
  void present();
  int width() const;  // drawable pixels
  int height() const;

  struct Impl;

 private:
  explicit Window(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace render
