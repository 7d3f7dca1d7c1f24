#pragma once
// GL ES 3 and EGL for the renderer's own files; nothing outside platform/render includes it.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

namespace render::detail {

// An EGL display and a GL ES 3.0 context without a surface (Mesa's surfaceless platform), for
// drawing into framebuffer objects.
class EglContext {
 public:
  EglContext() = default;
  ~EglContext() { destroy(); }
  EglContext(EglContext&& o) noexcept { *this = static_cast<EglContext&&>(o); }
  EglContext& operator=(EglContext&& o) noexcept;
  EglContext(const EglContext&) = delete;
  EglContext& operator=(const EglContext&) = delete;

  // Throws RenderUnavailable with what was missing.
  static EglContext CreateSurfaceless();
  bool valid() const { return context_ != EGL_NO_CONTEXT; }
  void make_current() const;
  void destroy();

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
};

}  // namespace render::detail
