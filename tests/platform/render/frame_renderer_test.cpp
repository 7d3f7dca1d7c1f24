// The GL ES renderer on llvmpipe: what a frame shows of the UI and of the 3D view. Pictures
// are drawn at a quarter of the phone's screen (270 x 480) to keep the tests quick.
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/physics.hpp"
#include "platform/render/frame_renderer.hpp"
#include "platform/render/renderer.hpp"
#include "scan/model/character_model.hpp"
#include "tests/platform/render/scene_kit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// The comma operator runs the call and gives true, so the console log is already off during static
// initialisation, before the first test starts. Nothing reads the constant, hence maybe_unused.
[[maybe_unused]] const bool kQuiet = (engine::set_console_log(false), true);

using engine::GameObject;
using engine::Vec2;
using engine::Vec3;

using scene_kit::kH;
using scene_kit::kW;
using scene_kit::Plain;
using scene_kit::Quad;
using scene_kit::Rect;

// 270 / 1080 = 0.25: multiplying takes layout pixels to picture pixels, dividing takes them back.
constexpr float kToPicture = static_cast<float>(kW) / 1080;

struct Rgb {
  int r, g, b;
};

// Fixture of the tests below. The order in them matters: build an engine, start its scene, then
// make a renderer and draw. The renderer is declared after the engine, so it is destroyed first.
class Frame : public ::testing::Test {
 protected:
  std::unique_ptr<render::FrameRenderer> renderer(render::RendererOptions o = {}) {
    // A missing EGL display fails the test here.
    return render::FrameRenderer::Offscreen(scene_kit::Options(o));
  }
  // The colour at a screen point (layout pixels, origin bottom-left).
  static Rgb at(const render::Bitmap& p, Vec2 screen) {
    // Truncates to the picture pixel that holds the point and flips y, because bitmap rows run
    // down from the top: (540, 960) reads column 135, row 480 - 1 - 240 = 239. The clamp catches
    // the far edges, where y = 1920 would give row -1.
    const int x = std::clamp(static_cast<int>(screen.x * kToPicture), 0, p.width - 1);
    const int y = std::clamp(p.height - 1 - static_cast<int>(screen.y * kToPicture), 0, p.height - 1);
    const auto* px = &p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3];
    return {px[0], px[1], px[2]};
  }
  // Three levels of 255 leave room for the rounding of blending and colour conversion; `where`
  // names the sample in a failure, since several are checked in one test.
  static void expect_near(Rgb got, Rgb want, const std::string& where) {
    EXPECT_NEAR(got.r, want.r, 3) << where;
    EXPECT_NEAR(got.g, want.g, 3) << where;
    EXPECT_NEAR(got.b, want.b, 3) << where;
  }
};

// ---- the UI ----

struct PixelCase {
  const char* name;
  std::function<void(GameObject* canvas)> build;  // the element at the screen's centre
  Rgb centre;
};

// Takes WithParamInterface rather than TestWithParam, which would bring in a second
// ::testing::Test base beside the one of Frame.
class UiPixels : public Frame, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(UiPixels, AtTheCentre) {
  engine::Engine e;
  // The scene function needs no capture, as GetParam() is static. The canvas has the layout's full
  // size, so an element at offset {0, 0} covers the sampled point (540, 960).
  e.register_scene("T", [] { GetParam().build(Rect("Canvas", nullptr, {0, 0}, {1080, 1920})); });
  e.start("T");
  auto r = renderer();
  r->draw();
  expect_near(at(r->read_back(), {540, 960}), GetParam().centre, GetParam().name);
}

// Spans 340 to 740 across and 760 to 1160 up in layout pixels, which is 100 x 100 pixels of the
// picture.
engine::Image* Red(GameObject* parent) { return Plain("Red", parent, {0, 0}, {400, 400}, {1, 0, 0, 1}); }

