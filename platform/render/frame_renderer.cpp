/*
 * Draws one frame of the engine's scene with GL ES 3: the camera picture, then meshes with depth,
 * then the UI in batches of quads. A factory fills an Impl by running setup() and then
 * make_framebuffer(); after that draw() checks the context, clears, drops GPU copies of dead
 * objects and runs the 3D and UI passes in that order. Textures, meshes, thumbnails and glyphs are
 * uploaded on first use and cached by address or key. The two passes share GL state, so each sets
 * what it depends on, and read_back() fetches the finished pixels.
 */
#include "platform/render/frame_renderer.hpp"

#include "platform/ar/camera.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/physics.hpp"
#include "platform/render/font.hpp"
#include "platform/render/detail/gl.hpp"
#include "platform/render/picture_library.hpp"
#include "platform/render/renderer.hpp"
#include "platform/render/ui_layout.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

namespace render {

namespace {

// Used when the options name no font file.
constexpr const char* kDefaultFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
// Widths and heights of the drawing surface are clamped to 1..8192 before storage is requested.
constexpr int kMaxSide = 8192;
// Side in pixels of the one-channel texture that holds the glyph bitmaps.
constexpr int kAtlasSize = 1024;

// ---- shaders: GLSL ES 3.00, which WebGL 2 runs as it is ----

constexpr const char* kUiVertex = R"(#version 300 es
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
layout(location = 3) in float a_gray;
uniform vec2 u_to_ndc;
out vec2 v_uv;
out vec4 v_color;
out float v_gray;
void main() {
  v_uv = a_uv;
  v_color = a_color;
  v_gray = a_gray;
  gl_Position = vec4(a_pos * u_to_ndc - 1.0, 0.0, 1.0);
}
)";

// Two programs without branches: llvmpipe draws plain textured quads far faster than a shader
// that chooses at run time. The gray look is a vertex's blend towards its luminance, so that
// gray and coloured pictures draw in one batch.
constexpr const char* kUiPictureFragment = R"(#version 300 es
precision mediump float;
in vec2 v_uv;
in vec4 v_color;
in float v_gray;
uniform sampler2D u_tex;
out vec4 o_color;
void main() {
  vec4 c = texture(u_tex, v_uv) * v_color;
  o_color = vec4(mix(c.rgb, vec3(dot(c.rgb, vec3(0.299, 0.587, 0.114))), v_gray), c.a);
}
)";

// The glyph atlas has one channel, so coverage arrives in red and scales the vertex alpha, while
// the colour comes from the vertex alone.
constexpr const char* kUiGlyphFragment = R"(#version 300 es
precision mediump float;
in vec2 v_uv;
in vec4 v_color;
in float v_gray;
uniform sampler2D u_tex;
out vec4 o_color;
void main() { o_color = vec4(v_color.rgb, v_color.a * texture(u_tex, v_uv).r); }
)";

// Texture rows are uploaded top row first, while mesh coordinates count v upwards, hence the flip
// of v. World position and normal are passed on for the lighting, which is worked out per pixel.
constexpr const char* kMeshVertex = R"(#version 300 es
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec4 a_color;
uniform mat4 u_mvp;
uniform mat4 u_model;
out vec3 v_world;
out vec3 v_normal;
out vec2 v_uv;
out vec4 v_color;
void main() {
  v_world = (u_model * vec4(a_pos, 1.0)).xyz;
  v_normal = mat3(u_model) * a_normal;
  v_uv = vec2(a_uv.x, 1.0 - a_uv.y);
  v_color = a_color;
  gl_Position = u_mvp * vec4(a_pos, 1.0);
}
)";

// A vertex colour with zero alpha counts as absent, which is what gpu_mesh() writes for meshes
// without colours. Normals are turned towards the eye, so both sides of a surface are lit. The
// light factor runs from 0.38 facing away to 1.10 facing the light, and the framebuffer clamps
// what exceeds 1.
constexpr const char* kMeshFragment = R"(#version 300 es
precision highp float;
in vec3 v_world;
in vec3 v_normal;
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D u_tex;
uniform vec4 u_color;
uniform vec3 u_to_light;
uniform vec3 u_eye;
uniform bool u_lit;
out vec4 o_color;
void main() {
  vec4 c = texture(u_tex, v_uv) * u_color;
  if (v_color.a > 0.0) c.rgb *= v_color.rgb;
  if (u_lit) {
    vec3 n = v_normal;
    // Models without normals are lit by their faces.
    if (dot(n, n) < 1e-8) n = cross(dFdx(v_world), dFdy(v_world));
    n = normalize(n);
    if (dot(n, u_eye - v_world) < 0.0) n = -n;
    float diffuse = max(dot(n, u_to_light), 0.0);
    c.rgb *= 0.38 + 0.72 * diffuse;
  }
  o_color = c;
}
)";

// Returns a shader the caller owns. On failure the log is read before the shader is deleted,
// because the log goes with it, and is carried in the exception.
GLuint compile(GLenum type, const char* source) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &source, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    glDeleteShader(s);
    throw RenderUnavailable(std::string("a shader did not compile: ") + log);
  }
  return s;
}

GLuint link(const char* vs, const char* fs) {
  GLuint v = compile(GL_VERTEX_SHADER, vs), f = compile(GL_FRAGMENT_SHADER, fs);
  GLuint p = glCreateProgram();
  glAttachShader(p, v);
  glAttachShader(p, f);
  glLinkProgram(p);
  // An attached shader is only marked for deletion here; GL keeps it until the program is deleted,
  // so the program's id is the one name left to look after.
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetProgramInfoLog(p, sizeof log, nullptr, log);
    glDeleteProgram(p);
    throw RenderUnavailable(std::string("a shader program did not link: ") + log);
  }
  return p;
}

// Matches a substring without regard to the case of `name`; `word` itself must be lower case.
// "UI/Grayscale" contains "gray".
bool contains_word(const std::string& name, const char* word) {
  std::string lower = name;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(word) != std::string::npos;
}

enum class MeshLook { Lit, Unlit, DepthOnly };

// Chooses the look from the shader's name. Occlusion is tested first, so a name with both "unlit"
// and "occlusion" writes depth only. A missing material or shader gives an empty name, which falls
// through to Lit.
MeshLook look_of(const Material* m) {
  const std::string name = m && m->shader ? m->shader->name : std::string();
  if (name == "AR/Occlusion" || contains_word(name, "occlusion")) return MeshLook::DepthOnly;
  if (name.rfind("Unlit", 0) == 0 || contains_word(name, "unlit") || name.rfind("UI/", 0) == 0 ||
      name.rfind("Sprites/", 0) == 0)
    return MeshLook::Unlit;
  return MeshLook::Lit;
}

// Nine tightly packed floats, 36 bytes. The attribute offsets in setup() count on this order:
// position at 0, texture coordinates at 8, colour at 16 and gray at 32 bytes.
struct UiVertex {
  float x, y, u, v, r, g, b, a, gray;
};

// Small copies of pictures drawn small (a deck of medallions), side by side in one texture so
// that they draw in one batch, and sampled near their own size.
constexpr int kThumbSize = 128, kThumbAtlas = 2048, kThumbsPerRow = kThumbAtlas / kThumbSize;
// 2048 / 128 is 16 cells a row, so 256 cells in the square atlas.
constexpr int kThumbCells = kThumbsPerRow * kThumbsPerRow;

// The cache is keyed by address, and an address can be used again after its texture dies. The weak
// pointer tells the two apart without keeping the texture alive.
struct GpuTexture {
  std::weak_ptr<const Texture> source;
  GLuint id = 0;
  bool opaque = false;  // every pixel at full alpha
};

struct UiProgram {
  GLuint id = 0;
  GLint to_ndc = -1, tex = -1;
};
// kLooks is both the number of programs and, in `current_look`, the mark that no UI program is
// known to be in use.
enum UiLook { kPicture, kGlyph, kLooks };

