// A phone's browser takes the page's WebGL context away (the tab in the background, a GPU
// reset) and gives it back later: the renderer must draw again then, with every texture,
// buffer and program made anew. The browser loses and restores a context only between tasks,
// so this program goes through its steps on timers rather than inside one GoogleTest case; it
// prints each failed check and exits with status 1 when there was one.
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/render/frame_renderer.hpp"
#include "platform/render/picture.hpp"
#include "platform/render/renderer.hpp"

#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr int kW = 270, kH = 480;
int failures = 0;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what.c_str());
    ++failures;
  } else {
    std::printf("ok: %s\n", what.c_str());
  }
}

// clang-format off
EM_JS(int, lose_context, (), {
  var gl = document.querySelector('#canvas').getContext('webgl2');
  Module.tazoLose = gl && gl.getExtension('WEBGL_lose_context');
  if (!Module.tazoLose) return 0;
  Module.tazoLose.loseContext();
  return 1;
});
EM_JS(void, restore_context, (), { Module.tazoLose.restoreContext(); });
// clang-format on

struct Rgb {
  int r, g, b;
};

Rgb centre(const render::Bitmap& p, int x = kW / 2, int y = kH / 2) {
  if (p.empty()) return {-1, -1, -1};
  const auto* px = &p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3];
  return {px[0], px[1], px[2]};
}

bool near(Rgb a, Rgb b) {
  return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3;
}

std::string text(Rgb c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// A picture (texture upload) over the whole centre, and a label (the glyph atlas).
void Scene() {
  auto* canvas = engine::GameObject::create("Canvas");
  canvas->add_component<engine::RectTransform>()->size = {1080, 1920};
  auto* g = engine::GameObject::create("Picture", canvas);
  auto* r = g->add_component<engine::RectTransform>();
  r->size = {600, 600};
  auto* img = g->add_component<engine::Image>();
  std::vector<std::uint8_t> px(4 * 4 * 4);
  for (std::size_t i = 0; i < px.size(); i += 4)
    px[i] = 200, px[i + 1] = 40, px[i + 2] = 160, px[i + 3] = 255;
  auto t = std::make_shared<render::Texture>();
  t->load_image(render::EncodePng(px.data(), 4, 4, 4, 16));
  auto sprite = std::make_shared<engine::Sprite>();
  sprite->texture = t;
  img->sprite = sprite;
  auto* l = engine::GameObject::create("Label", canvas);
  l->add_component<engine::RectTransform>()->size = {900, 200};
  l->get_component<engine::RectTransform>()->set_anchored_position({0, -700});
  l->add_component<engine::Text>()->text = "Tazo";
}

long white_pixels(const render::Bitmap& p) {
  long n = 0;
  for (std::size_t i = 0; i + 2 < p.rgb.size(); i += 3)
    n += p.rgb[i] > 200 && p.rgb[i + 1] > 200 && p.rgb[i + 2] > 200;
  return n;
}

std::unique_ptr<engine::Engine> engine_;
std::unique_ptr<render::FrameRenderer> renderer;
Rgb before;
long text_before = 0;

void finish() {
  renderer.reset();
  engine_.reset();
  std::printf("%s\n", failures ? "context loss: FAILED" : "context loss: passed");
  std::exit(failures ? 1 : 0);
}

void after_restore(void*) {
  renderer->draw();
  const auto p = renderer->read_back();
  check(renderer->stats().draw_calls > 0, "the renderer draws again once the context is back");
  check(near(centre(p), before), "the picture shows again (" + text(centre(p)) + ")");
  check(white_pixels(p) == text_before, "the label shows again (" + std::to_string(white_pixels(p)) + " of " +
                                            std::to_string(text_before) + " pixels)");
  finish();
}

void while_lost(void*) {
  renderer->draw();  // the browser has told the page by now; nothing is drawn, nothing breaks
  check(renderer->stats().draw_calls == 0, "nothing is drawn while the context is lost");
  restore_context();
  emscripten_async_call(after_restore, nullptr, 200);
}

}  // namespace

int main() {
  engine::set_console_log(false);
  engine_ = std::make_unique<engine::Engine>();
  engine_->register_scene("T", Scene);
  engine_->start("T");
  render::RendererOptions o;
  o.width = kW;
  o.height = kH;
  o.picture_folders = {"/no-pictures"};
  renderer = render::FrameRenderer::OnCanvas(o);
  renderer->draw();
  const auto first = renderer->read_back();
  before = centre(first);
  text_before = white_pixels(first);
  check(near(before, {200, 40, 160}), "the picture is drawn (" + text(before) + ")");
  check(text_before > 50, "the label is drawn");
  if (!lose_context()) {
    check(false, "the browser offers WEBGL_lose_context");
    finish();
  }
  // The pending timer keeps the program alive past main(); finish() ends it.
  emscripten_async_call(while_lost, nullptr, 200);
  return 0;
}