// The expected colours are blends over a black background. Half alpha gives 255 x 0.5 = 127.5, so
// 128; grey gives 0.299 x 255 = 76, the usual luma weight of red. In the last case green at alpha
// 0.999 gives 254.7 and leaves 0.3 of the red, both within the tolerance.
INSTANTIATE_TEST_SUITE_P(
    Cases, UiPixels,
    ::testing::Values(
        PixelCase{"Shown", [](GameObject* c) { Red(c); }, {255, 0, 0}},
        PixelCase{"HalfAlpha", [](GameObject* c) { Red(c)->set_alpha(0.5f); }, {128, 0, 0}},
        PixelCase{"AlphaZeroDrawsNothing", [](GameObject* c) { Red(c)->set_alpha(0); }, {0, 0, 0}},
        PixelCase{"ParentAtAlphaZeroDrawsNothing",
                  [](GameObject* c) {
                    // Red keeps its own alpha of 1, so black at the centre shows that the panel's
                    // alpha of 0 reaches its child.
                    auto* panel = Plain("Panel", c, {0, 0}, {800, 800}, {0, 1, 0, 0});
                    Red(&panel->game_object());
                  },
                  {0, 0, 0}},
        PixelCase{"UnderAnOpaqueOverlayOnlyTheOverlayShows",
                  [](GameObject* c) {
                    Red(c);
                    Plain("Overlay", c, {0, 0}, {1080, 1920}, {0, 0, 1, 1});
                  },
                  {0, 0, 255}},
        PixelCase{"GrayMaterial",
                  [](GameObject* c) {
                    // Registered before the lookup on the next line, which goes by the same name.
                    render::Shader::register_shader("UI/Grayscale", render::render_queue::kTransparent);
                    auto m = std::make_shared<render::Material>(render::Shader::find("UI/Grayscale"));
                    Red(c)->material = m;
                  },
                  {76, 76, 76}},
        PixelCase{"LaterSiblingDrawsOver",
                  [](GameObject* c) {
                    Red(c);
                    Plain("Green", c, {0, 0}, {100, 100}, {0, 1, 0, 0.999f});
                  },
                  {0, 255, 0}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Frame, FillAmountKeepsTheLeftPartAndScrollViewsClip) {
  engine::Engine e;
  e.register_scene("T", [] {
    auto* canvas = Rect("Canvas", nullptr, {0, 0}, {1080, 1920});
    // Half of 340..740 leaves 340..540, so the sample at 440 is red and the one at 640 falls in
    // the part cut off.
    Red(canvas)->fill_amount = 0.5f;
    // The view is centred at 960 + 600 = 1560 and reaches from 1460 to 1660. Its child is centred
    // 100 higher and spans 1560 to 1760, so 1610 is in both while 1710 is in the child alone and
    // must be clipped.
    auto* view = Rect("View", canvas, {0, 600}, {1080, 200});
    view->add_component<engine::ScrollRect>();
    Plain("Half", view, {0, 100}, {400, 200}, {0, 1, 0, 1});  // its top half is above the view
  });
  e.start("T");
  auto r = renderer();
  r->draw();
  const auto p = r->read_back();
  expect_near(at(p, {440, 960}), {255, 0, 0}, "left of the middle");
  expect_near(at(p, {640, 960}), {0, 0, 0}, "right of the middle");
  expect_near(at(p, {540, 960 + 600 + 50}), {0, 255, 0}, "inside the view");
  expect_near(at(p, {540, 960 + 600 + 150}), {0, 0, 0}, "above the view");
}

TEST_F(Frame, AMissingPictureIsAMagentaPlaceholderAndOneWarning) {
  engine::LogCapture log;
  engine::Engine e;
  e.register_scene("T", [] {
    auto* img = Plain("Img", Rect("Canvas", nullptr, {0, 0}, {1080, 1920}), {0, 0}, {400, 400}, {1, 1, 1, 1});
    auto s = std::make_shared<engine::Sprite>();
    s->name = "NoSuchPicture";
    img->sprite = s;
  });
  e.start("T");
  auto r = renderer();
  // Drawn twice on purpose: a warning given per frame instead of per picture would make the count
  // below 2.
  r->draw();
  r->draw();
  expect_near(at(r->read_back(), {540, 960}), {255, 0, 255}, "placeholder");
  std::size_t warnings = 0;
  for (const auto& l : log.lines())
    warnings += l.level == engine::LogLevel::Warning && l.text.find("NoSuchPicture") != std::string::npos;
  EXPECT_EQ(warnings, 1u);
}

TEST_F(Frame, TextIsDrawnInsideItsRectangleAndAMissingFontIsAPlaceholder) {
  engine::Engine e;
  e.register_scene("T", [] {
    auto* t = Rect("Label", Rect("Canvas", nullptr, {0, 0}, {1080, 1920}), {0, 0}, {600, 120})
                  ->add_component<engine::Text>();
    t->text = "Total Collection : 3/150";
  });
  e.start("T");
  auto r = renderer();
  r->draw();
  auto p = r->read_back();
  long inside = 0, outside = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const auto* px = &p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3];
      // The white glyphs pass this on their red channel; the black background does not.
      if (px[0] < 200) continue;  // white glyph pixels only, not their shadow
      // Back to layout pixels with rows turned to run upwards, the reverse of at(). One picture
      // pixel is a step of 4 here, and the label's rectangle is 300 to either side and 60 up and
      // down from (540, 960).
      const float sx = static_cast<float>(x) / kToPicture, sy = static_cast<float>(p.height - 1 - y) / kToPicture;
      (std::fabs(sx - 540) <= 300 && std::fabs(sy - 960) <= 60 ? inside : outside)++;
    }
  // Without this lower bound an empty picture would also pass the check that nothing lies outside.
  EXPECT_GT(inside, 200);
  EXPECT_EQ(outside, 0);

  // Capture starts only now, after the first renderer has drawn with its font, so the message
  // checked below comes from the second one.
  engine::LogCapture log;
  render::RendererOptions o;
  o.font_file = "/nonexistent/font.ttf";
  auto without = renderer(o);
  without->draw();
  expect_near(at(without->read_back(), {540, 960}), {255, 0, 255}, "text placeholder");
  EXPECT_TRUE(log.contains_substring("UI font not loaded"));
}