// A picture's place in the thumbnail atlas. `opaque` describes the reduced copy, and lets
// draw_ui() turn blending off for it.
struct Thumb {
  std::weak_ptr<const Texture> source;
  int cell = 0;
  bool opaque = false;
};

// One vertex buffer serves the whole mesh, with an index buffer and an index count for each
// sub-mesh, as sub-meshes may have different materials. `wide` selects 32-bit indices over 16-bit
// ones.
struct GpuMesh {
  std::weak_ptr<Mesh> source;
  GLuint vao = 0, vbo = 0;
  std::vector<GLuint> ibo;
  std::vector<std::size_t> counts;
  std::size_t vertices = 0;
  bool wide = false;
};

// Texture coordinates of a glyph in the atlas, next to the font's own record for its size, bearing
// and advance. A glyph without pixels, such as a space, leaves the coordinates at zero.
struct AtlasGlyph {
  float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
  const Glyph* glyph = nullptr;
};

// Where a text's glyph quads go: local pixel positions (x right, y down from the top-left
// corner of the rectangle) to the screen through the rectangle's corners.
struct TextFrame {
  engine::Vec2 top_left, right, down;  // right and down are unit steps of one local pixel
};

}  // namespace

// Holds the GL objects, the caches and the batch. The GL names mean something only in the context
// they were made in, so work on them starts by making that context current when the renderer has
// its own.
struct FrameRenderer::Impl {
  RendererOptions options;
  // The context, when the renderer made its own.
  detail::GlContext context;
  // True for the offscreen renderer alone; the others draw into framebuffer 0, which they neither
  // create nor delete.
  bool own_framebuffer = false;
  GLuint fbo = 0, color_rb = 0, depth_rb = 0;
  int width = 0, height = 0;

  UiProgram ui[kLooks];
  GLuint mesh_program = 0;
  GLint mesh_mvp = -1, mesh_model = -1, mesh_tex = -1, mesh_color = -1, mesh_light = -1, mesh_eye = -1,
        mesh_lit = -1;
  GLuint ui_vao = 0, ui_vbo = 0;
  // One-pixel textures. White lets plain images and untextured meshes use the same shaders as
  // textured ones, since multiplying by it changes nothing; magenta marks a picture that is
  // missing.
  GLuint white = 0, magenta = 0;
  GLuint camera_tex = 0;
  // What camera_tex holds; kept, so that a new picture never comes at the same address.
  std::shared_ptr<const ar::CameraImage> camera_image;
  std::vector<std::uint8_t> camera_rgba;
  int camera_w = 0, camera_h = 0;

  // These maps use raw addresses as keys, so a hit counts only when the entry's weak pointer still
  // locks to the same object.
  std::unordered_map<const Texture*, GpuTexture> textures;
  std::unordered_map<const Texture*, Thumb> thumbs;
  // Cells of the thumbnail atlas not in use, taken from the back.
  std::vector<int> free_cells;
  GLuint thumb_atlas = 0;
  // What a picture that cannot be found shows: no pixels, so the magenta placeholder.
  std::shared_ptr<const Texture> missing_picture = std::make_shared<const Texture>(0, 0);
  std::unordered_map<const Mesh*, GpuMesh> meshes;

  std::unique_ptr<PictureLibrary> pictures;
  std::vector<std::string> picture_folders;
  std::unique_ptr<Font> font;
  // Remembers a failed load, so the file is not tried and the warning not logged again for each
  // text in each frame.
  bool font_failed = false;
  GLuint atlas = 0;
  // Glyphs are packed in rows from left to right: the next free position, and the height of the
  // tallest glyph in the current row.
  int atlas_x = 0, atlas_y = 0, atlas_row = 0;
  std::unordered_map<std::uint64_t, AtlasGlyph> atlas_glyphs;

  // The batch being gathered: quads that share a texture and a state draw in one call.
  std::vector<UiVertex> batch;
  GLuint batch_tex = 0;
  UiLook batch_look = kPicture;
  bool batch_blend = true;
  // Left, bottom, width and height in framebuffer pixels, as glScissor takes them.
  std::array<int, 4> batch_scissor{};
  UiLook current_look = kLooks;  // the program in use
  int current_blend = -1;        // whether blending is on; -1: not known
  FrameStats stats;

  ~Impl() { release(); }

  // Whether GL can be drawn with now: not while the browser has taken the context away; when
  // it has given it back, everything made on the GPU is made again first.
  int restorations_seen = 0;
  bool usable() {
    if (context.lost()) return false;
    if (context.restorations() != restorations_seen) {
      restorations_seen = context.restorations();
      rebuild();
    }
    return true;
  }

  // The GL names of a lost context name nothing: they are forgotten, not deleted.
  void rebuild() {
    context.make_current();
    textures.clear();
    thumbs.clear();
    // setup() pushes the full set of cells again; without this each cell would be listed twice and
    // could go to two pictures.
    free_cells.clear();
    meshes.clear();
    atlas_glyphs.clear();
    atlas_x = atlas_y = atlas_row = 0;
    camera_image.reset();
    // A zero size makes the next camera picture allocate storage, which the new camera texture
    // does not have yet.
    camera_w = camera_h = 0;
    white = magenta = camera_tex = atlas = thumb_atlas = 0;
    ui_vao = ui_vbo = 0;
    for (auto& p : ui) p = {};
    mesh_program = 0;
    // A zero fbo makes make_framebuffer() generate new names instead of using those of the old
    // context.
    fbo = color_rb = depth_rb = 0;
    batch.clear();
    current_look = kLooks;
    current_blend = -1;
    // The caches must be empty and the names zero by now, since setup() fills them anew. The font
    // and the picture library live in ordinary memory and are kept.
    setup();
    make_framebuffer(width, height);
  }

  void release() {
    // Nothing was ever made, for example when creating the context threw, so there is no GL to
    // call.
    if (!context.valid() && !own_framebuffer && !ui[kPicture].id) return;
    if (context.valid()) context.make_current();
    for (auto& [k, t] : textures) glDeleteTextures(1, &t.id);
    for (auto& [k, m] : meshes) free_mesh(m);
    textures.clear();
    meshes.clear();
    camera_image.reset();
    // Names still at zero, such as a thumbnail atlas that was never needed, are ignored by
    // glDeleteTextures.
    GLuint tex[] = {white, magenta, camera_tex, atlas, thumb_atlas};
    glDeleteTextures(5, tex);
    glDeleteBuffers(1, &ui_vbo);
    glDeleteVertexArrays(1, &ui_vao);
    for (auto& p : ui) glDeleteProgram(p.id);
    glDeleteProgram(mesh_program);
    if (own_framebuffer) {
      glDeleteFramebuffers(1, &fbo);
      glDeleteRenderbuffers(1, &color_rb);
      glDeleteRenderbuffers(1, &depth_rb);
    }
    // With this id at zero and `own_framebuffer` false, two of the three conditions for the early
    // return above are met again.
    ui[kPicture].id = 0;
    own_framebuffer = false;
    context.destroy();
  }

  // Frees the GL objects only; the caller removes or replaces the map entry that holds these
  // names.
  static void free_mesh(GpuMesh& m) {
    glDeleteVertexArrays(1, &m.vao);
    glDeleteBuffers(1, &m.vbo);
    if (!m.ibo.empty()) glDeleteBuffers(static_cast<GLsizei>(m.ibo.size()), m.ibo.data());
  }

