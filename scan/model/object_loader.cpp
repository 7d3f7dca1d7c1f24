/*
 * Turns an OBJ file into a mesh and materials on the component's game object. Load starts
 * ConstructModel, which reads the OBJ file, lets PopulateMesh expand the faces, and lets
 * DefineMaterial pair each "usemtl" name with a texture from the MTL file, or uses the fallback
 * material if there is no such file. Errors thrown without a file name are completed in
 * ConstructModel, and find_line reads a file again to locate the line to blame. isLoaded gates
 * Load: it is cleared at the start and set again only after success.
 */
#include "scan/model/object_loader.hpp"

#include "platform/engine/log.hpp"
#include "platform/render/picture.hpp"
#include "platform/render/renderer.hpp"
#include "scan/model/line_blocks.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>

namespace tazo {

namespace {

// The line of a file on which a keyword stands for the nth time (0-based), counting only
// lines whose second token is `name` when that is given; 0 when there is none. Used on the
// error path only, to point at the line that caused a failure found after reading.
std::size_t find_line(const std::string& path, std::string_view keyword, const std::string* name,
                      std::size_t nth) {
  try {
    auto source = detail::ByteSource::open(path, FileReader::kMaxObjectFileBytes);
    std::size_t line = 0, found = 0;
    detail::for_each_block(source, [&](const char* p, const char* end) {
      // The callback returns no bool, so blocks keep coming after a hit; the test on `found` lets
      // them pass unread.
      while (p < end && !found) {
        ++line;
        // Never null, because each block ends with '\n'.
        const char* e = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        std::string_view text(p, static_cast<std::size_t>(e - p));
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        const auto space = text.find(' ');
        // A keyword without a space after it has no second token and is not counted.
        if (text.substr(0, space) == keyword && space != std::string_view::npos) {
          const auto rest = text.substr(space + 1);
          if (!name || rest.substr(0, rest.find(' ')) == *name) {
            // With `nth` 2, the first two matches count it down to 0 and the third sets `found`.
            if (nth == 0) found = line;
            else --nth;
          }
        }
        p = e + 1;
      }
    });
    return found;
  } catch (const ModelError&) {
    // A file that cannot be read again must not displace the error being reported, so the line is
    // just left unknown.
    return 0;
  }
}

bool is_file(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports a failed lookup as false instead of throwing.
  return std::filesystem::is_regular_file(path, ec);
}

std::shared_ptr<const render::Texture> load_texture(const std::string& path, const std::string& mtl_path,
                                                    std::size_t map_index) {
  // Always throws; the return type is never used. `map_index` is a position in mapKd and serves as
  // the number of "map_Kd" lines to pass over.
  const auto fail = [&](const std::string& why) -> std::shared_ptr<const render::Texture> {
    throw ModelError(mtl_path, find_line(mtl_path, "map_Kd", nullptr, map_index), why);
  };
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) fail("texture file \"" + path + "\" not found");
  std::vector<std::uint8_t> bytes;
  try {
    bytes = render::ReadPictureFile(path);
  } catch (const render::PictureError& e) {
    // A view into the exception's own text, valid until this handler ends; the message is copied
    // from it before that.
    std::string_view why = e.what();
    if (why.starts_with(path + ": ")) why.remove_prefix(path.size() + 2);  // named once is enough
    fail("texture file \"" + path + "\" cannot be read: " + std::string(why));
  }
  auto texture = std::make_shared<render::Texture>(1, 1);
  std::string error;
  if (!texture->load_image(bytes, &error)) fail("texture file \"" + path + "\": " + error);
  // The file name without folder and extension: "maps/wall.png" gives "wall".
  texture->name = std::filesystem::path(path).stem().string();
  return texture;
}

}  // namespace

void ObjectLoader::Load(std::string path, std::string filename) {
  // Returning before the assignment also keeps the folder from changing under a running
  // construction, which reads directoryPath at several points.
  if (!isLoaded) return;
  directoryPath = std::move(path);
  start_task(ConstructModel(std::move(filename)));
}

