/*
 * Loads a scene in a coroutine and shows its progress as a percentage. ClickAsync starts the task,
 * which holds back scene activation until the progress reaches 0.9, then allows it and keeps
 * yielding once per frame until the load is done.
 */
#include "core/change_scene.hpp"

#include "platform/engine/log.hpp"

#include <cstdio>

namespace tazo {

namespace {
[[maybe_unused]] const bool kResetPerRun = [] {
  engine::Engine::on_new_run([] { ChangeScene::instance = nullptr; });
  return true;
}();
}  // namespace

void ChangeScene::awake() { instance = this; }

void ChangeScene::ClickAsync(std::string namalevel) { start_task(LoadLevelWithBar(std::move(namalevel))); }

std::string ChangeScene::PercentText(float progress) {
  // Six significant digits, trailing zeros dropped: fractions show, the float noise of the
  // multiplication (67.49999 for 0.675) does not.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", static_cast<double>(progress * 100.0f));
  return std::string(buf) + "%";
}

engine::Task ChangeScene::LoadLevelWithBar(std::string level) {
  co_await engine::next_frame();
  engine::log_info("loadscene");
  engine::SceneLoadPtr load = engine::Engine::current().load_scene_async(level);
  if (!load) co_return;  // the engine has said why
  if (percenttext) percenttext->game_object().set_active(true);
  load->allow_scene_activation = false;
  while (!load->is_done()) {
    if (percenttext) percenttext->text = PercentText(load->progress());
    // From here on "100%" replaces the figure written just above before the coroutine yields, so a
    // load waiting at 0.9 does not show "90%".
    if (load->progress() >= 0.9f) {
      load->allow_scene_activation = true;
      if (percenttext) percenttext->text = "100%";
    }
    co_await engine::next_frame();
  }
}

}  // namespace tazo