  // Creates what does not depend on the frame's size. A context must be current and the cell list
  // empty; a shader that fails to build throws out of here.
  void setup() {
    // Pushed from the highest down, so that cell 0 is the first one taken from the back.
    for (int c = kThumbCells - 1; c >= 0; --c) free_cells.push_back(c);
    const char* fragments[kLooks] = {kUiPictureFragment, kUiGlyphFragment};
    for (int i = 0; i < kLooks; ++i) {
      ui[i].id = link(kUiVertex, fragments[i]);
      ui[i].to_ndc = glGetUniformLocation(ui[i].id, "u_to_ndc");
      ui[i].tex = glGetUniformLocation(ui[i].id, "u_tex");
    }
    mesh_program = link(kMeshVertex, kMeshFragment);
    mesh_mvp = glGetUniformLocation(mesh_program, "u_mvp");
    mesh_model = glGetUniformLocation(mesh_program, "u_model");
    mesh_tex = glGetUniformLocation(mesh_program, "u_tex");
    mesh_color = glGetUniformLocation(mesh_program, "u_color");
    mesh_light = glGetUniformLocation(mesh_program, "u_to_light");
    mesh_eye = glGetUniformLocation(mesh_program, "u_eye");
    mesh_lit = glGetUniformLocation(mesh_program, "u_lit");

    glGenVertexArrays(1, &ui_vao);
    glGenBuffers(1, &ui_vbo);
    // The vertex array records the four attributes and the buffer they read from, so a draw needs
    // only to bind it. The GL_ARRAY_BUFFER binding itself is not recorded, which is why the passes
    // bind `ui_vbo` again before uploading vertices.
    glBindVertexArray(ui_vao);
    glBindBuffer(GL_ARRAY_BUFFER, ui_vbo);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(UiVertex), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(UiVertex), reinterpret_cast<void*>(2 * sizeof(float)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(UiVertex), reinterpret_cast<void*>(4 * sizeof(float)));
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, 1, GL_FLOAT, GL_FALSE, sizeof(UiVertex), reinterpret_cast<void*>(8 * sizeof(float)));
    glBindVertexArray(0);

    const std::uint8_t w[4] = {255, 255, 255, 255}, m[4] = {255, 0, 255, 255};
    white = make_texture(1, 1, w, false);
    magenta = make_texture(1, 1, m, false);

