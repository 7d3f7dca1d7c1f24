// `tazo play`: the app's main job. Until the app's scenes are all in place this runs the
// engine's smoke scene: a few objects, a task and a tween stepped on the virtual clock.
#include "app/command_registry.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/tween.hpp"
#include "platform/engine/ui.hpp"

#include <iostream>

namespace {

struct SmokeDriver : engine::Component {
  engine::Image* overlay = nullptr;
  engine::Task run() {
    engine::log_info("smoke: fading the overlay in");
    co_await engine::tween::fade(*overlay, 1.0f, 0.5f);
    engine::log_info("smoke: overlay opaque at t=" + std::to_string(engine::Engine::current().time()));
    co_await engine::wait_seconds(0.25);
    engine::Engine::current().quit();
  }
  void start() override { start_task(run()); }
};

int run_smoke(int max_frames) {
  engine::Engine e;
  e.register_scene("Smoke", [] {
    auto* go = engine::GameObject::create("Overlay");
    auto* img = go->add_component<engine::Image>();
    img->set_alpha(0);
    go->add_component<SmokeDriver>()->overlay = img;
  });
  e.start("Smoke");
  bool quit = e.step_until([&] { return e.quit_requested(); }, max_frames);
  std::cout << "smoke scene: " << (quit ? "finished" : "did not finish") << " after " << e.frame() << " frames ("
            << e.time() << " s virtual)\n";
  return quit ? 0 : 1;
}

}  // namespace

TAZO_COMMAND("play", [](CLI::App& root, int& exit_code) {
  auto* cmd = root.add_subcommand("play", "Run the app headless (for now: the engine smoke scene)");
  auto max_frames = std::make_shared<int>(600);
  cmd->add_option("--max-frames", *max_frames, "Frames to run at most")->check(CLI::PositiveNumber);
  cmd->callback([&exit_code, max_frames] {
    std::cout << "tazo play: the app's scenes are not all in place yet; running the engine smoke scene\n";
    exit_code = run_smoke(*max_frames);
  });
});