// The name is taken by value so that the coroutine keeps its own copy, whatever becomes of the
// caller's string.
engine::Task ObjectLoader::ConstructModel(std::string filename) {
  isLoaded = false;
  const std::string obj_path = directoryPath + filename;
  bool stopped = false;
  try {
    const auto obj = FileReader::ReadObjectFile(obj_path);
    // Components are added only once the OBJ file has been parsed, so a file that breaks the
    // subset leaves the object as it was.
    auto& go = game_object();
    auto* filter = go.add_component<render::MeshFilter>();
    auto* renderer = go.add_component<render::MeshRenderer>();
    try {
      filter->mesh = PopulateMesh(obj);
    } catch (const ModelError& e) {
      // PopulateMesh is static and knows no path, so its errors get the OBJ file's name here.
      throw ModelError(obj_path, e.line(), e.reason());
    }
    go.set_name(std::filesystem::path(filename).stem().string());
    const std::string mtl_path = directoryPath + obj.mtllib;
    // With an empty mtllib the path is just the folder, which is no regular file, so the fallback
    // material is used.
    if (is_file(mtl_path)) {
      const auto mtl = FileReader::ReadMaterialFile(mtl_path);
      try {
        renderer->materials = DefineMaterial(obj, mtl.newmtl, mtl.mapKd);
      } catch (const ModelError& e) {
        // An undeclared name is the OBJ file's fault: point at its "usemtl" line.
        if (e.file().empty()) {
          // Searches in the same order as DefineMaterial, and so arrives at the name that made it
          // throw.
          const auto missing = std::find_if(obj.usemtl.begin(), obj.usemtl.end(), [&](const auto& m) {
            return std::find(mtl.newmtl.begin(), mtl.newmtl.end(), m) == mtl.newmtl.end();
          });
          if (missing != obj.usemtl.end()) {
            throw ModelError(obj_path, find_line(obj_path, "usemtl", &*missing, 0), e.reason());
          }
        }
        // Errors that already name their file, such as one about a missing texture, pass on
        // unchanged.
        throw;
      }
    } else {
      renderer->materials = DefineMaterial();
    }
  } catch (const ModelError& e) {
    engine::log_error(std::string("Model not loaded: ") + e.what(), this);
    stopped = true;
  } catch (const std::exception& e) {
    // Out of memory on a huge file, say: the construction stops all the same.
    engine::log_error("Model not loaded: " + obj_path + ": " + e.what(), this);
    stopped = true;
  }
  if (stopped) co_return;
  // Set before the wait, so a new Load is accepted as soon as the work is done and not a frame
  // later.
  isLoaded = true;
  co_await engine::next_frame();
}