    glGenTextures(1, &atlas);
    glBindTexture(GL_TEXTURE_2D, atlas);
    // Zeros make the gaps between glyphs empty, so linear filtering at a glyph's edge blends with
    // no coverage instead of undefined texels.
    std::vector<std::uint8_t> zero(static_cast<std::size_t>(kAtlasSize) * kAtlasSize, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, kAtlasSize, kAtlasSize, 0, GL_RED, GL_UNSIGNED_BYTE, zero.data());
    set_filter(false);
    // Only the name is made here; draw_camera_picture() allocates storage once it knows the
    // picture's size.
    glGenTextures(1, &camera_tex);
  }

  static void set_filter(bool mipmaps) {
    // One mipmap level a sample, not two: on llvmpipe a deck of small pictures draws a third
    // faster, and UI pictures are not seen at a slant where the blend of levels would show.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmaps ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }

  // Uploads tightly packed RGBA rows and leaves the new texture bound. The caller owns the id.
  // Without mipmaps the filter must not ask for them, or the texture would be incomplete, so the
  // same flag decides both.
  static GLuint make_texture(int w, int h, const std::uint8_t* rgba, bool mipmaps) {
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    if (mipmaps) glGenerateMipmap(GL_TEXTURE_2D);
    set_filter(mipmaps);
    return id;
  }

  // Sets the frame's size, and for the offscreen renderer the storage behind it. It runs again on
  // each resize: the names are generated once, while the storage is allocated anew at the clamped
  // size. Throws when the surface cannot have that size.
  void make_framebuffer(int w, int h) {
    width = std::clamp(w, 1, kMaxSide);
    height = std::clamp(h, 1, kMaxSide);
#ifdef __EMSCRIPTEN__
    // A canvas of the page: its drawing buffer is the picture.
    if (!own_framebuffer && context.valid() &&
        emscripten_set_canvas_element_size(context.canvas().c_str(), width, height) != EMSCRIPTEN_RESULT_SUCCESS)
      throw RenderUnavailable("the canvas " + context.canvas() + " cannot be sized to " + std::to_string(width) +
                              " x " + std::to_string(height));
#endif
    // Framebuffer 0 belongs to the canvas or to the caller's context, so there is no storage to
    // allocate.
    if (!own_framebuffer) return;
    if (!fbo) {
      glGenFramebuffers(1, &fbo);
      glGenRenderbuffers(1, &color_rb);
      glGenRenderbuffers(1, &depth_rb);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, color_rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, depth_rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_rb);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_rb);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
      throw RenderUnavailable("the offscreen framebuffer of " + std::to_string(width) + " x " +
                              std::to_string(height) + " is not complete");
  }

  // ---- pictures ----

  PictureLibrary& library() {
    // Folders given in the options win over the engine's asset folder. The list is worked out on
    // each call and compared, so that a different engine or package folder replaces the library,
    // while an unchanged list keeps it.
    auto* e = engine::Engine::current_or_null();
    std::vector<std::string> folders =
        !options.picture_folders.empty()
            ? options.picture_folders
            : PictureLibrary::AssetFolders(e ? e->packed_assets_folder() : std::string());
    if (!pictures || folders != picture_folders) {
      pictures = std::make_unique<PictureLibrary>(folders);
      picture_folders = std::move(folders);
    }
    return *pictures;
  }

  // Returns the GPU copy of a picture, uploading it on first use, or magenta for a null or empty
  // one. The id stays owned by the cache. `opaque`, when asked for, tells whether blending can be
  // skipped. An upload changes the bound texture, so callers bind what they draw with afterwards.
  GLuint texture_of(const std::shared_ptr<const Texture>& t, bool* opaque = nullptr) {
    if (opaque) *opaque = true;  // the placeholder is opaque too
    if (!t || t->width() <= 0 || t->height() <= 0) return magenta;
    auto it = textures.find(t.get());
    if (it != textures.end()) {
      if (it->second.source.lock() == t) {
        if (opaque) *opaque = it->second.opaque;
        return it->second.id;
      }
      glDeleteTextures(1, &it->second.id);  // an address used again by a new texture
      textures.erase(it);
    }
    GpuTexture g{t, make_texture(t->width(), t->height(), t->pixels().data(), true), true};
    const auto& px = t->pixels();
    // Looks at each fourth byte, the alpha, and stops at the first below 255. The answer is
    // stored, so the scan happens once per upload.
    for (std::size_t i = 3; i < px.size() && g.opaque; i += 4) g.opaque = px[i] == 255;
    textures.emplace(t.get(), g);
    if (opaque) *opaque = g.opaque;
    return g.id;
  }

  // The picture an image shows: none for a plain one, a texture with no pixels for a missing one.
  std::shared_ptr<const Texture> sprite_picture(const engine::Image& image) {
    if (!image.sprite) return nullptr;
    // A texture set on the sprite wins; otherwise its name is looked up. A name that is not found
    // yields the empty picture, which thumbnail() turns down for its size and texture_of() shows
    // as magenta.
    if (image.sprite->texture) return image.sprite->texture;
    auto found = library().find(image.sprite->name);
    return found ? found : missing_picture;
  }

  // Deletes the GPU copies whose source object no longer exists. draw() runs it before the passes,
  // so no gathered batch or mesh list refers to these names. Thumbnails are left alone here, as
  // thumbnail() reclaims their cells when it runs out.
  void forget_dead() {
    for (auto it = textures.begin(); it != textures.end();) {
      if (it->second.source.expired()) {
        glDeleteTextures(1, &it->second.id);
        it = textures.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = meshes.begin(); it != meshes.end();) {
      if (it->second.source.expired()) {
        free_mesh(it->second);
        it = meshes.erase(it);
      } else {
        ++it;
      }
    }
  }

  // ---- UI ----

  void use_program(UiLook look) {
    // Uniforms belong to a program and the frame's size may have changed, so they are set again on
    // each switch. With a width of 1080, x = 540 becomes 540 * 2 / 1080 - 1 = 0, the middle.
    if (look == current_look) return;
    const UiProgram& p = ui[look];
    glUseProgram(p.id);
    glUniform2f(p.to_ndc, 2.0f / static_cast<float>(width), 2.0f / static_cast<float>(height));
    glUniform1i(p.tex, 0);
    current_look = look;
  }

  // Colour is weighted by source alpha, but alpha is added with weight one, so an opaque frame
  // stays opaque: 0.5 drawn over 1 gives 0.5 + 1 * 0.5 = 1. The current setting is remembered to
  // avoid repeated GL calls.
  void set_blend(bool on) {
    if (static_cast<int>(on) == current_blend) return;
    if (on) {
      glEnable(GL_BLEND);
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
      glDisable(GL_BLEND);  // an opaque picture: nothing to read back from the framebuffer
    }
    current_blend = on;
  }

  // Draws the gathered quads with the state that use() recorded, not with what happens to be
  // bound. The UI vertex array and buffer must be bound already. The recorded state outlives the
  // call, so more quads may follow under it.
  void flush() {
    if (batch.empty()) return;
    glScissor(batch_scissor[0], batch_scissor[1], batch_scissor[2], batch_scissor[3]);
    glBindTexture(GL_TEXTURE_2D, batch_tex);
    use_program(batch_look);
    set_blend(batch_blend);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(batch.size() * sizeof(UiVertex)), batch.data(),
                 GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(batch.size()));
    ++stats.draw_calls;
    batch.clear();
  }

  // Names the state for the quads that follow, so it must come before quad(). A change of any part
  // draws the gathered quads first, while the old values are still in place; the same state again
  // costs nothing and the batch goes on growing.
  void use(GLuint tex, UiLook look, bool blend, const std::array<int, 4>& scissor) {
    if (!batch.empty() &&
        (tex != batch_tex || look != batch_look || blend != batch_blend || scissor != batch_scissor))
      flush();
    batch_tex = tex;
    batch_look = look;
    batch_blend = blend;
    batch_scissor = scissor;
  }

  // A quad through four corners (bottom-left, bottom-right, top-right, top-left) with the
  // texture's (u0, v0) at the top-left.
  void quad(const std::array<engine::Vec2, 4>& c, float u0, float v0, float u1, float v1, const engine::Color& k,
            float gray = 0) {
    // The lower corners take v1 because texture rows run downwards while screen y runs upwards.
    const UiVertex bl{c[0].x, c[0].y, u0, v1, k.r, k.g, k.b, k.a, gray},
        br{c[1].x, c[1].y, u1, v1, k.r, k.g, k.b, k.a, gray}, tr{c[2].x, c[2].y, u1, v0, k.r, k.g, k.b, k.a, gray},
        tl{c[3].x, c[3].y, u0, v0, k.r, k.g, k.b, k.a, gray};
    // Two triangles that share the diagonal from bottom-left to top-right. Quads are appended in
    // call order, which keeps later ones on top within a batch.
    batch.insert(batch.end(), {bl, br, tr, bl, tr, tl});
  }

  // The cell of a picture among the thumbnails, made on first use; false when the picture is
  // not worth one or the atlas is full.
  bool thumbnail(const std::shared_ptr<const Texture>& t, float drawn, int& cell, bool& opaque) {
    // Worth a cell only when it is drawn at 128 pixels or less and has a side above 128. Larger
    // drawings would look blurred, and smaller pictures gain nothing from a reduced copy. On false
    // the caller falls back to texture_of().
    if (!t || drawn > kThumbSize || std::max(t->width(), t->height()) <= kThumbSize) return false;
    if (auto it = thumbs.find(t.get()); it != thumbs.end()) {
      if (it->second.source.lock() == t) {
        cell = it->second.cell;
        opaque = it->second.opaque;
        return true;
      }
      // The address now belongs to another texture: the old entry's cell goes back to the list and
      // the new picture is handled like any first use.
      free_cells.push_back(it->second.cell);
      thumbs.erase(it);
    }
    // Dead pictures are looked for only when cells run out, which keeps the usual path short. If
    // 256 live pictures hold them, the rest draw from their own textures.
    if (free_cells.empty()) {
      for (auto it = thumbs.begin(); it != thumbs.end();) {
        if (it->second.source.expired()) {
          free_cells.push_back(it->second.cell);
          it = thumbs.erase(it);
        } else {
          ++it;
        }
      }
      if (free_cells.empty()) return false;
    }
    if (!thumb_atlas) {
      glGenTextures(1, &thumb_atlas);
      glBindTexture(GL_TEXTURE_2D, thumb_atlas);
      // No data is given, so the contents are undefined at first; a cell is filled below before
      // its number reaches a caller.
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kThumbAtlas, kThumbAtlas, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      set_filter(false);
    }
    cell = free_cells.back();
    free_cells.pop_back();
    // Box filter: each thumbnail pixel averages the picture's pixels whose centres fall in it.
    std::vector<std::uint8_t> small(static_cast<std::size_t>(kThumbSize) * kThumbSize * 4);
    const auto& px = t->pixels();
    const int w = t->width(), h = t->height();
    opaque = true;
    for (int y = 0; y < kThumbSize; ++y) {
      // The picture's rows for this output row. With h = 512, y = 3 covers rows 12 to 15. With h =
      // 64 several outputs share a row: y = 3 gives y0 = 1 and (3 + 1) * 64 / 128 = 2, and the
      // max() keeps at least one row where both ends round to the same value, so `n` is never
      // zero.
      const int y0 = y * h / kThumbSize, y1 = std::max(y0 + 1, (y + 1) * h / kThumbSize);
      for (int x = 0; x < kThumbSize; ++x) {
        const int x0 = x * w / kThumbSize, x1 = std::max(x0 + 1, (x + 1) * w / kThumbSize);
        unsigned sum[4] = {0, 0, 0, 0};
        for (int yy = y0; yy < y1; ++yy)
          for (int xx = x0; xx < x1; ++xx)
            for (int k = 0; k < 4; ++k) sum[k] += px[(static_cast<std::size_t>(yy) * w + xx) * 4 + k];
        const unsigned n = static_cast<unsigned>((y1 - y0) * (x1 - x0));
        for (int k = 0; k < 4; ++k)
          small[(static_cast<std::size_t>(y) * kThumbSize + x) * 4 + k] = static_cast<std::uint8_t>(sum[k] / n);
        // The division rounds down, so an average of 255 means that each pixel averaged had full
        // alpha. One lower value makes the thumbnail need blending.
        opaque = opaque && small[(static_cast<std::size_t>(y) * kThumbSize + x) * 4 + 3] == 255;
      }
    }
    glBindTexture(GL_TEXTURE_2D, thumb_atlas);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Cell 17 is column 17 % 16 = 1 and row 17 / 16 = 1, so it starts at pixel (128, 128).
    glTexSubImage2D(GL_TEXTURE_2D, 0, (cell % kThumbsPerRow) * kThumbSize, (cell / kThumbsPerRow) * kThumbSize,
                    kThumbSize, kThumbSize, GL_RGBA, GL_UNSIGNED_BYTE, small.data());
    glBindTexture(GL_TEXTURE_2D, batch_tex);
    thumbs[t.get()] = {t, cell, opaque};
    return true;
  }

  const AtlasGlyph& atlas_glyph(char32_t cp, int px) {
    // The same packing as in the font's cache: `px` must stay below 1024, which the clamp in
    // draw_text() ensures.
    const std::uint64_t key = (static_cast<std::uint64_t>(cp) << 10) | static_cast<std::uint64_t>(px);
    if (auto it = atlas_glyphs.find(key); it != atlas_glyphs.end() && it->second.glyph) return it->second;
    const Glyph& g = font->glyph(cp, px);
    // One pixel is kept free to the right of and below each glyph so that filtering does not pick
    // up a neighbour. At atlas_x = 1000 a glyph 30 wide needs 1031 pixels, so it starts a new row
    // below the tallest glyph of this one.
    if (atlas_x + g.width + 1 > kAtlasSize) {
      atlas_x = 0;
      atlas_y += atlas_row + 1;
      atlas_row = 0;
    }
    if (atlas_y + g.height + 1 > kAtlasSize || g.width + 1 > kAtlasSize) {
      // Full: start again; what is batched still refers to the old glyphs, so draw it first.
      flush();
      atlas_glyphs.clear();
      atlas_x = atlas_y = atlas_row = 0;
    }
    AtlasGlyph a;
    a.glyph = &font->glyph(cp, px);  // the font's cache may have been cleared meanwhile
    const Glyph& gg = *a.glyph;
    // Blank glyphs take no room, and one too large for the atlas is not uploaded. Both are still
    // cached, so their advance remains available.
    if (gg.width > 0 && gg.height > 0 && gg.width < kAtlasSize && gg.height < kAtlasSize) {
      glBindTexture(GL_TEXTURE_2D, atlas);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glTexSubImage2D(GL_TEXTURE_2D, 0, atlas_x, atlas_y, gg.width, gg.height, GL_RED, GL_UNSIGNED_BYTE,
                      gg.alpha.data());
      glBindTexture(GL_TEXTURE_2D, batch_tex);
      a.u0 = static_cast<float>(atlas_x) / kAtlasSize;
      a.v0 = static_cast<float>(atlas_y) / kAtlasSize;
      a.u1 = static_cast<float>(atlas_x + gg.width) / kAtlasSize;
      a.v1 = static_cast<float>(atlas_y + gg.height) / kAtlasSize;
      atlas_x += gg.width + 1;
      atlas_row = std::max(atlas_row, gg.height);
    }
    // The reference points into the map and ends when a later call starts the atlas again, so it
    // is to be used before the next glyph is asked for.
    return atlas_glyphs[key] = a;
  }

  // Loads the font when a text first needs it. After one failure the answer stays false for the
  // life of this renderer, and draw_text() shows a placeholder.
  bool ensure_font() {
    if (font) return true;
    if (font_failed) return false;
    std::string error;
    font = Font::Open(options.font_file.empty() ? kDefaultFont : options.font_file, error);
    if (!font) {
      font_failed = true;
      engine::log_warning("UI font not loaded (" + error + "); texts are drawn as placeholders");
    }
    return font != nullptr;
  }

  // Words wrapped into lines no wider than `max_width` at `size`.
  std::vector<std::u32string> wrap(const std::u32string& text, float size, float max_width) {
    std::vector<std::u32string> lines;
    std::size_t start = 0;
    // `<=` lets an empty text give one empty line and a trailing newline an empty last one: "ab\n"
    // becomes "ab" and "".
    while (start <= text.size()) {
      std::size_t end = text.find(U'\n', start);
      if (end == std::u32string::npos) end = text.size();
      std::u32string paragraph = text.substr(start, end - start), line;
      std::size_t i = 0;
      while (i < paragraph.size()) {
        std::size_t j = paragraph.find(U' ', i);
        if (j == std::u32string::npos) j = paragraph.size();
        std::u32string word = paragraph.substr(i, j - i);
        std::u32string candidate = line.empty() ? word : line + U' ' + word;
        // A line breaks only when it already has a word, so a single word wider than the limit
        // stays whole on its own line. draw_text() relies on this to notice that the size must
        // shrink.
        if (!line.empty() && font->measure(candidate, size) > max_width) {
          lines.push_back(line);
          line = word;
        } else {
          line = candidate;
        }
        i = j + 1;
      }
      lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }

  void draw_text(const UiElement& e, const engine::Text& text, float alpha, const std::array<int, 4>& scissor,
                 const std::array<engine::Vec2, 4>& c) {
    // Corners run bottom-left, bottom-right, top-right, top-left. Taking lengths along the two
    // edges gives the rectangle's size in pixels even when it is rotated.
    const engine::Vec2 right = c[2] - c[3], down = c[0] - c[3];
    const float w = right.length(), h = down.length();
    if (w < 1 || h < 1) return;
    // Without a font the rectangle is filled with magenta, so the text's place remains visible.
    if (!ensure_font()) {
      use(magenta, kPicture, alpha < 1, scissor);
      quad(c, 0, 0, 1, 1, {1, 1, 1, alpha});
      return;
    }
    const std::u32string u = DecodeUtf8(text.text);
    // Layout units to pixels along the rectangle, for a size given in layout units.
    const float rect_w = e.object->get_component<engine::RectTransform>()->size.x;
    const float to_px = rect_w > 0 ? w / rect_w : 1;
    // A rectangle 200 units wide drawn 300 pixels wide has a scale of 1.5, so font size 24 becomes
    // 36 pixels. Without a given size the search starts at 60% of the height, capped at 64 units.
    float size = text.font_size > 0 ? text.font_size * to_px : std::min(h * 0.6f, 64 * to_px);
    std::vector<std::u32string> lines = wrap(u, size, w * 0.96f);
    if (text.font_size <= 0) {
      // The largest size at which the wrapped text fits the rectangle.
      while (size > 6 && (font->line_height(size) * static_cast<float>(lines.size()) > h * 1.05f ||
                          std::any_of(lines.begin(), lines.end(),
                                      [&](const std::u32string& l) { return font->measure(l, size) > w * 0.98f; }))) {
        // Each round takes 8% off and wraps again, since smaller words may fit on fewer lines.
        // Lines of several words are already held to 96% of the width, so the 98% test catches
        // single words that are too long. At 6 pixels or less the search ends, fitting or not.
        size *= 0.92f;
        lines = wrap(u, size, w * 0.96f);
      }
    }
    // Glyph bitmaps exist at whole sizes only, so the final size is rounded, and line height and
    // centring are worked out from the rounded value.
    const int px = std::clamp(static_cast<int>(std::lround(size)), 1, Font::kMaxPixelSize);
    const float line_h = font->line_height(static_cast<float>(px));
    const float block = line_h * static_cast<float>(lines.size());
    // Dividing the edges by their lengths gives steps of one pixel, so glyphs follow a rotated
    // rectangle.
    const TextFrame frame{c[3], right * (1 / w), down * (1 / h)};
    const auto at = [&](float x, float y) { return frame.top_left + frame.right * x + frame.down * y; };
    const engine::Color k{text.color.r, text.color.g, text.color.b, alpha};
    const engine::Color shadow{0, 0, 0, alpha * 0.55f};
    // The shadow's offset grows with the text: 2 pixels at size 36, and not less than 1.
    const float drop = std::max(1.0f, static_cast<float>(px) / 18);
    use(atlas, kGlyph, true, scissor);
    // The first pass draws the shadow of the whole text and the second the text itself; letter by
    // letter, a shadow would darken the letter before it.
    for (int pass = 0; pass < 2; ++pass) {
      // Capitals sit in the middle of each line.
      float y = (h - block) / 2 + line_h / 2 + 0.36f * static_cast<float>(px);
      // `y` is the baseline, counted downwards from the rectangle's top. For h = 100, one line of
      // 40 and px = 30 it is 30 + 20 + 10.8 = 60.8.
      for (const auto& line : lines) {
        float x = (w - font->measure(line, static_cast<float>(px))) / 2;
        for (char32_t cp : line) {
          const AtlasGlyph& g = atlas_glyph(cp, px);
          // atlas_glyph() may have drawn the batch and started the atlas again, so the state is
          // stated once more before the quad. When nothing changed this has no effect on the
          // batch.
          use(atlas, kGlyph, true, scissor);
          const Glyph& gl = *g.glyph;
          if (gl.width > 0) {
            const float off = pass == 0 ? drop : 0;
            // Quads start at whole local pixels to keep the bitmaps sharp, while `x` itself keeps
            // its fraction so that rounding errors do not add up along the line. `top` counts
            // upwards from the baseline, hence the minus.
            const float gx = std::round(x) + static_cast<float>(gl.left) + off, gy = std::round(y) - static_cast<float>(gl.top) + off;
            quad({at(gx, gy + static_cast<float>(gl.height)), at(gx + static_cast<float>(gl.width), gy + static_cast<float>(gl.height)),
                  at(gx + static_cast<float>(gl.width), gy), at(gx, gy)},
                 g.u0, g.v0, g.u1, g.v1, pass == 0 ? shadow : k);
          }
          // Blank glyphs draw nothing but still move the pen, which is how spaces come about.
          x += gl.advance;
        }
        y += line_h;
      }
    }
  }

  // Walks the laid-out elements in their order, so later ones cover earlier ones. Each gives an
  // image quad, then its text, to the batch, which is drawn whenever the state changes and once
  // more at the end.
  void draw_ui() {
    const UiLayout layout = LayoutUi();
    if (layout.elements.empty()) return;
    // The layout has its own screen size; these factors take its coordinates to framebuffer
    // pixels.
    const float sx = static_cast<float>(width) / layout.screen_width, sy = static_cast<float>(height) / layout.screen_height;
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glEnable(GL_SCISSOR_TEST);
    // The 3D pass has changed the program and the blending behind these records, so both are
    // marked unknown and set again at the first batch.
    current_look = kLooks;
    current_blend = -1;
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(ui_vao);
    glBindBuffer(GL_ARRAY_BUFFER, ui_vbo);
    batch.clear();
    for (const UiElement& e : layout.elements) {
      if (!e.visible() || (!e.image && !e.text)) continue;
      ++stats.ui_elements;
      const ScreenRect clip = e.clip;
      // Edges are rounded outwards so that a partly covered pixel is kept: 10.4 to 20.2 becomes 10
      // to 21, a width of 11.
      const int x0 = static_cast<int>(std::floor(clip.left * sx)), y0 = static_cast<int>(std::floor(clip.bottom * sy));
      const int x1 = static_cast<int>(std::ceil(clip.right * sx)), y1 = static_cast<int>(std::ceil(clip.top * sy));
      // An inverted clip gives width or height 0 and so draws nothing; glScissor rejects negative
      // values.
      const std::array<int, 4> scissor{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
      std::array<engine::Vec2, 4> c;
      for (std::size_t i = 0; i < 4; ++i) c[i] = {e.corners[i].x * sx, e.corners[i].y * sy};
      if (e.image) {
        const engine::Image& img = *e.image;
        const bool gray = img.material && (contains_word(img.material->shader ? img.material->shader->name : "", "gray") ||
                                           contains_word(img.material->name, "gray"));
        const auto picture = sprite_picture(img);
        const float drawn = std::max((c[1] - c[0]).length(), (c[3] - c[0]).length());
        bool opaque = true;
        int cell = 0;
        float u0 = 0, v0 = 0, du = 1, dv = 1;
        // White with `opaque` true is the case of an image without a sprite: a plain rectangle in
        // the image's colour.
        GLuint tex = white;
        if (picture && thumbnail(picture, drawn, cell, opaque)) {
          tex = thumb_atlas;
          // Half a texel in from the cell's edges, so that no neighbour bleeds in.
          constexpr float texel = 1.0f / kThumbAtlas, span = static_cast<float>(kThumbSize) / kThumbAtlas;
          u0 = static_cast<float>(cell % kThumbsPerRow) * span + texel / 2;
          v0 = static_cast<float>(cell / kThumbsPerRow) * span + texel / 2;
          du = dv = span - texel;
        } else if (picture) {
          tex = texture_of(picture, &opaque);
        }
        // Blending is left out only when the picture, the element and the image's colour are all
        // fully opaque; one translucent part is enough to need it.
        use(tex, kPicture, !(opaque && e.alpha >= 1 && img.color.a >= 1), scissor);
        const float fill = std::clamp(img.fill_amount, 0.0f, 1.0f);
        if (fill > 0) {
          auto fc = c;
          // Fills from left to right by moving the two right corners, while the texture's right
          // edge moves by the same share so that the picture is cut and not squeezed. At 0.25 a
          // 200 pixel image shows its left 50 pixels. At 0 the image is skipped, but its text is
          // still drawn.
          fc[1] = c[0] + (c[1] - c[0]) * fill;
          fc[2] = c[3] + (c[2] - c[3]) * fill;
          const engine::Color k{img.color.r, img.color.g, img.color.b, e.alpha};
          quad(fc, u0, v0, u0 + du * fill, v0 + dv, k, gray ? 1.0f : 0.0f);
        }
      }
      if (e.text && !e.text->text.empty()) {
        // Beside an image, the text's own alpha is multiplied in here; for a text alone `e.alpha`
        // is taken as it is.
        const float alpha = e.image ? e.alpha * std::clamp(e.text->color.a, 0.0f, 1.0f) : e.alpha;
        if (alpha > 0) draw_text(e, *e.text, alpha, scissor, c);
      }
    }
    // The last batch has no state change after it to trigger its drawing, and it needs the scissor
    // test still on.
    flush();
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
  }

  // ---- the 3D view ----

  GpuMesh* gpu_mesh(const std::shared_ptr<Mesh>& mesh) {
    auto it = meshes.find(mesh.get());
    // Vertex, sub-mesh and index counts are compared with those uploaded, so a mesh that has grown
    // or shrunk since is uploaded again in full.
    const auto same_shape = [&](const GpuMesh& g) {
      if (g.vertices != mesh->vertex_count() || g.counts.size() != mesh->sub_mesh_count()) return false;
      for (std::size_t i = 0; i < g.counts.size(); ++i)
        if (g.counts[i] != mesh->index_count(i)) return false;
      return true;
    };
    if (it != meshes.end()) {
      if (it->second.source.lock() == mesh && same_shape(it->second)) return &it->second;
      free_mesh(it->second);
      meshes.erase(it);
    }
    GpuMesh g;
    g.source = mesh;
    g.vertices = mesh->vertex_count();
    g.wide = mesh->index_format() == IndexFormat::UInt32;
    // Twelve floats a vertex: position 3, normal 3, texture coordinates 2, colour 4. What a mesh
    // lacks stays zero, which the shader reads as "no normal" and "no vertex colour". The stride
    // and offsets below follow this layout.
    std::vector<float> data(g.vertices * 12, 0);
    const auto& v = mesh->vertices();
    const auto& n = mesh->normals();
    const auto& uv = mesh->uv();
    const auto& col = mesh->colors();
    for (std::size_t i = 0; i < g.vertices; ++i) {
      float* d = &data[i * 12];
      d[0] = v[i].x, d[1] = v[i].y, d[2] = v[i].z;
      if (i < n.size()) d[3] = n[i].x, d[4] = n[i].y, d[5] = n[i].z;
      if (i < uv.size()) d[6] = uv[i].x, d[7] = uv[i].y;
      if (i < col.size()) d[8] = col[i].r, d[9] = col[i].g, d[10] = col[i].b, d[11] = col[i].a;
    }
    glGenVertexArrays(1, &g.vao);
    glGenBuffers(1, &g.vbo);
    glBindVertexArray(g.vao);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
    const GLsizei stride = 12 * sizeof(float);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(6 * sizeof(float)));
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(8 * sizeof(float)));
    for (std::size_t s = 0; s < mesh->sub_mesh_count(); ++s) {
      GLuint ibo = 0;
      glGenBuffers(1, &ibo);
      // The index binding is part of the vertex array's state, so the last sub-mesh's buffer stays
      // bound there. draw_3d() binds the one it wants before each draw.
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
      const auto idx = mesh->triangles(s);
      if (g.wide) {
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(idx.size() * 4), idx.data(), GL_STATIC_DRAW);
      } else {
        // Indices come in a wider type and are narrowed to the 16 bits that the draw call will
        // name.
        std::vector<std::uint16_t> narrow(idx.begin(), idx.end());
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(narrow.size() * 2), narrow.data(), GL_STATIC_DRAW);
      }
      g.ibo.push_back(ibo);
      g.counts.push_back(idx.size());
    }
    glBindVertexArray(0);
    // An unordered_map does not move its elements when it grows, so the pointers draw_3d() gathers
    // stay good while further meshes are added.
    return &meshes.emplace(mesh.get(), std::move(g)).first->second;
  }

  void draw_camera_picture(const engine::Camera& camera, const std::shared_ptr<const ar::CameraImage>& picture) {
    const ar::CameraImage& img = *picture;
    // The copy below reads exactly three bytes a pixel, so a picture whose buffer does not match
    // its size is left out and the black background remains.
    if (img.width <= 0 || img.height <= 0 ||
        img.rgb.size() != static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 3)
      return;
    glBindTexture(GL_TEXTURE_2D, camera_tex);
    // The same picture object is uploaded once, however many frames show it. A changed picture
    // must therefore come as a new object.
    if (camera_image != picture) {
      // Four bytes a pixel: llvmpipe stores RGB textures with a fourth byte and converts
      // three-byte uploads slowly; this loop is a fraction of that.
      const std::size_t n = static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height);
      camera_rgba.resize(n * 4);
      const std::uint8_t* src = img.rgb.data();
      std::uint8_t* dst = camera_rgba.data();
      for (std::size_t i = 0; i < n; ++i, src += 3, dst += 4) dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = 255;
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      // Storage is allocated again only when the size changes; otherwise the new pixels replace
      // the old ones in place.
      if (img.width != camera_w || img.height != camera_h) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, camera_rgba.data());
        set_filter(false);
        camera_w = img.width;
        camera_h = img.height;
      } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, img.width, img.height, GL_RGBA, GL_UNSIGNED_BYTE, camera_rgba.data());
      }
      camera_image = picture;
    }
    auto* e = engine::Engine::current_or_null();
    const float sw = static_cast<float>(e->screen_width()), sh = static_cast<float>(e->screen_height());
    const auto r = camera.picture_rect();
    const float sx = static_cast<float>(width) / sw, sy = static_cast<float>(height) / sh;
    // The rectangle is left, bottom, width and height in the engine's screen units, scaled here to
    // framebuffer pixels.
    const float l = r[0] * sx, b = r[1] * sy, rt = (r[0] + r[2]) * sx, t = (r[1] + r[3]) * sy;
    // Forces the program and its size uniforms to be set, since the mesh program may have been
    // used since the last UI pass.
    current_look = kLooks;
    use_program(kPicture);
    glBindVertexArray(ui_vao);
    glBindBuffer(GL_ARRAY_BUFFER, ui_vbo);
    batch.clear();
    quad({engine::Vec2{l, b}, {rt, b}, {rt, t}, {l, t}}, 0, 0, 1, 1, {1, 1, 1, 1});
    // Drawn directly rather than through flush(), which would apply the scissor and blend state of
    // an earlier batch. draw_3d() has already turned blending and depth off.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(batch.size() * sizeof(UiVertex)), batch.data(), GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    ++stats.draw_calls;
    batch.clear();
    glBindVertexArray(0);
  }

  // Draws the camera picture, then the meshes sorted by queue, and leaves depth and blending off
  // for the UI pass. Without a main camera it does nothing; with no meshes it ends after the
  // picture and the depth clear is saved.
  void draw_3d() {
    engine::Camera* camera = engine::Camera::main();
    if (!camera) return;
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glActiveTexture(GL_TEXTURE0);
    // The first enabled background that has a picture is drawn; it covers the colour clear and
    // leaves depth untouched, so meshes land in front of it.
    for (auto* bg : camera->game_object().get_components_in_children<ar::CameraBackground>(false)) {
      if (bg->enabled() && bg->image()) {
        draw_camera_picture(*camera, bg->image());
        break;
      }
    }

    // One draw call: a sub-mesh with its material. The raw pointers are used within this call
    // alone.
    struct Item {
      int queue;
      engine::Mat4 model;
      MeshFilter* filter;
      GpuMesh* mesh;
      std::size_t sub;
      const Material* material;
    };
    std::vector<Item> items;
    engine::Engine::current().find_component([&](engine::Component* c) {
      auto* r = dynamic_cast<MeshRenderer*>(c);
      if (!r || !r->active_and_enabled()) return false;
      auto* filter = r->game_object().get_component<MeshFilter>();
      if (!filter || !filter->mesh || filter->mesh->vertex_count() == 0) return false;
      const engine::Mat4 model = r->transform().world_matrix();
      // Sub-meshes pair with materials by index, and those without a material or without indices
      // are left out.
      for (std::size_t s = 0; s < filter->mesh->sub_mesh_count() && s < r->materials.size(); ++s) {
        if (!r->materials[s] || filter->mesh->index_count(s) == 0) continue;
        items.push_back({r->materials[s]->render_queue(), model, filter, nullptr, s, r->materials[s].get()});
      }
      return false;
    });
    if (items.empty()) return;
    // Uploads happen outside the walk over the components.
    for (auto& item : items) item.mesh = gpu_mesh(item.filter->mesh);
    // A stable sort keeps the walk's order among equal queues, so overlapping transparent meshes
    // do not swap places. It also decides what an occluder hides: only what is drawn after it.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.queue < b.queue; });

    auto& e = engine::Engine::current();
    const engine::ScreenProjection k = camera->screen_projection();
    const float sw = static_cast<float>(e.screen_width()), sh = static_cast<float>(e.screen_height());
    constexpr float n = 0.01f, f = 100.0f;
    engine::Mat4 proj;
    proj.m = {};
    // Built so that a point at depth z lands on pixel scale * x / z + offset. With a width of 1080
    // and an offset of 540, a point on the axis has 2 * 540 / 1080 - 1 = 0, the middle.
    proj.at(0, 0) = 2 * k.scale_x / sw;
    proj.at(0, 2) = 2 * k.offset_x / sw - 1;
    proj.at(1, 1) = 2 * k.scale_y / sh;
    proj.at(1, 2) = 2 * k.offset_y / sh - 1;
    // Maps depth 0.01 to -1 and depth 100 to 1 after the division by w. Row 3 copies z into w, so
    // the camera looks along +z.
    proj.at(2, 2) = (f + n) / (f - n);
    proj.at(2, 3) = -2 * f * n / (f - n);
    proj.at(3, 2) = 1;
    const engine::Mat4 camera_world = camera->transform().world_matrix();
    // inverse_rigid() suits a camera matrix made of rotation and translation; the product takes
    // world points to clip space.
    const engine::Mat4 view_proj = proj * camera_world.inverse_rigid();
    const engine::Vec3 eye = camera_world.position();
    // The light is fixed to the camera, from above, to the left and behind it, so models stay lit
    // from the viewer's side wherever the camera turns.
    const engine::Vec3 to_light = camera_world.transform_direction(engine::Vec3{-0.35f, 0.75f, -0.55f}).normalized();

    // glClear honours the depth mask, which was turned off for the camera picture, so it must be
    // on again before the clear.
    glDepthMask(GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glUseProgram(mesh_program);
    glUniform1i(mesh_tex, 0);
    glUniform3f(mesh_light, to_light.x, to_light.y, to_light.z);
    glUniform3f(mesh_eye, eye.x, eye.y, eye.z);
    for (const Item& item : items) {
      const MeshLook look = look_of(item.material);
      // Queues above the alpha-test one are blended and leave depth unwritten, so they do not hide
      // what lies behind them from later draws. Occluders are exempt, since writing depth is their
      // whole purpose.
      const bool transparent = item.queue > render_queue::kAlphaTest && look != MeshLook::DepthOnly;
      // With the colour mask off an occluder changes depth alone: the camera picture stays visible
      // there, and virtual meshes behind it fail the depth test.
      glColorMask(look != MeshLook::DepthOnly, look != MeshLook::DepthOnly, look != MeshLook::DepthOnly,
                  look != MeshLook::DepthOnly);
      glDepthMask(transparent ? GL_FALSE : GL_TRUE);
      if (transparent) {
        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      } else {
        glDisable(GL_BLEND);
      }
      const engine::Mat4 mvp = view_proj * item.model;
      // Handed over without transposing, so `m` must store the matrix column by column.
      glUniformMatrix4fv(mesh_mvp, 1, GL_FALSE, mvp.m.data());
      glUniformMatrix4fv(mesh_model, 1, GL_FALSE, item.model.m.data());
      const engine::Color& col = item.material->color;
      glUniform4f(mesh_color, col.r, col.g, col.b, col.a);
      glUniform1i(mesh_lit, look == MeshLook::Lit ? 1 : 0);
      glBindTexture(GL_TEXTURE_2D, item.material->main_texture ? texture_of(item.material->main_texture) : white);
      glBindVertexArray(item.mesh->vao);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, item.mesh->ibo[item.sub]);
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(item.mesh->counts[item.sub]),
                     item.mesh->wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, nullptr);
      ++stats.draw_calls;
      ++stats.meshes;
    }
    glBindVertexArray(0);
    // glClear and the UI would write no colour if the last item was an occluder and its mask
    // stayed in place.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
  }

  // Starts a frame with black colour and zeroed statistics. Scissor and masks are reset before the
  // clear, because glClear obeys both and would otherwise miss part of the picture.
  void begin() {
    if (context.valid()) context.make_current();
    glBindFramebuffer(GL_FRAMEBUFFER, own_framebuffer ? fbo : 0);
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClearColor(0, 0, 0, 1);
    // Depth is cleared by the 3D view when there is one: on llvmpipe clearing it costs a third
    // of an empty frame at 1080 x 1920.
    glClear(GL_COLOR_BUFFER_BIT);
    stats = {};
  }
};

