/*
 * Edits an indexed triangle mesh and keeps its arrays consistent with each other. Normals, texture
 * coordinates and colours are either empty or hold one entry per vertex, and stored indexes stay
 * below the vertex count. Setters check their input first and on a mismatch log an error and leave
 * the mesh as it was. Vertices therefore go in before attributes and triangles. No setter updates
 * the bounds, so recalculate_bounds() must follow a change of vertices.
 */
#include "platform/render/mesh.hpp"

#include "platform/engine/log.hpp"

#include <algorithm>
#include <limits>

namespace render {

namespace {
// Builds the new array by reading the old position of each new element. An empty attribute stays
// empty; without that check values[old] would read past its end.
template <class T>
std::vector<T> reorder(const std::vector<T>& values, const std::vector<std::uint32_t>& order) {
  if (values.empty()) return {};
  std::vector<T> out;
  out.reserve(order.size());
  for (std::uint32_t old : order) out.push_back(values[old]);
  return out;
}
}  // namespace

// Visits indexes in sub-mesh order. Only the list matching the current format is filled, so
// running both loops yields each index once.
template <class Fn>
void Mesh::for_each_index(Fn&& fn) const {
  for (const auto& s : sub_meshes_) {
    for (auto i : s.indices16) fn(std::uint32_t{i});
    for (auto i : s.indices32) fn(i);
  }
}

void Mesh::set_index_format(IndexFormat format) {
  if (format == format_) return;
  if (format == IndexFormat::UInt16 && vertices_.size() > kMaxVertices16) {
    engine::log_error("Mesh \"" + name_ + "\": " + std::to_string(vertices_.size()) +
                      " vertices need 32-bit indexes");
    return;
  }
  for (auto& s : sub_meshes_) {
    if (format == IndexFormat::UInt32) {
      s.indices32.assign(s.indices16.begin(), s.indices16.end());
      s.indices16 = {};
    } else {
      s.indices16.reserve(s.indices32.size());
      // The cast relies on indexes being below the vertex count, which was checked against the
      // 16-bit limit above.
      for (auto i : s.indices32) s.indices16.push_back(static_cast<std::uint16_t>(i));
      s.indices32 = {};
    }
  }
  format_ = format;
}

void Mesh::set_vertices(std::vector<engine::Vec3> vertices) {
  if (format_ == IndexFormat::UInt16 && vertices.size() > kMaxVertices16) {
    engine::log_error("Mesh \"" + name_ + "\": " + std::to_string(vertices.size()) +
                      " vertices need 32-bit indexes");
    return;
  }
  const std::size_t n = vertices.size();
  vertices_ = std::move(vertices);
  // Attributes survive only when the vertex count is unchanged; otherwise they no longer pair up
  // with vertices and must be set again.
  if (normals_.size() != n) normals_.clear();
  if (uv_.size() != n) uv_.clear();
  if (colors_.size() != n) colors_.clear();
  for (auto& s : sub_meshes_) {
    const bool fits = std::all_of(s.indices16.begin(), s.indices16.end(), [n](auto i) { return i < n; }) &&
                      std::all_of(s.indices32.begin(), s.indices32.end(), [n](auto i) { return i < n; });
    // One index out of range empties the whole sub-mesh: with 3 vertices left, the list 0 1 3 is
    // dropped. The slot stays, so later sub-meshes keep their numbers.
    if (!fits) s = {};
  }
}

namespace {
// An empty array is accepted and removes the attribute; 3 normals for 4 vertices are refused and
// the old ones stay.
template <class T>
bool set_attribute(std::vector<T>& field, std::vector<T>&& values, std::size_t vertex_count,
                   const std::string& mesh, const char* what) {
  if (!values.empty() && values.size() != vertex_count) {
    engine::log_error("Mesh \"" + mesh + "\": " + std::to_string(values.size()) + " " + what + " for " +
                      std::to_string(vertex_count) + " vertices");
    return false;
  }
  field = std::move(values);
  return true;
}
}  // namespace

void Mesh::set_normals(std::vector<engine::Vec3> normals) {
  set_attribute(normals_, std::move(normals), vertices_.size(), name_, "normals");
}
void Mesh::set_uv(std::vector<engine::Vec2> uv) {
  set_attribute(uv_, std::move(uv), vertices_.size(), name_, "texture coordinates");
}
void Mesh::set_colors(std::vector<engine::Color> colors) {
  set_attribute(colors_, std::move(colors), vertices_.size(), name_, "colours");
}

// Growing adds empty sub-meshes, shrinking discards the last ones with their indexes.
// set_triangles() does not add slots, so the count has to be raised first.
void Mesh::set_sub_mesh_count(std::size_t count) { sub_meshes_.resize(count); }

bool Mesh::set_triangles(std::vector<std::uint32_t> indices, std::size_t sub_mesh) {
  const auto refuse = [this](const std::string& why) {
    engine::log_error("Mesh \"" + name_ + "\": " + why);
    return false;
  };
  if (sub_mesh >= sub_meshes_.size()) {
    return refuse("no sub-mesh " + std::to_string(sub_mesh) + " (" + std::to_string(sub_meshes_.size()) +
                  " sub-meshes)");
  }
  if (indices.size() % 3 != 0) return refuse("a triangle list needs a multiple of three indexes");
  const std::size_t n = vertices_.size();
  std::uint32_t largest = 0;
  for (auto i : indices) largest = std::max(largest, i);
  // With 4 vertices the largest valid index is 3. An empty list passes even without vertices and
  // clears the sub-mesh.
  if (!indices.empty() && largest >= n) {
    return refuse("index " + std::to_string(largest) + " out of range (" + std::to_string(n) + " vertices)");
  }
  auto& s = sub_meshes_[sub_mesh];
  if (format_ == IndexFormat::UInt32) {
    s.indices32 = std::move(indices);
    s.indices16 = {};
  } else {
    s.indices16.assign(indices.begin(), indices.end());
    s.indices32 = {};
  }
  return true;
}

std::vector<std::uint32_t> Mesh::triangles(std::size_t sub_mesh) const {
  if (sub_mesh >= sub_meshes_.size()) return {};
  const auto& s = sub_meshes_[sub_mesh];
  if (format_ == IndexFormat::UInt32) return s.indices32;
  return {s.indices16.begin(), s.indices16.end()};
}

std::size_t Mesh::index_count(std::size_t sub_mesh) const {
  if (sub_mesh >= sub_meshes_.size()) return 0;
  const auto& s = sub_meshes_[sub_mesh];
  // One of the two lists is empty, so the sum is the length of the list in use.
  return s.indices16.size() + s.indices32.size();
}

void Mesh::recalculate_bounds() {
  if (vertices_.empty()) {
    bounds_ = {};
    return;
  }
  // Starting from the first vertex rather than zero keeps the origin out of the box when the mesh
  // lies away from it.
  engine::Vec3 lo = vertices_.front(), hi = lo;
  for (const auto& v : vertices_) {
    lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
    hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
  }
  bounds_.center = (lo + hi) * 0.5f;
  // Extents are half sizes: x from -1 to 3 gives centre 1 and extent 2.
  bounds_.extents = (hi - lo) * 0.5f;
}

// Renumbers vertices in the order the triangles first use them and drops those no triangle uses. A
// mesh without triangles thus loses all its vertices.
void Mesh::optimize() {
  // Every index below `next` has been seen: while each index is either a vertex seen before
  // or the next new one, the vertices are already in first-use order.
  std::uint32_t next = 0;
  bool in_order = true;
  for_each_index([&](std::uint32_t i) {
    if (i == next) {
      ++next;
    } else if (i > next) {
      in_order = false;
    }
  });
  // The count must match too, since unused vertices at the end would not disturb the order.
  if (in_order && next == vertices_.size()) return;

  constexpr auto kUnused = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> remap(vertices_.size(), kUnused);
  std::vector<std::uint32_t> order;  // old index of each new vertex
  // For 4 vertices and the triangle 2 0 1, order becomes 2 0 1, the indexes become 0 1 2 and
  // vertex 3 is dropped. The map is shared by all sub-meshes, so common vertices stay shared.
  for_each_index([&](std::uint32_t i) {
    if (remap[i] == kUnused) {
      remap[i] = static_cast<std::uint32_t>(order.size());
      order.push_back(i);
    }
  });
  for (auto& s : sub_meshes_) {
    for (auto& i : s.indices16) i = static_cast<std::uint16_t>(remap[i]);
    for (auto& i : s.indices32) i = remap[i];
  }
  // The vertices and all attributes must go through the same order, or they would no longer match
  // the rewritten indexes.
  vertices_ = reorder(vertices_, order);
  normals_ = reorder(normals_, order);
  uv_ = reorder(uv_, order);
  colors_ = reorder(colors_, order);
}

}  // namespace render
