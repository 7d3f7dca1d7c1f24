/*
 * Opens an SDL window with a GL ES 3 context, runs a FrameRenderer on it, and turns SDL events
 * into app input. Opening builds the video subsystem, window, context and renderer in that order,
 * and Impl takes them down in reverse. Two sizes are kept apart: the app's screen size, fixed at
 * opening, in which input is reported, and the drawable size, which the renderer draws at. Polling
 * is what picks up a new drawable size, so it must run between frames for the picture to follow a
 * resize.
 */
#include "platform/render/window.hpp"

#include <SDL.h>

#include <algorithm>
#include <string>

namespace render {

struct Window::Impl {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  std::unique_ptr<FrameRenderer> renderer;
  int screen_w = 1080, screen_h = 1920;
  int w = 0, h = 0;  // drawable
  // Set from a left press until its release; motion and releases outside that span are not
  // reported.
  bool button = false;

  // Also runs on a half-built Impl when opening throws, hence the null tests.
  ~Impl() {
    renderer.reset();  // its GL objects go while the context is current
    if (context) SDL_GL_DeleteContext(context);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // SDL reports the mouse in window units from the top left, which may differ from drawable
  // pixels. In a 540x960 window for a 1080x1920 screen, (270, 240) becomes (540, 1440).
  engine::Vec2 to_screen(int x, int y) const {
    int ww = 0, wh = 0;
    SDL_GetWindowSize(window, &ww, &wh);
    ww = std::max(ww, 1), wh = std::max(wh, 1);
    return {static_cast<float>(x) * static_cast<float>(screen_w) / static_cast<float>(ww),
            static_cast<float>(wh - y) * static_cast<float>(screen_h) / static_cast<float>(wh)};
  }
};

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because the header only declares Impl, and deleting it needs the full type.
Window::~Window() = default;

std::unique_ptr<Window> Window::Open(const std::string& title, int screen_width, int screen_height) {
  // GL ES through EGL on X11 as on Wayland, the same driver path as the offscreen renderer.
  SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
  SDL_SetHint(SDL_HINT_OPENGL_ES_DRIVER, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    throw RenderUnavailable(std::string("no window: ") + SDL_GetError());
  // Without a display SDL falls back to drivers that show nothing: a window nobody can see or
  // close would never end.
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if (driver.empty() || driver == "offscreen" || driver == "dummy" || driver == "evdev") {
    // No Impl exists yet to undo the initialisation, so it is done by hand.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    throw RenderUnavailable("no window: no display to show it on (set DISPLAY or WAYLAND_DISPLAY)");
  }
  // From here on Impl's destructor ends the video subsystem, so the later throws need no cleanup
  // of their own.
  auto impl = std::make_unique<Impl>();
  impl->screen_w = std::max(screen_width, 1);
  impl->screen_h = std::max(screen_height, 1);
  SDL_Rect usable{0, 0, 540, 960};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, 540, 960};
  // The phone's aspect, scaled to fit nine tenths of the desktop.
  const double scale = std::min(0.9 * usable.w / impl->screen_w, 0.9 * usable.h / impl->screen_h);
  // With 1920x1080 usable and a 1080x1920 screen the height decides: the scale is 0.50625 and the
  // window about 546x972.
  const int ww = std::max(64, static_cast<int>(impl->screen_w * scale));
  const int wh = std::max(64, static_cast<int>(impl->screen_h * scale));
  // These attributes must be set before the window is created, since SDL picks its pixel format
  // from them.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  impl->window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ww, wh,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!impl->window) throw RenderUnavailable(std::string("no window: ") + SDL_GetError());
  impl->context = SDL_GL_CreateContext(impl->window);
  if (!impl->context) throw RenderUnavailable(std::string("no GL ES 3 context for the window: ") + SDL_GetError());
  SDL_GL_MakeCurrent(impl->window, impl->context);
  SDL_GL_SetSwapInterval(0);  // the player paces the frames itself
  // On high-density displays this can be larger than the window size asked for.
  SDL_GL_GetDrawableSize(impl->window, &impl->w, &impl->h);
  RendererOptions o;
  o.width = impl->w;
  o.height = impl->h;
  impl->renderer = FrameRenderer::ForCurrentContext(o);
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<Window>(new Window(std::move(impl)));
}

std::vector<WindowInput> Window::poll() {
  std::vector<WindowInput> out;
  SDL_Event e;
  Impl& im = *impl_;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT: out.push_back({WindowInput::Kind::Quit, {}, 0}); break;
      case SDL_WINDOWEVENT:
        // SDL also sends SDL_QUIT when the last window closes, so one close can give two Quit
        // entries.
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) out.push_back({WindowInput::Kind::Quit, {}, 0});
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          SDL_GL_GetDrawableSize(im.window, &im.w, &im.h);
          im.renderer->resize(im.w, im.h);
        }
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) {
          im.button = true;
          out.push_back({WindowInput::Kind::Down, im.to_screen(e.button.x, e.button.y), 0});
        }
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT && im.button) {
          im.button = false;
          out.push_back({WindowInput::Kind::Up, im.to_screen(e.button.x, e.button.y), 0});
        }
        break;
      case SDL_MOUSEMOTION:
        if (im.button) out.push_back({WindowInput::Kind::Move, im.to_screen(e.motion.x, e.motion.y), 0});
        break;
      case SDL_MOUSEWHEEL: {
        int x = 0, y = 0;
        // The position is the pointer's latest known one, which may be newer than this wheel
        // event.
        SDL_GetMouseState(&x, &y);
        out.push_back({WindowInput::Kind::Wheel, im.to_screen(x, y), static_cast<float>(e.wheel.y)});
        break;
      }
      case SDL_KEYDOWN:
        // Repeats are skipped, so holding the key down gives a single Back.
        if (!e.key.repeat && (e.key.keysym.sym == SDLK_ESCAPE || e.key.keysym.sym == SDLK_BACKSPACE ||
                              e.key.keysym.sym == SDLK_AC_BACK))
          out.push_back({WindowInput::Kind::Back, {}, 0});
        break;
      default: break;
    }
  }
  return out;
}

void Window::present() {
  SDL_GL_MakeCurrent(impl_->window, impl_->context);
  impl_->renderer->draw();
  SDL_GL_SwapWindow(impl_->window);
}

int Window::width() const { return impl_->w; }
int Window::height() const { return impl_->h; }

}  // namespace render