FrameRenderer::FrameRenderer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FrameRenderer::~FrameRenderer() = default;

std::unique_ptr<FrameRenderer> FrameRenderer::Offscreen(const RendererOptions& options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->context = detail::GlContext::CreateSurfaceless();  // throws RenderUnavailable
  // Must be set before make_framebuffer(), which allocates storage only when it is true, and
  // before anything can throw, as release() uses it to know what to free.
  impl->own_framebuffer = true;
  impl->setup();
  impl->make_framebuffer(options.width, options.height);
  return std::unique_ptr<FrameRenderer>(new FrameRenderer(std::move(impl)));
}

#ifdef __EMSCRIPTEN__
// The same steps as Offscreen() but without an own framebuffer: make_framebuffer() then sizes the
// canvas itself, whose drawing buffer receives the picture.
std::unique_ptr<FrameRenderer> FrameRenderer::OnCanvas(const RendererOptions& options, const std::string& selector) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->context = detail::GlContext::CreateOnCanvas(selector);  // throws RenderUnavailable
  impl->setup();
  impl->make_framebuffer(options.width, options.height);
  return std::unique_ptr<FrameRenderer>(new FrameRenderer(std::move(impl)));
}

CanvasSize DisplaySizeOfCanvas(const std::string& selector) {
  double w = 0, h = 0;
  if (emscripten_get_element_css_size(selector.c_str(), &w, &h) != EMSCRIPTEN_RESULT_SUCCESS) return {};
  const double ratio = emscripten_get_device_pixel_ratio();
  // CSS pixels times the device ratio: 360 at a ratio of 3 gives 1080. A side may come out as 0
  // for a canvas that is not laid out, and is capped at the largest size the renderer takes.
  const auto side = [&](double css) { return std::clamp(static_cast<int>(std::lround(css * ratio)), 0, kMaxSide); };
  return {side(w), side(h)};
}
#endif

