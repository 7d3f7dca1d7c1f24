// The browser's GL ES 3: a WebGL 2 context through emscripten's html5 calls.
#include "platform/render/detail/gl.hpp"
#include "platform/render/frame_renderer.hpp"

#include <emscripten/em_js.h>

namespace render::detail {

namespace {

// clang-format off
// A hidden canvas for a context of its own; 0 where there is no page (a worker, node).
EM_JS(int, tazo_render_add_canvas, (int number), {
  if (typeof document === 'undefined') return 0;
  var c = document.createElement('canvas');
  c.id = 'tazo-render-' + number;
  c.width = 1;
  c.height = 1;
  c.style.display = 'none';
  (document.body || document.documentElement).appendChild(c);
  return number;
});

// The browser keeps a WebGL context until it is collected and drops the oldest one past a
// handful (sixteen in Chromium): a hidden canvas's context is let go of at once, so that
// renderers made one after another never cost the page its own.
EM_JS(void, tazo_render_remove_canvas, (int number, int context), {
  if (context > 0 && typeof GL !== 'undefined' && GL.contexts[context] && GL.contexts[context].GLctx) {
    var lose = GL.contexts[context].GLctx.getExtension('WEBGL_lose_context');
    if (lose) lose.loseContext();
  }
  var c = document.getElementById('tazo-render-' + number);
  if (c) c.remove();
});
// clang-format on

const char* html5_error(EMSCRIPTEN_RESULT r) {
  switch (r) {
    case EMSCRIPTEN_RESULT_UNKNOWN_TARGET: return "no such canvas";
    case EMSCRIPTEN_RESULT_NOT_SUPPORTED: return "WebGL 2 is not supported";
    case EMSCRIPTEN_RESULT_FAILED_NOT_DEFERRED: return "not on the page's thread";
    default: return "WebGL 2 is not available";
  }
}

GlContext create(const std::string& selector, int own_canvas) {
  EmscriptenWebGLContextAttributes a;
  emscripten_webgl_init_context_attributes(&a);
  a.majorVersion = 2;
  a.minorVersion = 0;
  // As the offscreen framebuffer of the build machine: opaque, no multisampling, so that a
  // canvas shows the same pixels as the reference pictures.
  a.alpha = EM_FALSE;
  a.antialias = EM_FALSE;
  a.depth = EM_TRUE;
  a.stencil = EM_FALSE;
  a.premultipliedAlpha = EM_FALSE;
  a.preserveDrawingBuffer = EM_FALSE;
  a.failIfMajorPerformanceCaveat = EM_FALSE;
  a.enableExtensionsByDefault = EM_FALSE;
  const EMSCRIPTEN_WEBGL_CONTEXT_HANDLE h = emscripten_webgl_create_context(selector.c_str(), &a);
  if (h <= 0) {
    if (own_canvas) tazo_render_remove_canvas(own_canvas, 0);
    throw RenderUnavailable("no WebGL 2 context on " + selector + " (" +
                            html5_error(static_cast<EMSCRIPTEN_RESULT>(h)) + ")");
  }
  if (emscripten_webgl_make_context_current(h) != EMSCRIPTEN_RESULT_SUCCESS) {
    if (own_canvas) tazo_render_remove_canvas(own_canvas, h);
    emscripten_webgl_destroy_context(h);
    throw RenderUnavailable("the WebGL 2 context on " + selector + " cannot be made current");
  }
  return GlContext::Adopt(h, selector, own_canvas);
}

// Taken as consumed, so that the browser may give the context back.
EM_BOOL on_lost(int, const void*, void*) { return EM_TRUE; }
EM_BOOL on_restored(int, const void*, void* counter) {
  ++*static_cast<int*>(counter);
  return EM_TRUE;
}

}  // namespace

GlContext GlContext::Adopt(EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context, const std::string& selector,
                           int own_canvas) {
  GlContext c;
  c.context_ = context;
  c.selector_ = selector;
  c.own_canvas_ = own_canvas;
  c.restored_ = std::make_unique<int>(0);
  emscripten_set_webglcontextlost_callback(selector.c_str(), nullptr, EM_FALSE, on_lost);
  emscripten_set_webglcontextrestored_callback(selector.c_str(), c.restored_.get(), EM_FALSE, on_restored);
  return c;
}

GlContext& GlContext::operator=(GlContext&& o) noexcept {
  if (this != &o) {
    destroy();
    context_ = o.context_;
    selector_ = std::move(o.selector_);
    own_canvas_ = o.own_canvas_;
    restored_ = std::move(o.restored_);
    o.context_ = 0;
    o.own_canvas_ = 0;
  }
  return *this;
}

GlContext GlContext::CreateSurfaceless() {
  static int made = 0;
  const int number = tazo_render_add_canvas(++made);
  if (!number)
    throw RenderUnavailable("no WebGL 2 context: there is no page here (WebGL runs on the page's thread)");
  return create("#tazo-render-" + std::to_string(number), number);
}

GlContext GlContext::CreateOnCanvas(const std::string& selector) { return create(selector, 0); }

bool GlContext::valid() const { return context_ > 0; }

bool GlContext::lost() const { return valid() && emscripten_is_webgl_context_lost(context_); }

int GlContext::restorations() const { return restored_ ? *restored_ : 0; }

void GlContext::make_current() const {
  if (valid() && emscripten_webgl_get_current_context() != context_)
    emscripten_webgl_make_context_current(context_);
}

void GlContext::destroy() {
  if (valid()) {
    emscripten_set_webglcontextlost_callback(selector_.c_str(), nullptr, EM_FALSE, nullptr);
    emscripten_set_webglcontextrestored_callback(selector_.c_str(), nullptr, EM_FALSE, nullptr);
  }
  if (own_canvas_) tazo_render_remove_canvas(own_canvas_, context_);
  if (context_ > 0) {
    if (emscripten_webgl_get_current_context() == context_) emscripten_webgl_make_context_current(0);
    emscripten_webgl_destroy_context(context_);
  }
  context_ = 0;
  own_canvas_ = 0;
  selector_.clear();
  restored_.reset();
}

}  // namespace render::detail
