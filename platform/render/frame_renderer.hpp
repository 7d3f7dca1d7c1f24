#pragma once
// The renderer: draws the current engine scene with OpenGL ES 3.0 (and only what WebGL 2 also
// runs). Nothing of GL shows here, so the layers above need no graphics headers.
//
// A frame draws, in this order:
//   1. the 3D view of the main camera, when the scene has one: the camera picture (the AR
//      camera background's latest frame) filling the screen, then the sub-meshes of every
//      enabled mesh renderer on an active object, by render queue (stable in scene order);
//      the "AR/Occlusion" shader writes depth only; "Standard", "Mobile/Diffuse" and other lit
//      shaders take one directional light from above the camera;
//   2. the UI canvas, element by element in the layout's order (ui_layout.hpp): images with
//      their sprite, colour, alpha along the parent chain, fill amount (from the left) and the
//      gray material, texts in the UI font, each clipped to its scroll views. Elements that the
//      layout finds hidden are not drawn.
// A missing picture or font is one warning line and a magenta placeholder.
#include "platform/render/png_writer.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace render {

// No graphics device could be had (no EGL display, no GL ES 3 context).
class RenderUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RendererOptions {
  int width = 540, height = 960;  // the picture; the screen's layout is scaled to fill it
  std::string font_file;          // empty: DejaVu Sans from the system's fonts
  std::string bold_font_file;     // empty: DejaVu Sans Bold
  // Where pictures named by sprites are looked up; empty: the engine's packed assets.
  std::vector<std::string> picture_folders;
};

struct FrameStats {
  int draw_calls = 0;
  int meshes = 0;
  int ui_elements = 0;
};

class FrameRenderer {
 public:
  // Draws into its own framebuffer on Mesa's surfaceless EGL platform: no display or X
  // server needed (in the browser: a WebGL 2 context on a hidden canvas of its own, on the
  // page's thread). Throws RenderUnavailable.
  static std::unique_ptr<FrameRenderer> Offscreen(const RendererOptions& options);
#ifdef __EMSCRIPTEN__
  // The browser: draws into the WebGL 2 drawing buffer of the page's canvas that a CSS
  // selector names, sized to options.width x options.height (resize() sizes it again). The
  // canvas shows the frame once control returns to the browser; read_back() must come before
  // that, in the same callback as draw(). Throws RenderUnavailable.
  static std::unique_ptr<FrameRenderer> OnCanvas(const RendererOptions& options,
                                                 const std::string& selector = "#canvas");
#endif
  // Draws into the default framebuffer of the GL ES 3 context current on this thread (a
  // window's). Throws RenderUnavailable when there is none.
  static std::unique_ptr<FrameRenderer> ForCurrentContext(const RendererOptions& options);

  ~FrameRenderer();
  FrameRenderer(const FrameRenderer&) = delete;
  FrameRenderer& operator=(const FrameRenderer&) = delete;

  int width() const;
  int height() const;
  // A new picture size (a resized window, say).
  void resize(int width, int height);

  // Draws the current engine's scene as it stands; GL finishes in read_back().
  void draw();
  // An empty frame (cleared to black), the peer a benchmark compares against.
  void draw_empty();
  // The frame drawn last, rows from the top.
  Bitmap read_back();
  const FrameStats& stats() const;
  // The GL renderer's name, such as "llvmpipe (LLVM 15.0.6, 256 bits)".
  std::string device_name() const;

  struct Impl;

 private:
  explicit FrameRenderer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

#ifdef __EMSCRIPTEN__
// The size in device pixels at which the page shows a canvas (its CSS size times the device
// pixel ratio): the drawing buffer size that is sharp on the phone's screen. 0 x 0 when the
// selector names no canvas.
struct CanvasSize {
  int width = 0, height = 0;
};
CanvasSize DisplaySizeOfCanvas(const std::string& selector = "#canvas");
#endif

}  // namespace render
