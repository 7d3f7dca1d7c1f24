// One scene with a bit of everything the renderer draws (a lit solid, an unlit and a see-through
// mesh, a picture with its mipmaps, gray and partly filled images, text) against a reference
// picture drawn on the build machine (llvmpipe). The browser build draws it with WebGL 2 and
// compares it with the same picture, by the rule of the app's key screens.
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/render/frame_renderer.hpp"
#include "platform/render/picture.hpp"
#include "platform/render/renderer.hpp"
#include "tests/app/player/picture_compare.hpp"
#include "tests/platform/render/scene_kit.hpp"

#include <gtest/gtest.h>

#ifdef __EMSCRIPTEN__
#include <emscripten/html5.h>
#endif

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The comma expression switches the console log off while this constant is initialized and then
// yields true; nothing reads the constant itself.
[[maybe_unused]] const bool kQuiet = (engine::set_console_log(false), true);

using engine::GameObject;
using engine::Vec2;
using engine::Vec3;

using scene_kit::kH;
using scene_kit::kW;
using scene_kit::Options;
using scene_kit::Plain;
using scene_kit::Quad;
using scene_kit::Rect;

// The key screens' rule (tests/app/player/golden_test.cpp).
constexpr int kChannelTolerance = 16;
// Of the 270 x 480 = 129600 pixels this is 64.8, so 64 may differ and 65 fail the test.
constexpr double kMaxDifferingShare = 0.0005;

const fs::path kReference = fs::path(TAZO_SOURCE_DIR) / "tests/platform/render/golden/reference-scene.png";

// A picture with hard edges and smooth ramps, shown larger than it is (no mipmap choice at
// stake) and once much smaller (its mipmaps).
std::shared_ptr<const render::Texture> Checker() {
  constexpr int n = 64;
  std::vector<std::uint8_t> px(n * n * 4);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      std::uint8_t* p = &px[static_cast<std::size_t>(y * n + x) * 4];
      // Squares of 8 x 8 pixels, dark where the column and row of the square add up to an even
      // number. Pixel (8, 0) lies in square (1, 0), so it is light, with red 4 * 8 = 32 and green
      // 0.
      const bool dark = ((x / 8) + (y / 8)) % 2 == 0;
      // The ramps end at 4 * 63 = 252, so they still fit a byte; a larger n would wrap them.
      p[0] = static_cast<std::uint8_t>(dark ? 30 : 4 * x);
      p[1] = static_cast<std::uint8_t>(dark ? 30 : 4 * y);
      p[2] = static_cast<std::uint8_t>(dark ? 90 : 200);
      p[3] = static_cast<std::uint8_t>(x < 4 ? 0 : 255);  // a clear strip on the left
    }
  auto t = std::make_shared<render::Texture>();
  std::string error;
  // The pixels go through a PNG and back instead of straight into the texture, so the scene also
  // depends on the encoder and the loader. The last argument is the length of a row in bytes.
  const auto png = render::EncodePng(px.data(), n, n, 4, n * 4);
  EXPECT_TRUE(t->load_image(png, &error)) << error;
  return t;
}

// A cube with edges of 2 * `h` around its origin: 6 faces of 4 corners give 24 vertices and 36
// indexes.
std::shared_ptr<render::Mesh> Cube(float h) {
  auto m = std::make_shared<render::Mesh>("cube");
  // Corners apart per face and no normals: the lit shader shades each face flat.
  std::vector<Vec3> v;
  std::vector<std::uint32_t> idx;
  // Corners 0 to 3 go round the side at -h in z, and 4 to 7 repeat them in the same order at +h.
  const Vec3 c[8] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h},
                     {-h, -h, h},  {h, -h, h},  {h, h, h},  {-h, h, h}};
  // Seen from outside, each face goes round the same way as scene_kit's Quad seen from its front.
  // A row in the opposite order would turn that face inside out.
  const int faces[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 3, 7},
                           {1, 5, 6, 2}, {3, 2, 6, 7}, {4, 5, 1, 0}};
  for (const auto& f : faces) {
    // Taken before the face's corners are added, so it is the index of the first of them: the
    // second face starts at 4 and gets the triangles 4, 5, 6 and 4, 6, 7.
    const auto base = static_cast<std::uint32_t>(v.size());
    for (int k : f) v.push_back(c[k]);
    for (std::uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) idx.push_back(base + k);
  }
  // Vertices and the sub-mesh count go in before the triangles, because set_triangles refuses
  // indexes past the vertices and sub-meshes that do not exist.
  m->set_vertices(v);
  m->set_sub_mesh_count(1);
  m->set_triangles(idx, 0);
  return m;
}

