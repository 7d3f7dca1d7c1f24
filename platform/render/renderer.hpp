#pragma once
// The components that draw a mesh: the holder of the mesh and the renderer with its materials.
#include "platform/engine/physics.hpp"
#include "platform/render/material.hpp"
#include "platform/render/mesh.hpp"

#include <memory>
#include <vector>

namespace render {

class MeshFilter : public engine::Component {
 public:
  std::shared_ptr<Mesh> mesh;  // may be none
};

// Draws its object's mesh: material i draws sub-mesh i; sub-meshes without a material are
// not drawn. Switched on and off through the component's enabled flag.
class MeshRenderer : public engine::Renderer {
 public:
  std::vector<std::shared_ptr<Material>> materials;

  // The first material, or none.
  Material* material() const { return materials.empty() ? nullptr : materials.front().get(); }
};

}  // namespace render
