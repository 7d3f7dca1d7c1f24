/*
 * Loads textures from picture files and keeps them by name. A lookup tries the cache first, then
 * each folder in order, and stores the outcome either way, so a null entry records a failure and
 * missing() can tell it from a name never asked for. The mutex guards the cache only and is not
 * held while files are read.
 */
#include "platform/render/picture_library.hpp"

#include "platform/engine/log.hpp"

#include <cctype>
#include <filesystem>
#include <fstream>

namespace render {

namespace {
// Slashes are not in the accepted set, so a name cannot reach outside the folder it is joined to.
bool plain_name(const std::string& name) {
  if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
  // unsigned char matters here: isalnum is undefined for negative values, which a plain char can
  // hold for bytes above 127.
  for (unsigned char c : name) {
    const bool ok = std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ' ';
    if (!ok) return false;
  }
  return true;
}
}  // namespace

std::shared_ptr<Texture> ReadTextureFile(const std::string& path, std::size_t max_bytes, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = "no such file";
    return nullptr;
  }
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > max_bytes) {
    error = ec ? ec.message() : "file of " + std::to_string(size) + " bytes is too large";
    return nullptr;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    error = "cannot be read";
    return nullptr;
  }
  // The 1 by 1 size is only a start; load_image puts in the picture or reports why it could not.
  auto texture = std::make_shared<Texture>(1, 1);
  if (!texture->load_image(bytes, &error)) return nullptr;
  texture->name = std::filesystem::path(path).stem().string();
  return texture;
}

PictureLibrary::PictureLibrary(std::vector<std::string> folders) : folders_(std::move(folders)) {}

std::vector<std::string> PictureLibrary::AssetFolders(const std::string& packed_assets_folder) {
  // Without this, an empty root would give the relative folders "sprites" and "pictures" under the
  // working directory.
  if (packed_assets_folder.empty()) return {};
  const std::filesystem::path root(packed_assets_folder);
  return {(root / "sprites").string(), (root / "pictures").string()};
}

std::shared_ptr<const Texture> PictureLibrary::find(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(name); it != cache_.end()) return it->second;
  }
  std::shared_ptr<const Texture> found;
  std::string why = "not among the packed pictures";
  if (plain_name(name)) {
    for (const auto& folder : folders_) {
      for (const char* ext : {".png", ".jpg"}) {
        const std::string path = (std::filesystem::path(folder) / (name + ext)).string();
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) continue;
        std::string error;
        if (auto t = ReadTextureFile(path, kMaxFileBytes, error)) {
          // Replaces the file stem set by ReadTextureFile with the name that was asked for.
          t->name = name;
          found = std::move(t);
        } else {
          why = path + ": " + error;
        }
        // The first extension that exists settles this folder: an unreadable .png means its .jpg
        // is not tried, but the next folder still is.
        break;
      }
      if (found) break;
    }
  } else {
    why = "not a picture name";
  }
  if (!found) engine::log_warning("Picture \"" + name + "\" " + why + "; drawn as a placeholder");
  std::lock_guard lock(mutex_);
  // Another thread may have stored the same name while the lock was free. emplace keeps the
  // earlier entry, so both callers get the same texture.
  return cache_.emplace(name, found).first->second;
}

bool PictureLibrary::missing(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = cache_.find(name);
  return it != cache_.end() && !it->second;
}

}  // namespace render