// The kit's Drawn leaves the object at the origin; this one also places it, and keeps the shader's
// own render queue.
GameObject* Drawn(const std::string& name, std::shared_ptr<render::Mesh> mesh, const char* shader,
                  engine::Color c, const engine::Mat4& pose) {
  auto* g = scene_kit::Drawn(name, std::move(mesh), shader, c);
  g->transform().set_world_pose(pose);
  return g;
}

// Both tests that draw register this as their scene. Moving, adding or recolouring anything here
// changes the picture, and the reference file has to be drawn again with it.
void BuildScene() {
  auto* cam = GameObject::create("MainCamera");
  cam->set_tag("MainCamera");
  cam->add_component<engine::Camera>();
  Drawn("Cube", Cube(0.12f), "Standard", {0.9f, 0.6f, 0.2f, 1},
        engine::Mat4::trs({0, 0.18f, 1}, {30, 40, 10}, {1, 1, 1}));
  Drawn("Floor", Quad(0.4f), "Unlit/Color", {0.1f, 0.5f, 0.3f, 1},
        engine::Mat4::trs({0, 0.05f, 1.3f}, {0, 0, 0}, {1, 1, 1}));
  // Nearer in z (0.8) than the cube (1) and the floor (1.3) and overlapping the cube in x and y,
  // so its half alpha has something behind it to blend with.
  Drawn("Glass", Quad(0.08f), "Unlit/Transparent", {0.3f, 0.5f, 1, 0.5f},
        engine::Mat4::trs({0.06f, 0.14f, 0.8f}, {0, 0, 20}, {1, 1, 1}));

  // The canvas has four units to each pixel of the 270 x 480 picture. The 64-pixel checker is thus
  // enlarged to 100 pixels in Big and reduced to 24 in Small.
  auto* canvas = Rect("Canvas", nullptr, {0, 0}, {1080, 1920});
  const auto checker = Checker();
  auto sprite = std::make_shared<engine::Sprite>();
  sprite->name = "Checker";
  sprite->texture = checker;
  auto* big = Plain("Big", canvas, {-250, -200}, {400, 400}, {1, 1, 1, 1});
  big->sprite = sprite;
  auto* small = Plain("Small", canvas, {150, -100}, {96, 96}, {1, 1, 1, 1});
  small->sprite = sprite;
  auto* gray = Plain("Gray", canvas, {300, -300}, {240, 240}, {1, 1, 1, 1});
  gray->sprite = sprite;
  // Registered before the look-up in the next line, since find gives null for a name it does not
  // know.
  render::Shader::register_shader("UI/Grayscale", render::render_queue::kTransparent);
  gray->material = std::make_shared<render::Material>(render::Shader::find("UI/Grayscale"));
  Plain("Bar", canvas, {0, -600}, {800, 60}, {0.9f, 0.2f, 0.2f, 1})->fill_amount = 0.6f;
  // Shares the bar's centre and reaches past it on all sides; at a quarter alpha it lets the bar
  // show through, so blending and drawing order both count.
  Plain("Veil", canvas, {0, -600}, {900, 160}, {1, 1, 1, 0.25f});
  auto* label = Rect("Label", canvas, {0, -780}, {900, 110})->add_component<engine::Text>();
  // The escapes are two letters outside ASCII, as two UTF-8 bytes each.
  label->text = "Total Collection : 3/150 \xc3\x84\xc3\x96";
  auto* small_label = Rect("Small label", canvas, {0, 820}, {700, 60})->add_component<engine::Text>();
  small_label->text = "Tazo";
  small_label->color = {1, 0.85f, 0.2f, 1};
}

// Drawing comes first, so that the pixels read back are those of this frame.
render::Bitmap Draw(render::FrameRenderer& r) {
  r.draw();
  return r.read_back();
}

render::Bitmap ReadReference() {
  render::Bitmap out;
  const auto bytes = render::ReadPictureFile(kReference.string());
  render::DecodeOptions o;
  // Bitmap holds colour without alpha, so the reference is decoded to three channels to line up
  // with what read_back gives.
  o.channels = 3;
  auto p = render::DecodePicture(bytes, o);
  out.width = p.width;
  out.height = p.height;
  out.rgb = std::move(p.pixels);
  return out;
}

