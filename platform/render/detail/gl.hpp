#pragma once
// GL ES 3 and its context for the renderer's own files; nothing outside platform/render
// includes it. On the build machine the context is EGL's; in the browser it is WebGL 2's,
// through emscripten's html5 calls (its GL ES 3 calls map onto WebGL 2 one for one).
#ifdef __EMSCRIPTEN__
#include <GLES3/gl3.h>
#include <emscripten/html5.h>
#else
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#endif

#include <memory>
#include <string>

namespace render::detail {

// A GL ES 3.0 context for drawing into framebuffer objects (Offscreen) or, in the browser,
// into a canvas's drawing buffer (OnCanvas).
class GlContext {
 public:
  GlContext() = default;
  ~GlContext() { destroy(); }
  GlContext(GlContext&& o) noexcept { *this = static_cast<GlContext&&>(o); }
  GlContext& operator=(GlContext&& o) noexcept;
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  // A context that draws only into framebuffer objects: without a surface on Mesa's
  // surfaceless EGL platform; in the browser on a hidden canvas of its own, so that each
  // renderer has its own context. Throws RenderUnavailable with what was missing.
  static GlContext CreateSurfaceless();
#ifdef __EMSCRIPTEN__
  // A WebGL 2 context on the page's canvas that a CSS selector names ("#canvas"). Throws
  // RenderUnavailable.
  static GlContext CreateOnCanvas(const std::string& selector);
  const std::string& canvas() const { return selector_; }
  static GlContext Adopt(EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context, const std::string& selector,
                         int own_canvas);
#endif
  bool valid() const;
  void make_current() const;
  void destroy();
  // A browser takes WebGL contexts away (a phone's tab in the background, a GPU reset) and may
  // give them back: then every GL object is gone and must be made again. Never on EGL.
  bool lost() const;
  // How many times the context has come back so far.
  int restorations() const;

 private:
#ifdef __EMSCRIPTEN__
  EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context_ = 0;
  std::string selector_;
  int own_canvas_ = 0;  // the number of the hidden canvas made for this context; 0: none
  // Counted by the browser's event; on the heap, where a moved context still points.
  std::unique_ptr<int> restored_;
#else
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
#endif
};

}  // namespace render::detail