std::shared_ptr<render::Mesh> ObjectLoader::PopulateMesh(const FileReader::ObjectFile& obj) {
  const auto fail = [](const std::string& why) { throw ModelError("", 0, why); };
  std::size_t total = 0;
  for (const auto& group : obj.f) {
    // Each group must consist of whole triangles, since its corners become a triangle list as they
    // stand.
    if (group.size() % 3 != 0) fail("a face group of " + std::to_string(group.size()) + " corners");
    total += group.size();
  }
  // Vertex numbers are 32-bit, and the running counter below would wrap beyond this.
  if (total > std::numeric_limits<std::uint32_t>::max()) fail("too many face corners");

  // Every corner is a vertex of its own, even where two corners have the same indexes.
  const bool has_normals = !obj.vn.empty(), has_uv = !obj.vt.empty(), has_colors = !obj.vc.empty();
  std::vector<engine::Vec3> positions, normals;
  std::vector<engine::Vec2> uv;
  std::vector<engine::Color> colors;
  detail::reserve_large(positions, total);
  detail::reserve_large(normals, total);
  detail::reserve_large(uv, total);
  detail::reserve_large(colors, total);
  // Attributes that the file lacks are filled up front and the loop appends only the others, so
  // all four arrays end up with `total` entries.
  if (!has_normals) normals.resize(total);
  if (!has_uv) uv.resize(total);
  if (!has_colors) colors.assign(total, engine::Color{0, 0, 0, 0});

  const auto nv = obj.v.size(), nvn = obj.vn.size(), nvt = obj.vt.size(), nvc = obj.vc.size();
  // Counts corners across all groups from 0; used in error messages only.
  std::size_t k = 0;
  const auto out_of_range = [&](const char* what, std::int32_t i) {
    fail(std::string(what) + " index " + std::to_string(i) + " of corner " + std::to_string(k) +
         " out of range");
  };
  for (const auto& group : obj.f) {
    for (const auto& c : group) {
      const auto p = c[0], t = c[1], n = c[2];
      // Indexes are 1-based and 0 marks an absent part. Refusing everything below 1 keeps `p - 1`
      // from wrapping to a huge subscript.
      if (p < 1 || static_cast<std::size_t>(p) > nv) out_of_range("position", p);
      positions.push_back(obj.v[static_cast<std::size_t>(p - 1)]);
      if (has_normals) {
        // Once the file has any normals, every corner must name one.
        if (n < 1 || static_cast<std::size_t>(n) > nvn) out_of_range("normal", n);
        normals.push_back(obj.vn[static_cast<std::size_t>(n - 1)]);
      }
      if (has_uv) {
        // Unlike a normal, a texture coordinate may be absent even when the file has some; the
        // corner then gets a default value.
        if (t >= 1) {
          if (static_cast<std::size_t>(t) > nvt) out_of_range("texture-coordinate", t);
          uv.push_back(obj.vt[static_cast<std::size_t>(t - 1)]);
        } else {
          uv.push_back({});
        }
      }
      if (has_colors) {
        // Colours have no index of their own. The position index selects them, so it must fit
        // within `vc` as well.
        if (static_cast<std::size_t>(p) > nvc) out_of_range("colour", p);
        const auto& vc = obj.vc[static_cast<std::size_t>(p - 1)];
        colors.push_back({vc.x, vc.y, vc.z, 1});
      }
      ++k;
    }
  }

  auto mesh = std::make_shared<render::Mesh>("default");
  mesh->set_index_format(total >= render::Mesh::kMaxVertices16 ? render::IndexFormat::UInt32
                                                               : render::IndexFormat::UInt16);
  mesh->set_vertices(std::move(positions));
  mesh->set_normals(std::move(normals));
  mesh->set_uv(std::move(uv));
  mesh->set_colors(std::move(colors));
  mesh->set_sub_mesh_count(obj.f.size());
  // Runs on across groups, in the order in which the vertices were appended: groups of 3 and 6
  // corners get the indices 0 to 2 and 3 to 8.
  std::uint32_t start = 0;
  for (std::size_t g = 0; g < obj.f.size(); ++g) {
    std::vector<std::uint32_t> indices;
    detail::reserve_large(indices, obj.f[g].size());
    for (std::size_t i = 0; i < obj.f[g].size(); ++i) indices.push_back(start++);
    mesh->set_triangles(std::move(indices), g);
  }
  mesh->recalculate_bounds();
  mesh->optimize();
  return mesh;
}

ObjectLoader::Materials ObjectLoader::DefineMaterial(const FileReader::ObjectFile& obj,
                                                     const std::vector<std::string>& newmtl,
                                                     const std::vector<std::string>& mapKd) {
  const std::string mtl_path = directoryPath + obj.mtllib;
  const auto shader = render::Shader::find("Standard (Specular setup)");
  // Entries that resolve to the same declaration share one texture but get separate materials:
  // "usemtl" names a, b, a load two textures and make three materials.
  std::map<std::size_t, std::shared_ptr<const render::Texture>> textures;  // by position j
  Materials materials;
  materials.reserve(obj.usemtl.size());
  for (const auto& m : obj.usemtl) {
    // A name declared twice resolves to its first declaration.
    const auto it = std::find(newmtl.begin(), newmtl.end(), m);
    if (it == newmtl.end()) {
      // The OBJ file's fault; the caller knows its name and points at the "usemtl" line.
      throw ModelError("", 0, "material \"" + m + "\" is not declared in \"" + obj.mtllib + "\"");
    }
    const auto j = static_cast<std::size_t>(it - newmtl.begin());
    // The lists pair up by position, and mapKd may be the shorter one.
    if (j >= mapKd.size()) {
      throw ModelError(mtl_path, find_line(mtl_path, "newmtl", &m, 0),
                       "material \"" + m + "\" has no \"map_Kd\" line to pair with");
    }
    // The first use of a position inserts a null pointer, which the next line takes as the sign to
    // load.
    auto& texture = textures[j];
    if (!texture) texture = load_texture(directoryPath + mapKd[j], mtl_path, j);
    auto material = std::make_shared<render::Material>(shader);
    material->name = newmtl[j];
    material->main_texture = texture;
    materials.push_back(std::move(material));
  }
  return materials;
}

ObjectLoader::Materials ObjectLoader::DefineMaterial() {
  return {std::make_shared<render::Material>(render::Shader::find("Particles/Standard Unlit"))};
}

}  // namespace tazo