// ---- the 3D view ----

GameObject* Drawn(const std::string& name, std::shared_ptr<render::Mesh> mesh, const char* shader, engine::Color c,
                  Vec3 at, int queue = -1) {
  auto* g = scene_kit::Drawn(name, std::move(mesh), shader, c, queue);
  g->transform().local_position = at;
  return g;
}

// The tag goes on before the component is added; the occlusion test gets this camera back through
// Camera::main().
engine::Camera* MainCamera() {
  auto* g = GameObject::create("MainCamera");
  g->set_tag("MainCamera");
  return g->add_component<engine::Camera>();
}

TEST_F(Frame, TheOcclusionMaterialHidesWhatLiesBehindItAndDrawsNoColour) {
  engine::Engine e;
  e.register_scene("T", [] {
    MainCamera();
    Drawn("Green", Quad(1), "Unlit/Color", {0, 1, 0, 1}, {0, 0, 2});
    // Made later, in front, over the left half: its queue puts it first all the same.
    render::Shader::register_shader("AR/Occlusion", render::render_queue::kGeometry);
    // An occluder that leaves only depth cannot erase colour already drawn, so it has to come
    // before the green quad. It is given red so that any colour it did write would show in the
    // sample.
    Drawn("Wall", Quad(0.5f), "AR/Occlusion", {1, 0, 0, 1}, {-0.5f, 0, 1}, 1900);
  });
  e.start("T");
  auto r = renderer();
  r->draw();
  const auto p = r->read_back();
  auto* cam = engine::Camera::main();
  // The sample points come from the camera's own projection, so the test does not depend on its
  // field of view.
  const auto left = cam->world_to_screen_point({-0.5f, 0, 1}), right = cam->world_to_screen_point({0.5f, 0, 2});
  expect_near(at(p, *left), {0, 0, 0}, "behind the occluder: neither green nor red");
  expect_near(at(p, *right), {0, 255, 0}, "beside it");
}

// A scan-scene view: the camera at the origin with the AR camera model of a 720 x 960
// picture, a medallion trackable at `pose`, and the first character standing on it.
struct ScanView {
  // The three pointers are null until build() has run. They point at objects of the engine's
  // scene, so outline() may be called only after start() and while that engine lives.
  engine::Camera* camera = nullptr;
  GameObject* medallion = nullptr;
  GameObject* character = nullptr;

