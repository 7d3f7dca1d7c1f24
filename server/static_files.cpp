#include "server/static_files.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tazo::server {

namespace fs = std::filesystem;

namespace {

bool PlainSegment(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.size() > 255) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool EndsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

}  // namespace

std::string_view ContentTypeFor(std::string_view name) {
  struct Type {
    std::string_view ending, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".json", "application/json"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".ico", "image/x-icon"},
  };
  for (const auto& t : kTypes)
    if (EndsWith(name, t.ending)) return t.type;
  return "application/octet-stream";
}

StaticFiles::StaticFiles(const std::string& root) {
  std::error_code ec;
  fs::path canonical = fs::canonical(root, ec);
  if (ec || !fs::is_directory(canonical, ec)) throw std::runtime_error("web root " + root + ": not a folder");
  root_ = canonical.string();
}

std::optional<StaticFile> StaticFiles::find(std::string_view path) const {
  if (path.empty() || path.front() != '/' || path.size() > 1024) return std::nullopt;
  std::string relative = path == "/" ? std::string("index.html") : std::string(path.substr(1));
  std::string_view rest = relative;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    if (!PlainSegment(rest.substr(0, slash))) return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
    if (rest.empty()) return std::nullopt;  // a trailing slash names no file
  }
  // Links inside the folder may point anywhere: where the file really is decides.
  std::error_code ec;
  const fs::path file = fs::canonical(fs::path(root_) / relative, ec);
  if (ec) return std::nullopt;
  const std::string real = file.string();
  if (real.size() <= root_.size() || real.compare(0, root_.size(), root_) != 0 || real[root_.size()] != '/')
    return std::nullopt;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  const auto size = fs::file_size(file, ec);
  if (ec || size > kMaxFileBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  StaticFile out;
  out.body.resize(static_cast<std::size_t>(size));
  if (!in.read(out.body.data(), static_cast<std::streamsize>(out.body.size()))) return std::nullopt;
  out.content_type = std::string(ContentTypeFor(relative));
  return out;
}

}  // namespace tazo::server
