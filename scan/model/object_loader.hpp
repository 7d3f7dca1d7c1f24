#pragma once
// Builds a renderable model from an OBJ file, its MTL file and the textures that this names,
// and attaches it to its own scene object: a mesh holder with one sub-mesh per face group and
// a renderer with one material per "usemtl" entry.
#include "platform/engine/game_object.hpp"
#include "platform/render/material.hpp"
#include "platform/render/mesh.hpp"
#include "scan/model/file_reader.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tazo {

class ObjectLoader : public engine::Component {
 public:
  using Materials = std::vector<std::shared_ptr<render::Material>>;

  // The folder of the model's files; file names are appended to it as text, so it ends with
  // a path separator.
  std::string directoryPath;
  // False while a construction runs, and for good once one has stopped with an error.
  bool isLoaded = true;

  // Builds the model of `path` + `filename` now; ignored while isLoaded is false. A model
  // that breaks the accepted subset stops the construction with one error line in the log.
  void Load(std::string path, std::string filename);

  // All of its work happens in its first step; it then waits one frame and ends.
  engine::Task ConstructModel(std::string filename);

  // One vertex per face corner, a sub-mesh per group. Throws ModelError on an index that is
  // out of range or 0.
  static std::shared_ptr<render::Mesh> PopulateMesh(const FileReader::ObjectFile& obj);

  // One material per "usemtl" entry of `obj`, with the texture that the MTL file pairs with
  // its name. Throws ModelError for a name the MTL file does not declare or a texture that is
  // missing or unreadable.
  Materials DefineMaterial(const FileReader::ObjectFile& obj, const std::vector<std::string>& newmtl,
                           const std::vector<std::string>& mapKd);
  // The single fallback material.
  Materials DefineMaterial();
};

}  // namespace tazo
