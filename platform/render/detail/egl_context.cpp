/*
 * Creates and owns an OpenGL ES 3.0 context through EGL without any window or surface. Creation
 * checks each needed extension before relying on it and reports the first obstacle as
 * RenderUnavailable. The resulting object is the context's sole owner: moving hands it over, and
 * destroying it releases the context but leaves the display running.
 */
#include "platform/render/detail/gl.hpp"
#include "platform/render/frame_renderer.hpp"

#include <cstring>
#include <string>

namespace render::detail {

namespace {
std::string egl_error() {
  // Room for 0x, four hex digits and the terminator. eglGetError also resets the error, so it is
  // read once, straight after the failing call.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04x", static_cast<unsigned>(eglGetError()));
  return buf;
}
}  // namespace

GlContext& GlContext::operator=(GlContext&& o) noexcept {
  if (this != &o) {
    destroy();
    display_ = o.display_;
    context_ = o.context_;
    // The source is emptied so that its destructor does not destroy the context that has just
    // moved here.
    o.display_ = EGL_NO_DISPLAY;
    o.context_ = EGL_NO_CONTEXT;
  }
  return *this;
}

GlContext GlContext::CreateSurfaceless() {
  // Client extensions are queried without a display, because they tell whether the surfaceless
  // platform can be asked for one. A null result means the library has no such list.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!client || !std::strstr(client, "EGL_MESA_platform_surfaceless"))
    throw RenderUnavailable("no EGL display: the EGL library offers no surfaceless platform (install Mesa: libegl1, libgl1-mesa-dri)");
  auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!get_display) throw RenderUnavailable("no EGL display: eglGetPlatformDisplayEXT is missing");
  EGLDisplay display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
    throw RenderUnavailable("no EGL display: the surfaceless platform did not start (EGL error " + egl_error() + ")");
  const char* ext = eglQueryString(display, EGL_EXTENSIONS);
  if (!ext || !std::strstr(ext, "EGL_KHR_surfaceless_context") || !std::strstr(ext, "EGL_KHR_no_config_context")) {
    eglTerminate(display);
    throw RenderUnavailable("no EGL display: contexts without surfaces are not supported");
  }
  if (!eglBindAPI(EGL_OPENGL_ES_API)) {
    eglTerminate(display);
    throw RenderUnavailable("no EGL display: GL ES is not offered");
  }
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) {
    // Read before eglTerminate, which sets an error state of its own.
    const std::string why = egl_error();
    eglTerminate(display);
    throw RenderUnavailable("no GL ES 3.0 context (EGL error " + why + ")");
  }
  // From here out owns the context, so the throw below destroys it on the way out.
  GlContext out;
  out.display_ = display;
  out.context_ = context;
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
    throw RenderUnavailable("the GL ES 3.0 context cannot be made current (EGL error " + egl_error() + ")");
  return out;
}

bool GlContext::valid() const { return context_ != EGL_NO_CONTEXT; }
bool GlContext::lost() const { return false; }
int GlContext::restorations() const { return 0; }

void GlContext::make_current() const {
  // Skips the switch when this context is already current on the calling thread; an empty object
  // does nothing.
  if (valid() && eglGetCurrentContext() != context_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
}

void GlContext::destroy() {
  if (context_ != EGL_NO_CONTEXT) {
    // EGL puts off destroying a context while it is current, so it is released first. This leaves
    // the thread with no current context, and another GlContext must call make_current before
    // drawing again.
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
  }
  // The display is shared by every context of the process; it stays initialised.
  display_ = EGL_NO_DISPLAY;
  context_ = EGL_NO_CONTEXT;
}

}  // namespace render::detail
