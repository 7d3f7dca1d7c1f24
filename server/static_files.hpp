#pragma once
// The files of a web page served beside the game-server endpoint, on the same origin: GET and
// HEAD of a path under one folder. A path is taken only in a plain form (letters, digits and
// "._-" in each segment, no segment starting with a dot), and its file must lie under the
// folder after links are followed, be a regular file and fit the size limit; anything else is
// "not found", so a request can never read outside the folder.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tazo::server {

struct StaticFile {
  std::string content_type;
  std::string body;
};

// The media type the page's files are served with, from the name's ending.
std::string_view ContentTypeFor(std::string_view name);

class StaticFiles {
 public:
  static constexpr std::size_t kMaxFileBytes = 64 * 1024 * 1024;

  // `root` must be an existing folder; throws std::runtime_error otherwise.
  explicit StaticFiles(const std::string& root);

  // The file for a request path ("/" is "/index.html"); none when there is no such file.
  std::optional<StaticFile> find(std::string_view path) const;

 private:
  std::string root_;  // canonical, without a trailing separator
};

}  // namespace tazo::server
