#pragma once
// Meshes: vertex attributes in separate arrays (one element per vertex) and sub-meshes that
// are triangle lists into them.
#include "platform/engine/math.hpp"
#include "platform/engine/ui.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace render {

enum class IndexFormat { UInt16, UInt32 };

// An axis-aligned box.
struct Bounds {
  engine::Vec3 center;
  engine::Vec3 extents;  // half the size
  engine::Vec3 min() const { return center - extents; }
  engine::Vec3 max() const { return center + extents; }
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

class Mesh {
 public:
  // The most vertices that 16-bit indexes can address.
  static constexpr std::size_t kMaxVertices16 = 65536;

  explicit Mesh(std::string name = {}) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }

  IndexFormat index_format() const { return format_; }
  // 16-bit indexes with more vertices than they can address are refused (an error line).
  void set_index_format(IndexFormat format);

  std::size_t vertex_count() const { return vertices_.size(); }
  const std::vector<engine::Vec3>& vertices() const { return vertices_; }
  const std::vector<engine::Vec3>& normals() const { return normals_; }
  const std::vector<engine::Vec2>& uv() const { return uv_; }  // texture coordinates, channel 0
  const std::vector<engine::Color>& colors() const { return colors_; }

  // Setting the positions drops attributes and triangles that no longer fit them. Every other
  // attribute has one element per vertex or none; anything else is refused (an error line).
  void set_vertices(std::vector<engine::Vec3> vertices);
  void set_normals(std::vector<engine::Vec3> normals);
  void set_uv(std::vector<engine::Vec2> uv);
  void set_colors(std::vector<engine::Color> colors);

  std::size_t sub_mesh_count() const { return sub_meshes_.size(); }
  // New sub-meshes are empty; dropped ones lose their triangles.
  void set_sub_mesh_count(std::size_t count);
  // A triangle list: a multiple of three indexes, each below the vertex count. Refused (an
  // error line, nothing changes) otherwise, or when the sub-mesh does not exist.
  bool set_triangles(std::vector<std::uint32_t> indices, std::size_t sub_mesh);
  std::vector<std::uint32_t> triangles(std::size_t sub_mesh) const;
  std::size_t index_count(std::size_t sub_mesh) const;

  const Bounds& bounds() const { return bounds_; }
  // The box around every vertex position; empty meshes get a zero box at the origin.
  void recalculate_bounds();

  // Puts the vertices in the order in which the sub-meshes first use them and drops the ones
  // that no triangle uses, so that drawing reads vertex memory front to back. Triangles keep
  // their order. A mesh that is already in that order costs one pass over its indexes.
  void optimize();

 private:
  struct SubMesh {
    std::vector<std::uint16_t> indices16;
    std::vector<std::uint32_t> indices32;
  };
  template <class Fn>
  void for_each_index(Fn&& fn) const;

  std::string name_;
  IndexFormat format_ = IndexFormat::UInt16;
  std::vector<engine::Vec3> vertices_;
  std::vector<engine::Vec3> normals_;
  std::vector<engine::Vec2> uv_;
  std::vector<engine::Color> colors_;
  std::vector<SubMesh> sub_meshes_;
  Bounds bounds_;
};

}  // namespace render
