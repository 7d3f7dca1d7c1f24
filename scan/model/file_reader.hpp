#pragma once
// Reader of the OBJ/MTL subset that the model loader accepts.
//
// A file is read as lines; a line that is empty or begins with "#" is skipped, every other
// line is cut at every single space (empty tokens included) and its first token is the
// keyword. Numbers are read the same whatever the locale. The first violation of the subset
// throws a ModelError that names the file, the line and what was wrong. Input that is no text
// (a control character other than tab, line and page breaks, a NUL byte above all) and an OBJ
// file without a single line of the subset are refused too.
#include "platform/engine/math.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tazo {

// A model file that breaks the accepted subset. `line()` is 1-based, 0 when no single line
// is to blame (a missing file, a record built in code).
class ModelError : public std::runtime_error {
 public:
  ModelError(std::string file, std::size_t line, std::string reason);

  const std::string& file() const { return file_; }
  std::size_t line() const { return line_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string file_;
  std::size_t line_;
  std::string reason_;
};

class FileReader {
 public:
  // Files larger than these are refused before they are read. The record of an OBJ file
  // takes up to about five times its size; a material file is a few lines.
  static constexpr std::uint64_t kMaxObjectFileBytes = std::uint64_t{512} << 20;
  static constexpr std::uint64_t kMaxMaterialFileBytes = std::uint64_t{64} << 20;

  // Position, texture-coordinate and normal index of one face corner, 1-based; an empty or
  // absent part is 0.
  using Corner = std::array<std::int32_t, 3>;

  // The content of one OBJ file.
  struct ObjectFile {
    std::string o;
    std::string mtllib;
    std::vector<std::string> usemtl;
    std::vector<engine::Vec3> v;
    std::vector<engine::Vec3> vn;
    std::vector<engine::Vec2> vt;
    std::vector<std::vector<Corner>> f;  // one group per "usemtl", plus one for faces before it
    std::vector<engine::Vec3> vc;        // colours of "v" lines that carry one
  };

  // The content of one MTL file; newmtl[k] pairs with mapKd[k].
  struct MaterialFile {
    std::vector<std::string> newmtl;
    std::vector<std::string> mapKd;
  };

  // Read from a file; a missing or unreadable file is a ModelError too.
  static ObjectFile ReadObjectFile(const std::string& path);
  static MaterialFile ReadMaterialFile(const std::string& path);

  // Parse text that is already in memory; `source` names it in errors.
  static ObjectFile ParseObjectFile(std::string_view text, const std::string& source = "<text>");
  static MaterialFile ParseMaterialFile(std::string_view text, const std::string& source = "<text>");
};

namespace detail {
// How a large OBJ file is read: cut into ranges at line starts, each read on a thread of its
// own. The result is the same either way.
struct ReadOptions {
  std::uint64_t parallel_min_bytes = std::uint64_t{8} << 20;  // smaller files: one range
  std::uint64_t min_range_bytes = std::uint64_t{4} << 20;
  unsigned max_threads = 0;               // 0: the usable processors, at most 8
  bool ranges_on_calling_thread = false;  // cut into ranges but read them one after another
};
// The threads a large file is read with: max_threads, or else the processors this process may
// run on, at most 8.
unsigned reader_threads(const ReadOptions& options);
FileReader::ObjectFile read_object_file(const std::string& path, const ReadOptions& options);
FileReader::ObjectFile parse_object_text(std::string_view text, const std::string& source,
                                         const ReadOptions& options);
}  // namespace detail

}  // namespace tazo