  void build(const engine::Mat4& pose) {
    camera = MainCamera();
    // Focal lengths of 720 and the principal point at the centre of 720 x 960. outline() repeats
    // these numbers by hand, so a change here needs the same change there.
    camera->intrinsics = engine::CameraIntrinsics{720, 720, 360, 480, 720, 960};
    medallion = GameObject::create("Medallion");
    medallion->transform().set_world_pose(pose);
    // A child of the medallion, so the pose set above carries the character along; the tests move
    // nothing but the medallion.
    character = GameObject::create("Arka", medallion);
    character->add_component<engine::Animator>()->states = {"Pose1", "Pose2"};
    auto* model = character->add_component<tazo::CharacterModel>();
    model->directoryPath = std::string(TAZO_BINARY_DIR) + "/assets/models/Arka/";
    model->modelName = "Arka";
  }
  // The medallion's corners on the picture (pixels, rows down).
  std::vector<std::pair<float, float>> outline() const {
    std::vector<std::pair<float, float>> out;
    const engine::Mat4 m = medallion->transform().world_matrix();
    // The corners of a 5 cm square, listed in order round its edge. inside() joins neighbours in
    // the list, so another order would give a crossed outline.
    for (auto [x, y] : {std::pair{-0.025f, -0.025f}, {0.025f, -0.025f}, {0.025f, 0.025f}, {-0.025f, 0.025f}}) {
      const Vec3 c = m.transform_point({x, y, 0});
      // Camera model (rows down), then the picture filling the 1080 x 1920 screen (scale 2).
      const float u = 360 + 720 * c.x / c.z, v = 480 - 720 * c.y / c.z;
      // At scale 2 the 720 x 960 picture becomes 1440 x 1920: it fills the height and loses 180
      // layout pixels on each side. A point with x / z = 0.1 and y = 0 has u = 432, so sx = 684
      // and column 171; its v = 480 gives row 240.
      const float sx = 540 + 2 * (u - 360), sy = 960 - 2 * (v - 480);
      out.emplace_back(sx * kToPicture, static_cast<float>(kH) - sy * kToPicture);
    }
    return out;
  }
};

// Even-odd rule: counts the edges that a horizontal ray from the point crosses, and an odd number
// means inside.
bool inside(const std::vector<std::pair<float, float>>& poly, float x, float y) {
  bool in = false;
  // j trails i by one and starts at the last corner, which closes the outline. A horizontal edge
  // fails the first comparison below, so the division by the height difference never meets zero.
  for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++)
    if ((poly[i].second > y) != (poly[j].second > y) &&
        x < (poly[j].first - poly[i].first) * (y - poly[i].second) / (poly[j].second - poly[i].second) + poly[i].first)
      in = !in;
  return in;
}

struct Mask {
  std::vector<bool> on;
  long count = 0;
  double cx = 0, cy = 0;
  int bottom = -1;  // lowest row with a pixel
};

// Takes every pixel that is not almost black as part of the figure, so it suits scenes with
// nothing else visible in them.
Mask mask_of(const render::Bitmap& p) {
  Mask m;
  m.on.resize(static_cast<std::size_t>(p.width) * p.height);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const auto* px = &p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3];
      if (px[0] + px[1] + px[2] < 12) continue;
      m.on[static_cast<std::size_t>(y) * p.width + x] = true;
      ++m.count;
      m.cx += x, m.cy += y;
      m.bottom = std::max(m.bottom, y);
    }
  // cx and cy hold sums up to here and means after it; an empty mask keeps 0 rather than dividing
  // by zero.
  if (m.count) m.cx /= static_cast<double>(m.count), m.cy /= static_cast<double>(m.count);
  return m;
}

