/*
 * Keeps a process-wide table of shaders by name, holds texture pixels, and settles which queue a
 * material draws in. The table is filled with built-in names on first use, and one mutex guards
 * lookups, additions and listings. Entries are never removed, so a name keeps handing out the same
 * shared object. A material asks its shader for a queue only when it has none of its own.
 */
#include "platform/render/material.hpp"

#include "platform/engine/log.hpp"
#include "platform/render/picture.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace render {

namespace {
struct ShaderRegistry {
  std::mutex mutex;
  // The transparent comparator std::less<> lets find() look up a string_view without building a
  // string.
  std::map<std::string, std::shared_ptr<const Shader>, std::less<>> shaders;

  ShaderRegistry() {
    using namespace render_queue;
    for (auto [name, queue] : {std::pair{"Standard", kGeometry},
                               {"Standard (Specular setup)", kGeometry},
                               {"Unlit/Color", kGeometry},
                               {"Unlit/Texture", kGeometry},
                               {"Unlit/Transparent", kTransparent},
                               {"Mobile/Diffuse", kGeometry},
                               {"Particles/Standard Unlit", kTransparent},
                               {"Particles/Standard Surface", kTransparent},
                               {"Sprites/Default", kTransparent},
                               {"UI/Default", kTransparent}}) {
      shaders.emplace(name, std::make_shared<const Shader>(Shader{name, queue}));
    }
  }
};

ShaderRegistry& registry() {
  static ShaderRegistry r;
  return r;
}
}  // namespace

std::shared_ptr<const Shader> Shader::find(std::string_view name) {
  auto& r = registry();
  {
    // The lock ends with this block, so the warning below is logged without holding it.
    std::lock_guard lock(r.mutex);
    if (auto it = r.shaders.find(name); it != r.shaders.end()) return it->second;
  }
  engine::log_warning("Shader \"" + std::string(name) + "\" not found");
  return nullptr;
}

void Shader::register_shader(std::string name, int render_queue) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // The shader takes a copy of the name because the next line moves the original into the key;
  // emplace then leaves an existing entry alone.
  auto shader = std::make_shared<const Shader>(Shader{name, render_queue});
  r.shaders.emplace(std::move(name), std::move(shader));
}

std::vector<std::string> Shader::known_names() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> names;
  for (const auto& [name, shader] : r.shaders) names.push_back(name);
  return names;
}

// Sizes are clamped before the multiplication, so a negative side gives 0 and an empty buffer; 2 x
// 3 gives 24 bytes.
Texture::Texture(int width, int height)
    : width_(std::clamp(width, 0, kMaxSize)),
      height_(std::clamp(height, 0, kMaxSize)),
      pixels_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4, 0xff) {}

bool Texture::load_image(std::span<const std::uint8_t> bytes, std::string* error) {
  try {
    // Four channels are requested to match the RGBA layout; a PictureError leaves before any
    // member has changed.
    Picture p = DecodePicture(bytes, {.channels = 4});
    pixels_ = std::move(p.pixels);
    width_ = p.width;
    height_ = p.height;
    return true;
  } catch (const PictureError& e) {
    if (error) *error = e.what();
    return false;
  }
}

int Material::render_queue() const {
  if (render_queue_ >= 0) return render_queue_;
  return shader ? shader->render_queue : render_queue::kGeometry;
}

}  // namespace render
