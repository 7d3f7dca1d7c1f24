#pragma once
// The player in a desktop window (`tazo play --window`): the app drawn each frame, the mouse as
// the primary finger (the app's event system tells a tap from a drag), Escape or Backspace as
// the back key, the wheel as a two-finger pinch about the pointer.
#include "app/player/pictures.hpp"
#include "platform/engine/engine.hpp"
#include "platform/render/window.hpp"

#include <memory>
#include <vector>

namespace tazo::player {

// Turns window input into the app's touches, frame by frame.
class WindowInputMapper {
 public:
  // Frames without a wheel notch after which a pinch lifts its fingers.
  static constexpr int kPinchIdleFrames = 12;

  // Before a frame: what the window reported since the last one. Returns false on Quit.
  bool apply(const std::vector<render::WindowInput>& inputs, engine::Engine& engine);
  bool finger_down() const { return down_; }
  bool pinching() const { return pinch_; }

 private:
  bool down_ = false, lift_ = false;
  engine::Vec2 at_;
  bool pinch_ = false;
  engine::Vec2 centre_;
  float spread_ = 0;
  int pinch_idle_ = 0;
  engine::Vec2 last1_, last2_;
};

class WindowPlay {
 public:
  // Throws std::runtime_error when no window can be opened.
  WindowPlay(int screen_width, int screen_height, const std::string& assets_dir);
  ~WindowPlay();
  // Once the app's engine exists: the camera picture is drawn.
  void attach_camera() { camera_.attach(); }

  // Before a frame: the window's input; after it: its picture. False once the window is closed.
  bool before_frame(engine::Engine& engine);
  void after_frame();
  bool closed() const { return closed_; }

 private:
#ifdef TAZO_HAVE_WINDOW
  std::unique_ptr<render::Window> window_;
#endif
  WindowInputMapper mapper_;
  CameraPictures camera_;
  bool closed_ = false;
};

}  // namespace tazo::player