// Draws into framebuffer 0 of a context the caller made. `context` stays unset, so the renderer
// never makes it current; the caller must have it current for each call and for the destruction.
// The version string is checked first, as the shaders need GLSL ES 3.00.
std::unique_ptr<FrameRenderer> FrameRenderer::ForCurrentContext(const RendererOptions& options) {
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  if (!version || std::strncmp(version, "OpenGL ES 3", 11) != 0)
    throw RenderUnavailable(std::string("no GL ES 3 context is current (") + (version ? version : "none") + ")");
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->setup();
  impl->make_framebuffer(options.width, options.height);
  return std::unique_ptr<FrameRenderer>(new FrameRenderer(std::move(impl)));
}

int FrameRenderer::width() const { return impl_->width; }
int FrameRenderer::height() const { return impl_->height; }
const FrameStats& FrameRenderer::stats() const { return impl_->stats; }

// The requested size is clamped, so width() and height() tell what was actually set. The contents
// of the old surface do not carry over.
void FrameRenderer::resize(int width, int height) {
  if (impl_->context.valid()) impl_->context.make_current();
  impl_->make_framebuffer(width, height);
}

std::string FrameRenderer::device_name() const {
  if (impl_->context.valid()) impl_->context.make_current();
  const auto* s = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  // glGetString returns null when no context is current, which becomes an empty name here.
  return s ? s : "";
}

