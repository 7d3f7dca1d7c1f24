#pragma once
// The characters' 3D models: built from simple solids after their design, in metres with y
// up, feet on y = 0 and the face towards -z, and written as OBJ files with one MTL file and a
// palette texture, in the subset the app's model loader reads.
#include "tools/art/designs.hpp"

#include <string>
#include <vector>

namespace tazo::art {

// The standing figure and its two poses.
enum class Pose { Rest, Pose1, Pose2 };
const char* PoseSuffix(Pose pose);  // "", "_Pose1", "_Pose2"

struct Vertex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
};

struct Model {
  std::vector<Vertex> vertices;
  std::vector<unsigned> indices;  // triangles
};

// About 10 cm tall.
Model BuildCharacter(const Design& design, Pose pose);
// The palette the model's texture coordinates point into.
Canvas PaletteTexture(const Design& design);

// OBJ text of a model: "mtllib", one "usemtl" before every face, positions, texture
// coordinates and normals.
std::string ObjText(const Model& model, const std::string& name, const std::string& mtl_file,
                    const std::string& material);
std::string MtlText(const std::string& material, const std::string& texture_file);

}  // namespace tazo::art
