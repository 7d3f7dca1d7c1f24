#pragma once
// What the renderer tests build their scenes from: rectangles and plain images under a
// canvas, and renderers of the tests' picture size that find no pictures on disk.
#include "platform/engine/engine.hpp"
#include "platform/render/frame_renderer.hpp"

#include <string>

namespace scene_kit {

// A quarter of the phone's 1080 x 1920 screen, to keep the tests quick.
constexpr int kW = 270, kH = 480;

inline engine::GameObject* Rect(const std::string& name, engine::GameObject* parent, engine::Vec2 at,
                                engine::Vec2 size) {
  auto* g = engine::GameObject::create(name, parent);
  auto* r = g->add_component<engine::RectTransform>();
  r->size = size;
  r->set_anchored_position(at);
  return g;
}

inline engine::Image* Plain(const std::string& name, engine::GameObject* parent, engine::Vec2 at,
                            engine::Vec2 size, engine::Color c = {}) {
  auto* img = Rect(name, parent, at, size)->add_component<engine::Image>();
  img->color = c;
  return img;
}

// `o` at the tests' picture size, with a picture folder that holds nothing.
inline render::RendererOptions Options(render::RendererOptions o = {}) {
  o.width = kW;
  o.height = kH;
  o.picture_folders = {std::string(TAZO_SOURCE_DIR) + "/tests/platform/render/no-pictures"};
  return o;
}

}  // namespace scene_kit
