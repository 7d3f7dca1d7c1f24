// Frame time of the renderer on Mesa's llvmpipe, the pixels read back each frame, at the
// phone's 1080 x 1920 and at half of it, for the main menu, a deck of 150 medallion slots and
// the scan scene (camera picture and one character); each against an empty frame (clear and
// read back) in the same run. Also the PNG writers a screenshot goes through.
//
// llvmpipe runs on LP_NUM_THREADS threads; this program sets 2 (a CI machine's cores) unless
// the environment says otherwise.
#include "app/scenes/scenes.hpp"
#include "content/content_pack.hpp"
#include "platform/ar/camera.hpp"
#include "platform/ar/tracker.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/ui.hpp"
#include "platform/render/camera_view.hpp"
#include "platform/render/frame_renderer.hpp"
#include "platform/render/material.hpp"
#include "platform/render/picture_library.hpp"
#include "platform/render/png_writer.hpp"

#include <benchmark/benchmark.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#if __has_include(<stb/stb_image_write.h>)
#include <stb/stb_image_write.h>
#else
#include <stb_image_write.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

namespace {

const std::string kAssets = std::string(TAZO_BINARY_DIR) + "/assets";

struct Size {
  const char* name;
  int width, height;
};
// The second size halves both sides, so it has a quarter of the pixels: 518,400 against 2,073,600.
// Comparing the two separates the cost per pixel from the cost per draw.
constexpr Size kSizes[] = {{"1080x1920", 1080, 1920}, {"540x960", 540, 960}};

engine::EngineOptions Options() {
  engine::EngineOptions o;
  o.packed_assets_folder = kAssets;
  return o;
}

// Reads and parses the pack from disk on each call. The callers do so during scene setup, outside
// the timed loop.
tazo::app::AppConfig Config() {
  tazo::app::AppConfig c;
  c.pack = tazo::content::LoadContentPack(kAssets + "/content/pack.json");
  return c;
}

// The app's main menu once its entry animation has run.
void MainMenu(engine::Engine& e) {
  tazo::app::RegisterMainMenuScene(e, Config());
  e.start(tazo::app::kMainMenuScene);
  e.step_seconds(3);
}

// 150 medallion slots on one screen, 10 by 15, every other one gray, each with its own
// picture, over a panel with a title.
void Deck150(engine::Engine& e) {
  e.register_scene("Deck", [] {
    const auto pack = tazo::content::LoadContentPack(kAssets + "/content/pack.json");
    // The shader is registered first, because the next line looks it up by the same name.
    render::Shader::register_shader("UI/Grayscale", render::render_queue::kTransparent);
    auto gray = std::make_shared<render::Material>(render::Shader::find("UI/Grayscale"));
    // Creates an object with a rectangle of the given size and position under `parent`, and
    // returns it so that the caller can add its own component.
    auto make = [](const std::string& name, engine::GameObject* parent, engine::Vec2 at, engine::Vec2 size) {
      auto* g = engine::GameObject::create(name, parent);
      auto* r = g->add_component<engine::RectTransform>();
      r->size = size;
      r->set_anchored_position(at);
      return g;
    };
    auto sprite = [](const std::string& name) {
      auto s = std::make_shared<engine::Sprite>();
      s->name = name;
      return s;
    };
    auto* canvas = make("Canvas", nullptr, {0, 0}, {1080, 1920});
    auto* panel = make("Panel", canvas, {0, 0}, {1080, 1920});
    panel->add_component<engine::Image>()->sprite = sprite("PanelDeckTazosBackground");
    make("Title", panel, {0, 860}, {900, 80})->add_component<engine::Text>()->text = "All 150 medallions";
    auto* view = make("View", panel, {0, -60}, {1080, 1700});
    view->add_component<engine::ScrollRect>();
    // Stops at the end of the pack if it holds fewer than 150 medallions, so the case then draws a
    // smaller deck.
    for (std::size_t k = 0; k < pack.medallions.size() && k < 150; ++k) {
      // Columns run left to right and rows top to bottom, 108 units apart, which leaves 8 between
      // slots of 100. Slot 0 is at (-486, 780); slot 149 is column 9, row 14, at (486, -732). The
      // outer edges at -536 and 536 stay within the 1080 wide canvas.
      const float x = -486 + 108 * static_cast<float>(k % 10), y = 780 - 108 * static_cast<float>(k / 10);
      auto* img = make("Slot" + std::to_string(k), view, {x, y}, {100, 100})->add_component<engine::Image>();
      img->sprite = sprite(pack.medallions[k].marker_name);
      // The odd slots share one gray material, so gray and plain slots alternate in drawing order.
      if (k % 2) img->material = gray;
    }
  });
  e.start("Deck");
  e.step();
}

// One plain full-screen rectangle, and the same with a picture: the renderer's fill rate.
void OneQuad(engine::Engine& e, const char* sprite) {
  // Captures the pointer and not the text, so the name must outlive the scene; main passes a
  // string literal or null.
  e.register_scene("Quad", [sprite] {
    auto* g = engine::GameObject::create("Quad");
    g->add_component<engine::RectTransform>()->size = {1080, 1920};
    auto* img = g->add_component<engine::Image>();
    img->color = {0.2f, 0.4f, 0.6f, 1};
    // With null no sprite is set and the rectangle is drawn in its colour alone, which is the
    // plain_quad case.
    if (sprite) {
      auto s = std::make_shared<engine::Sprite>();
      s->name = sprite;
      img->sprite = s;
    }
  });
  e.start("Quad");
  e.step();
}

// The scan scene tracking one medallion of the common group, tipped back on a table, its
// character standing on it; the camera picture is painted anew each frame.
struct Scan {
  // The view finds its pictures through `this`, so a Scan must stay at one address while the view
  // is in use. Being declared first, `pictures` is destroyed after `view`.
  std::unique_ptr<render::PictureLibrary> pictures;
  std::unique_ptr<render::SimulatedCameraView> view;
  void setup(engine::Engine& e) {
    pictures = std::make_unique<render::PictureLibrary>(std::vector<std::string>{kAssets + "/pictures"});
    view = std::make_unique<render::SimulatedCameraView>([this](const std::string& n) { return pictures->find(n); });
    auto& camera = ar::CameraDevice::instance();
    // The camera device is a single shared object and takes its painter from this view, so the
    // Scan has to outlive the frames drawn from it.
    camera.set_view_painter(view->painter());
    camera.set_pictures_wanted(true);
    tazo::app::RegisterScanScene(e, Config());
    e.start(tazo::app::kScanScene);
    // Tracker data loads while the engine steps, so this polls with a 2 ms sleep between steps.
    // 3000 rounds bound the wait at roughly 6 seconds plus the time of the steps.
    for (int i = 0; i < 3000 && !ar::TrackerManager::instance().is_tracker_data_load_completed(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      e.step();
    }
    e.step_seconds(1);
    // Shown once loading is over: the picture lies 0.28 in front of the camera and 0.025 below its
    // axis, turned by 55 about the x axis. The second of steps that follows lets the scene react
    // before any frame is timed.
    camera.live().show("Uncommon_Arka_0_1", engine::Mat4::trs({0, -0.025f, 0.28f}, {55, 0, 0}, {1, 1, 1}));
    e.step_seconds(1);
  }
};

// Times draw plus read-back of one scene. The library may call this several times while it looks
// for a suitable iteration count, and each call builds the engine, scene and renderer afresh; none
// of that is timed, as it happens before the loop.
void Frames(benchmark::State& state, const Size& size, const std::function<void(engine::Engine&)>& scene,
            bool step_each_frame) {
  engine::set_console_log(false);
  engine::Engine e(Options());
  scene(e);
  render::RendererOptions o;
  o.width = size.width;
  o.height = size.height;
  std::unique_ptr<render::FrameRenderer> r;
  try {
    r = render::FrameRenderer::Offscreen(o);
  } catch (const std::exception& ex) {
    // Without a working offscreen device the case is reported as skipped with the reason. The
    // return is needed so that the timed loop is not entered with a null renderer.
    state.SkipWithError(ex.what());
    return;
  }
  r->draw();
  benchmark::DoNotOptimize(r->read_back());  // first frame: textures and meshes uploaded
  for (auto _ : state) {
    // Used for the scan scene, whose picture changes each frame. The engine step runs with the
    // clock stopped, so the figure holds rendering and read-back but not game logic.
    if (step_each_frame) {
      state.PauseTiming();
      e.step();
      state.ResumeTiming();
    }
    r->draw();
    // The read-back belongs to the measured frame: the drawing has to be finished before its
    // pixels can be copied out.
    auto p = r->read_back();
    benchmark::DoNotOptimize(p.rgb.data());
  }
  // Taken from the renderer's statistics after the loop, so it describes the drawing of a frame
  // and is not a sum made here.
  state.counters["draw_calls"] = r->stats().draw_calls;
  state.SetLabel(r->device_name());
}

// The baseline for Frames: the same renderer options and the same read-back, but no engine and no
// scene. Subtracting its time from a Frame case leaves the cost of the scene's own drawing.
void Empty(benchmark::State& state, const Size& size) {
  engine::set_console_log(false);
  render::RendererOptions o;
  o.width = size.width;
  o.height = size.height;
  std::unique_ptr<render::FrameRenderer> r;
  try {
    r = render::FrameRenderer::Offscreen(o);
  } catch (const std::exception& ex) {
    state.SkipWithError(ex.what());
    return;
  }
  for (auto _ : state) {
    r->draw_empty();
    auto p = r->read_back();
    benchmark::DoNotOptimize(p.rgb.data());
  }
}

// A picture of the main menu, once, to encode.
render::Bitmap MenuPicture(const Size& size) {
  engine::set_console_log(false);
  engine::Engine e(Options());
  MainMenu(e);
  render::RendererOptions o;
  o.width = size.width;
  o.height = size.height;
  auto r = render::FrameRenderer::Offscreen(o);
  r->draw();
  return r->read_back();
}

void PngLibpng(benchmark::State& state, const Size& size, int level) {
  const auto p = MenuPicture(size);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string error;
    auto out = render::EncodePng(p, error, level);
    // Overwritten in each pass; the picture and level do not change, so the last size stands for
    // them all in the KiB counter.
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["KiB"] = static_cast<double>(bytes) / 1024;
}

void PngStb(benchmark::State& state, const Size& size) {
  const auto p = MenuPicture(size);
  std::size_t bytes = 0;
  for (auto _ : state) {
    int len = 0;
    // The stride is width times 3 because the pixels are tightly packed RGB: 3240 bytes a row at
    // 1080 wide. The length of the result comes back through `len`.
    unsigned char* out = stbi_write_png_to_mem(p.rgb.data(), p.width * 3, p.width, p.height, 3, &len);
    bytes = static_cast<std::size_t>(len);
    benchmark::DoNotOptimize(out);
    // The encoder hands over a heap buffer that the caller must release, with the library's own
    // macro so that it matches the allocator. Skipping it would leak one picture per iteration.
    STBIW_FREE(out);
  }
  state.counters["KiB"] = static_cast<double>(bytes) / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  // The last argument 0 keeps a value already in the environment. This must run before the first
  // renderer is created, and it also ensures that the getenv below finds a value.
  setenv("LP_NUM_THREADS", "2", 0);
  std::cout << "llvmpipe threads (LP_NUM_THREADS): " << std::getenv("LP_NUM_THREADS") << "\n";
  // Static, so the capture-free lambda of the scan case can use it and it lives on until the
  // program ends, after the benchmarks have run.
  static Scan scan;
  for (const Size& s : kSizes) {
    const std::string n = s.name;
    // The size is captured by copy, since the lambda runs later, from RunSpecifiedBenchmarks. The
    // shared `Frame/` and `Png/` prefixes let a filter pick one group.
    benchmark::RegisterBenchmark(("Frame/empty/" + n).c_str(), [s](benchmark::State& st) { Empty(st, s); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Frame/plain_quad/" + n).c_str(), [s](benchmark::State& st) {
      Frames(st, s, [](engine::Engine& e) { OneQuad(e, nullptr); }, false);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Frame/picture_quad/" + n).c_str(), [s](benchmark::State& st) {
      Frames(st, s, [](engine::Engine& e) { OneQuad(e, "PanelMainMenuBackground"); }, false);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Frame/main_menu/" + n).c_str(),
                                 [s](benchmark::State& st) { Frames(st, s, MainMenu, false); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Frame/deck_150_slots/" + n).c_str(),
                                 [s](benchmark::State& st) { Frames(st, s, Deck150, false); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Frame/scan_scene/" + n).c_str(), [s](benchmark::State& st) {
      // The one case that passes true, so the scene advances between frames and the camera picture
      // has to be uploaded again.
      Frames(st, s, [](engine::Engine& e) { scan.setup(e); }, true);
    })->Unit(benchmark::kMillisecond);
  }
  for (const Size& s : kSizes) {
    const std::string n = s.name;
    for (int level : {1, 6})
      benchmark::RegisterBenchmark(("Png/libpng_level" + std::to_string(level) + "/" + n).c_str(),
                                   [s, level](benchmark::State& st) { PngLibpng(st, s, level); })
          ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Png/stb/" + n).c_str(), [s](benchmark::State& st) { PngStb(st, s); })
        ->Unit(benchmark::kMillisecond);
  }
  // The cases are registered by now; running them before registration would find nothing to run.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