TEST(ReferenceScene, MatchesTheBuildMachinesPicture) {
  // Stops here with the path in the message, before a missing file can show up as a decoding or
  // size problem.
  ASSERT_TRUE(fs::exists(kReference)) << "no reference picture " << kReference;
  engine::Engine e;
  e.register_scene("T", BuildScene);
  e.start("T");
  // Made after the engine has started the scene, and destroyed before the engine, as locals go in
  // reverse order.
  auto r = render::FrameRenderer::Offscreen(Options());
  const render::Bitmap actual = Draw(*r);
  const render::Bitmap expected = ReadReference();
  const auto d = tazo::testing::ComparePictures(actual, expected, kChannelTolerance);
  ASSERT_TRUE(d.same_size) << actual.width << " x " << actual.height << " against " << expected.width << " x "
                           << expected.height;
  // Printed in the log, for the record of how close the two GL implementations draw.
  std::printf("reference scene on %s: %ld of %ld pixels beyond %d, largest channel difference %d\n",
              r->device_name().c_str(), d.differing, d.pixels, kChannelTolerance, d.largest);
  if (d.share() > kMaxDifferingShare) {
#ifndef __EMSCRIPTEN__
    // The actual picture and the difference go to the build tree, so a failing run never
    // overwrites the reference.
    const fs::path out = fs::path(TAZO_BINARY_DIR) / "golden-diff";
    fs::create_directories(out);
    std::string error;
    render::WritePng((out / "reference-scene.png").string(), actual, error);
    render::WritePng((out / "reference-scene-diff.png").string(), d.diff, error);
#endif
    ADD_FAILURE() << d.differing << " of " << d.pixels << " pixels differ by more than " << kChannelTolerance
                  << " (largest " << d.largest << ")";
  }
}

#ifdef __EMSCRIPTEN__

// The page's canvas: what the browser app draws into.
class Canvas : public ::testing::Test {
 protected:
  static render::CanvasSize drawing_buffer() {
    render::CanvasSize s;
    emscripten_get_canvas_element_size("#canvas", &s.width, &s.height);
    return s;
  }
};

// Checks the canvas renderer against the offscreen one rather than against the reference file,
// with one engine and one scene behind both.
TEST_F(Canvas, ShowsTheSamePictureAsAnOffscreenRendererAtItsSize) {
  engine::Engine e;
  e.register_scene("T", BuildScene);
  e.start("T");
  auto off = render::FrameRenderer::Offscreen(Options());
  const render::Bitmap reference = Draw(*off);
  auto on = render::FrameRenderer::OnCanvas(Options());
  EXPECT_EQ(drawing_buffer().width, kW);
  EXPECT_EQ(drawing_buffer().height, kH);
  const render::Bitmap drawn = Draw(*on);
  // Tolerance 0: both pictures come from the same browser, so a single pixel off by one fails the
  // test.
  const auto d = tazo::testing::ComparePictures(drawn, reference, 0);
  ASSERT_TRUE(d.same_size);
  EXPECT_EQ(d.differing, 0) << "largest difference " << d.largest;

  // 135 x 160, another shape as well as another size; from here on the sizes are checked, not the
  // pixels.
  on->resize(kW / 2, kH / 3);
  EXPECT_EQ(drawing_buffer().width, kW / 2);
  EXPECT_EQ(drawing_buffer().height, kH / 3);
  const render::Bitmap smaller = Draw(*on);
  EXPECT_EQ(smaller.width, kW / 2);
  EXPECT_EQ(smaller.height, kH / 3);
}

// clang-format off
EM_JS(void, set_canvas_css_size, (const char* width, const char* height), {
  var c = document.querySelector('#canvas');
  c.style.width = UTF8ToString(width);
  c.style.height = UTF8ToString(height);
});
// clang-format on

TEST_F(Canvas, ItsDisplaySizeIsItsCssSizeInDevicePixelsNotItsDrawingBuffer) {
  // A drawing buffer of another size than the page shows, as after a rotation of the phone.
  ASSERT_EQ(emscripten_set_canvas_element_size("#canvas", 64, 64), EMSCRIPTEN_RESULT_SUCCESS);
  // Fractions on either side of a half: at a device pixel ratio of 1 they must round to 123 and
  // 457, where cutting them off would give 456.
  set_canvas_css_size("123.4px", "456.6px");
  const double ratio = emscripten_get_device_pixel_ratio();
  const auto s = render::DisplaySizeOfCanvas("#canvas");
  EXPECT_EQ(s.width, static_cast<int>(std::lround(123.4 * ratio)));
  EXPECT_EQ(s.height, static_cast<int>(std::lround(456.6 * ratio)));
  // The style stays on the page after this test, so the odd size is replaced by the tests' 270 x
  // 480.
  set_canvas_css_size("270px", "480px");
  const auto none = render::DisplaySizeOfCanvas("#no-such-canvas");
  EXPECT_EQ(none.width, 0);
  EXPECT_EQ(none.height, 0);
}

// Caught by hand because the message is checked too: it has to name the selector that was not
// found.
TEST_F(Canvas, AnUnknownCanvasIsRenderUnavailable) {
  try {
    render::FrameRenderer::OnCanvas(Options(), "#no-such-canvas");
    FAIL() << "a renderer without a canvas";
  } catch (const render::RenderUnavailable& e) {
    EXPECT_NE(std::string(e.what()).find("#no-such-canvas"), std::string::npos) << e.what();
  }
}

#endif

}  // namespace
