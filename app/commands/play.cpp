// `tazo play`: the app's main job, the headless player (app/player). A build that lacks some
// of the app's scenes runs the engine's smoke scene instead and says so.
#include "app/command_registry.hpp"
#include "app/commands/program_commands.hpp"
#ifdef TAZO_FULL_PLAYER
#include "app/player/player.hpp"
#endif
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

[[maybe_unused]] int run_smoke(int max_frames) {
  engine::Engine e;
  e.register_scene("Smoke", [] {
    auto* go = engine::GameObject::create("Overlay");
    auto* img = go->add_component<engine::Image>();
    img->set_alpha(0);
    go->add_component<SmokeDriver>()->overlay = img;
  });
  e.start("Smoke");
  bool quit = e.step_until([&] { return e.quit_requested(); }, max_frames);
  std::cout << "smoke scene: " << (quit ? "finished" : "did not finish") << " after " << e.frame()
            << " frames (" << e.time() << " s virtual)\n";
  return quit ? 0 : 1;
}

}  // namespace

TAZO_COMMAND("play", [](CLI::App& root, int& exit_code) {
#ifdef TAZO_FULL_PLAYER
  auto* cmd = root.add_subcommand(tazo::app::kPlayCommand.name, tazo::app::kPlayCommand.description);
  auto o = std::make_shared<tazo::player::PlayerOptions>();
  cmd->add_option("script", o->script_path, "Session script (default: the shipped session)");
  cmd->add_option("--server", o->server_url, "Use this game server instead of the embedded one");
  cmd->add_option("--data", o->data_dir, "Data folder (default: per user)");
  cmd->add_flag("--fresh", o->fresh, "Use a new temporary data folder");
  cmd->add_flag("--interactive", o->interactive,
                "Read commands from the terminal; print the screen after each");
  cmd->add_flag("--json", o->json, "Write the transcript as JSON lines");
  cmd->add_flag("--realtime", o->realtime, "Pace the frames at 60 per second");
  cmd->add_option("--account", o->account_email, "E-mail of the local games-services account");
  cmd->add_option("--app-version", o->version, "The app's version text (default: the build's)");
  cmd->add_option("--assets", o->assets_dir, "Packed assets folder (default: the build's)");
  cmd->add_option("--camera", o->camera,
                  "Use the machine's camera N as the device camera, pictures recognised in its frames "
                  "(implies --realtime)")
      ->check(CLI::Range(0, 1000));
  cmd->footer(tazo::player::ScriptHelp());
  cmd->callback([&exit_code, o] {
    // A live camera runs in real time; the virtual clock must not race ahead of it.
    if (o->camera >= 0) o->realtime = true;
    exit_code = tazo::player::RunPlayer(*o, std::cout, std::cin);
  });
#else
  auto* cmd = root.add_subcommand("play", "Run the app headless (this build: the engine smoke scene)");
  auto max_frames = std::make_shared<int>(600);
  cmd->add_option("--max-frames", *max_frames, "Frames to run at most")->check(CLI::PositiveNumber);
  cmd->callback([&exit_code, max_frames] {
    std::cout << "tazo play: the app's scenes are not all in place yet; running the engine smoke scene\n";
    exit_code = run_smoke(*max_frames);
  });
#endif
});