TEST_F(Frame, TheCharacterStandsOnItsMedallionAndMovesWithIt) {
  // The medallion lies on a table before the camera, tipped back 55 degrees.
  const auto pose_at = [](float x) { return engine::Mat4::trs({x, -0.025f, 0.28f}, {55, 0, 0}, {1, 1, 1}); };
  std::vector<Mask> masks;
  std::vector<std::vector<std::pair<float, float>>> outlines;
  for (float x : {0.0f, 0.03f}) {
    // A fresh engine and scene for each position. The scene function captures x and view by
    // reference, which holds because start() uses it within the same turn of the loop.
    engine::Engine e;
    ScanView view;
    e.register_scene("T", [&] { view.build(pose_at(x)); });
    e.start("T");
    auto r = renderer();
    r->draw();
    masks.push_back(mask_of(r->read_back()));
    outlines.push_back(view.outline());
    // Stops the test here, because an empty mask has bottom -1 and would send the loop over the
    // lowest rows to negative rows.
    ASSERT_GT(masks.back().count, 500) << "the character is drawn";
  }
  std::vector<double> feet_x, middle_x;
  for (std::size_t k = 0; k < masks.size(); ++k) {
    const Mask& m = masks[k];
    const auto& poly = outlines[k];
    // Its feet, the lowest rows of the figure, lie on the medallion's picture.
    long feet = 0, off = 0;
    double sum_x = 0;
    for (int y = m.bottom - 3; y <= m.bottom; ++y)
      for (int x = 0; x < kW; ++x)
        if (m.on[static_cast<std::size_t>(y) * kW + x]) {
          // The outline is in continuous coordinates, so the pixel is tested at its centre, half a
          // pixel in.
          const bool in = inside(poly, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
          (in ? feet : off)++;
          sum_x += x + 0.5;
        }
    // Also keeps the mean below from dividing by zero.
    ASSERT_GT(feet, 10) << k;
    EXPECT_EQ(off, 0) << k;
    feet_x.push_back(sum_x / static_cast<double>(feet + off));
    // And the figure stands over the medallion's middle.
    float lo = 1e9f, hi = -1e9f;
    for (auto [x, y] : poly) lo = std::min(lo, x), hi = std::max(hi, x);
    middle_x.push_back((lo + hi) / 2);
    // The tolerance grows with the medallion. Its near edge lies at 0.28 - 0.025 x sin 55 = 0.26 m
    // and is about 69 picture pixels wide, so the figure may be off by some 9.
    EXPECT_NEAR(m.cx, middle_x.back(), (hi - lo) / 8) << k;
    EXPECT_NEAR(feet_x.back(), middle_x.back(), (hi - lo) / 8) << k;
  }
  // Moved 3 cm to the right, the feet go as far as the medallion does on the picture.
  EXPECT_GT(middle_x[1] - middle_x[0], 30);
  // At the medallion's centre, 0.28 m away, 3 cm are 720 x 0.03 / 0.28 = 77 camera pixels, doubled
  // on the screen and quartered in the picture: about 39.
  EXPECT_NEAR(feet_x[1] - feet_x[0], middle_x[1] - middle_x[0], 2);
  // Only x changed between the two poses, so the height must stay.
  EXPECT_NEAR(masks[1].cy, masks[0].cy, 2);
}

TEST_F(Frame, TheAnimatorsTwoPosesLookDifferent) {
  engine::Engine e;
  ScanView view;
  e.register_scene("T", [&] { view.build(engine::Mat4::trs({0, -0.025f, 0.28f}, {55, 0, 0}, {1, 1, 1})); });
  e.start("T");
  auto r = renderer();
  std::vector<Mask> masks;
  for (const char* state : {"", "Pose1", "Pose2"}) {
    if (*state) view.character->get_component<engine::Animator>()->play(state);
    // play() is followed by a step before shown() and the picture are looked at, so the model has
    // had a frame to take up the new state.
    e.step();
    EXPECT_EQ(view.character->get_component<tazo::CharacterModel>()->shown(), state);
    r->draw();
    masks.push_back(mask_of(r->read_back()));
  }
  for (std::size_t a = 0; a < masks.size(); ++a)
    for (std::size_t b = a + 1; b < masks.size(); ++b) {
      long differ = 0, either = 0;
      for (std::size_t i = 0; i < masks[a].on.size(); ++i) {
        // Pixels in just one of the masks, over pixels in at least one. Two figures of 1000 pixels
        // sharing 900 give 200 / 1100 = 0.18 and pass; sharing 950 they give 100 / 1050 = 0.095
        // and fail. Two empty masks give 0 / 0, which also fails.
        differ += masks[a].on[i] != masks[b].on[i];
        either += masks[a].on[i] || masks[b].on[i];
      }
      EXPECT_GT(static_cast<double>(differ) / static_cast<double>(either), 0.12) << a << " and " << b;
    }
}

TEST_F(Frame, AMissingModelIsOneWarningAndAMagentaBox) {
  engine::LogCapture log;
  engine::Engine e;
  ScanView view;
  e.register_scene("T", [&] {
    // Untilted and on the camera's axis, so the character's origin projects to (540, 960), the
    // point sampled below.
    view.build(engine::Mat4::trs({0, 0, 0.3f}, {0, 0, 0}, {1, 1, 1}));
    // Replaces the name build() has just set while the scene is still being made, before anything
    // is drawn.
    view.character->get_component<tazo::CharacterModel>()->modelName = "Nobody";
  });
  e.start("T");
  auto r = renderer();
  r->draw();
  expect_near(at(r->read_back(), {540, 960}), {255, 0, 255}, "placeholder box");
  // Compares the whole message, path included, and requires it exactly once.
  EXPECT_EQ(log.count(std::string("Character model ") + TAZO_BINARY_DIR +
                      "/assets/models/Arka/Nobody.obj not found; a placeholder is drawn"),
            1u);
}

}  // namespace