// A frame with the clear alone, for which no engine is needed.
void FrameRenderer::draw_empty() {
  if (impl_->usable()) impl_->begin();
}

void FrameRenderer::draw() {
  // A lost context skips the frame and zeroes the statistics, so callers do not take the last
  // frame's numbers for this one. usable() also rebuilds the GPU objects once the context is back.
  if (!impl_->usable()) {
    impl_->stats = {};
    return;
  }
  impl_->begin();
  // Checked after begin(), so without an engine the frame is black rather than the previous
  // picture. Both passes rely on an engine being there.
  if (!engine::Engine::current_or_null()) return;
  impl_->forget_dead();
  impl_->draw_3d();
  impl_->draw_ui();
}

// Copies the finished frame into a tightly packed RGB bitmap, top row first. It waits for the GPU
// to finish drawing, and has to run before the next frame replaces the pixels.
Bitmap FrameRenderer::read_back() {
  Impl& im = *impl_;
  if (im.context.valid()) im.context.make_current();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, im.own_framebuffer ? im.fbo : 0);
  Bitmap p;
  p.width = im.width;
  p.height = im.height;
  // Read as RGBA, the combination that GL ES guarantees for such a framebuffer; the fourth byte is
  // dropped in the copy below.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(im.width) * static_cast<std::size_t>(im.height) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, im.width, im.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  p.rgb.resize(static_cast<std::size_t>(im.width) * static_cast<std::size_t>(im.height) * 3);
  for (int y = 0; y < im.height; ++y) {
    // GL delivers the bottom row first, so rows are taken in reverse: with a height of 4, output
    // row 0 comes from row 3.
    const std::uint8_t* src = rgba.data() + static_cast<std::size_t>(im.height - 1 - y) * static_cast<std::size_t>(im.width) * 4;
    std::uint8_t* dst = p.rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(im.width) * 3;
    for (int x = 0; x < im.width; ++x, src += 4, dst += 3) dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
  }
  return p;
}

}  // namespace render
