#pragma once
// Pictures found by name in the packed assets: "<folder>/<name>.png" (or .jpg) in the first
// folder that has it. Each name is read once; a name that is missing or unreadable is one
// warning line, and its picture is none from then on.
#include "platform/render/material.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace render {

class PictureLibrary {
 public:
  // Files larger than this are refused before they are read.
  static constexpr std::size_t kMaxFileBytes = 32u << 20;

  explicit PictureLibrary(std::vector<std::string> folders = {});

  // The folders the packed assets keep their pictures in: sprites/ and pictures/.
  static std::vector<std::string> AssetFolders(const std::string& packed_assets_folder);

  // None when no folder has a readable picture of that name. Names are plain file names
  // (letters, digits, "_", "-", ".", " "); anything else is never looked up.
  std::shared_ptr<const Texture> find(const std::string& name);
  // Whether a name has been asked for and found missing.
  bool missing(const std::string& name) const;

 private:
  std::vector<std::string> folders_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Texture>, std::less<>> cache_;
};

// Reads a PNG or JPEG file into a texture, refusing files larger than `max_bytes`; none and
// `error` set on failure.
std::shared_ptr<Texture> ReadTextureFile(const std::string& path, std::size_t max_bytes, std::string& error);

}  // namespace render
