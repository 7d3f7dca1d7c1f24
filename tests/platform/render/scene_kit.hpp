#pragma once
// What the renderer tests build their scenes from: rectangles and plain images under a
// canvas, meshes drawn with a shader, and renderers of the tests' picture size that find no
// pictures on disk.
#include "platform/engine/engine.hpp"
#include "platform/render/frame_renderer.hpp"
#include "platform/render/renderer.hpp"

#include <memory>
#include <string>
#include <utility>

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

// A square of 2 * `half` in its own x-y plane, facing -z.
inline std::shared_ptr<render::Mesh> Quad(float half) {
  auto m = std::make_shared<render::Mesh>("quad");
  m->set_vertices({{-half, -half, 0}, {half, -half, 0}, {half, half, 0}, {-half, half, 0}});
  m->set_sub_mesh_count(1);
  m->set_triangles({0, 1, 2, 0, 2, 3}, 0);
  return m;
}

// `mesh` drawn by `shader` in colour `c`, at the origin until the caller places it; `queue` -1
// is the shader's own render queue.
inline engine::GameObject* Drawn(const std::string& name, std::shared_ptr<render::Mesh> mesh,
                                 const char* shader, engine::Color c, int queue = -1) {
  auto* g = engine::GameObject::create(name);
  g->add_component<render::MeshFilter>()->mesh = std::move(mesh);
  auto m = std::make_shared<render::Material>(render::Shader::find(shader));
  m->color = c;
  m->set_render_queue(queue);
  g->add_component<render::MeshRenderer>()->materials = {m};
  return g;
}

// `o` at the tests' picture size, with a picture folder that holds nothing.
inline render::RendererOptions Options(render::RendererOptions o = {}) {
  o.width = kW;
  o.height = kH;
  o.picture_folders = {std::string(TAZO_SOURCE_DIR) + "/tests/platform/render/no-pictures"};
  return o;
}

}  // namespace scene_kit
