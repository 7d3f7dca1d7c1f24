#include "platform/render/material.hpp"

#include "platform/engine/log.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

// Only the decoders we accept, each function private to this file, so no other user of
// stb_image in the program can clash with these symbols.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS 8192
#if __has_include(<stb/stb_image.h>)
#include <stb/stb_image.h>
#else
#include <stb_image.h>
#endif

namespace render {

namespace {
struct ShaderRegistry {
  std::mutex mutex;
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
    std::lock_guard lock(r.mutex);
    if (auto it = r.shaders.find(name); it != r.shaders.end()) return it->second;
  }
  engine::log_warning("Shader \"" + std::string(name) + "\" not found");
  return nullptr;
}

void Shader::register_shader(std::string name, int render_queue) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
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

Texture::Texture(int width, int height)
    : width_(std::clamp(width, 0, kMaxSize)),
      height_(std::clamp(height, 0, kMaxSize)),
      pixels_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4, 0xff) {}

bool Texture::load_image(std::span<const std::uint8_t> bytes, std::string* error) {
  const auto fail = [error](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  if (bytes.empty()) return fail("no image data");
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return fail("image data too large");
  }
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int size = static_cast<int>(bytes.size());
  int w = 0, h = 0, channels = 0;
  // The header first: a size we refuse costs no decoding and no allocation.
  if (!stbi_info_from_memory(data, size, &w, &h, &channels)) {
    return fail("not a PNG or JPEG image");
  }
  if (w <= 0 || h <= 0 || w > kMaxSize || h > kMaxSize) {
    return fail("image of " + std::to_string(w) + " x " + std::to_string(h) + " pixels is too large");
  }
  stbi_uc* decoded = stbi_load_from_memory(data, size, &w, &h, &channels, 4);
  if (!decoded) return fail(std::string("cannot decode the image: ") + stbi_failure_reason());
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
  pixels_.assign(decoded, decoded + n);
  stbi_image_free(decoded);
  width_ = w;
  height_ = h;
  return true;
}

int Material::render_queue() const {
  if (render_queue_ >= 0) return render_queue_;
  return shader ? shader->render_queue : render_queue::kGeometry;
}

}  // namespace render
