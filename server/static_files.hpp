#pragma once
// The files of a web page served beside the game-server endpoint, on the same origin: GET and
// HEAD of a path under one folder. A path is taken only in a plain form (letters, digits and
// "._-" in each segment, no segment starting with a dot), and its file must lie under the
// folder after links are followed, be a regular file and fit the size limit; anything else is
// "not found", so a request can never read outside the folder.
//
// A file is opened, not read: the server sends it from disk a chunk at a time. A client that
// takes gzip gets the file's precompressed sibling "NAME.gz" when the page's build made one
// (and it is not older than the file), with the file's own media type.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tazo::server {

// A file open for reading; closed when it goes.
class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile();
  OpenFile(OpenFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // Fills `into` with up to `n` bytes; fewer only at the end of the file. -1 on an error.
  long read(char* into, std::size_t n);

 private:
  int fd_ = -1;
};

struct StaticFile {
  std::string content_type;  // of the file asked for, also when its gzip form is sent
  OpenFile file;             // what is sent: the file or its gzip form
  std::uint64_t size = 0;    // bytes of what is sent
  bool gzip = false;         // what is sent is the gzip form (Content-Encoding: gzip)
  bool has_gzip = false;     // the answer depends on Accept-Encoding (Vary)
  std::string etag;          // of what is sent, quoted
};

// The media type the page's files are served with, from the name's ending.
std::string_view ContentTypeFor(std::string_view name);

// Whether an Accept-Encoding value (all of the request's lines, joined by commas) takes gzip:
// "gzip" or "x-gzip" with a weight above 0, or "*" above 0 when gzip is not named.
bool AcceptsGzip(std::string_view accept_encoding);

// Whether an If-None-Match value names `etag` (weak comparison) or is "*".
bool EtagMatches(std::string_view if_none_match, std::string_view etag);

class StaticFiles {
 public:
  static constexpr std::size_t kMaxFileBytes = 64 * 1024 * 1024;

  // `root` must be an existing folder; throws std::runtime_error otherwise.
  explicit StaticFiles(const std::string& root);

  // The file for a request path ("/" is "/index.html"), opened; its gzip form when
  // `accepts_gzip` and there is one. None when there is no such file.
  std::optional<StaticFile> find(std::string_view path, bool accepts_gzip = false) const;

 private:
  // The canonical file under the root for `relative`, or empty.
  std::string inside(const std::string& relative) const;

  std::string root_;  // canonical, without a trailing separator
};

}  // namespace tazo::server
