#pragma once
// Shaders found by name, textures decoded from PNG or JPEG bytes, and materials.
#include "platform/engine/ui.hpp"
#include "platform/render/picture.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace render {

// Draw order: lower queues draw first.
namespace render_queue {
constexpr int kBackground = 1000;
constexpr int kGeometry = 2000;
constexpr int kAlphaTest = 2450;
constexpr int kTransparent = 3000;
constexpr int kOverlay = 4000;
}  // namespace render_queue

struct Shader {
  std::string name;
  int render_queue = render_queue::kGeometry;

  // The shader of a known name, the same object every time; none (and a warning line) for a
  // name nobody registered.
  static std::shared_ptr<const Shader> find(std::string_view name);
  // Adds a name to the known ones (content may bring its own shaders); an existing name keeps
  // its first registration.
  static void register_shader(std::string name, int render_queue);
  static std::vector<std::string> known_names();
};

// An RGBA image, 8 bits a channel, rows from the top.
struct Texture {
  // Images larger than this on either side are refused from their header, so a damaged
  // header cannot ask for gigabytes.
  static constexpr int kMaxSize = kMaxPictureSide;

  // A new texture of that size, opaque white.
  explicit Texture(int width = 1, int height = 1);

  std::string name;

  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }

  // Decodes PNG or JPEG bytes; the texture takes the image's size. On failure nothing changes
  // and `error` (when given) says why.
  bool load_image(std::span<const std::uint8_t> bytes, std::string* error = nullptr);

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint8_t> pixels_;
};

struct Material {
  explicit Material(std::shared_ptr<const Shader> shader_ = nullptr) : shader(std::move(shader_)) {}

  std::string name;
  std::shared_ptr<const Shader> shader;
  std::shared_ptr<const Texture> main_texture;  // may be none
  engine::Color color;                          // the main colour, white by default

  // The queue set on this material, else its shader's.
  int render_queue() const;
  // A value below 0 goes back to the shader's queue.
  void set_render_queue(int queue) { render_queue_ = queue < 0 ? -1 : queue; }

 private:
  int render_queue_ = -1;
};

}  // namespace render
