#include "ui/menu/adapting_event_system_drag_threshold.hpp"

#include "platform/engine/log.hpp"

#include <cmath>
#include <limits>
#include <optional>

namespace tazo {

std::optional<int> RoundHalfToEven(float value) {
  if (!std::isfinite(value)) return std::nullopt;
  // value - floor(value) is exact in float, so the tie test sees the value as computed.
  float r = std::floor(value);
  const float frac = value - r;
  if (frac > 0.5f || (frac == 0.5f && std::fmod(r, 2.0f) != 0)) r += 1;
  if (r < static_cast<float>(std::numeric_limits<int>::min()) ||
      r >= -static_cast<float>(std::numeric_limits<int>::min()))
    return std::nullopt;
  return static_cast<int>(r);
}

void AdaptingEventSystemDragThreshold::awake() {
  if (runOnAwake) UpdatePixelDrag(engine::Engine::current().screen_dpi());
}

void AdaptingEventSystemDragThreshold::Reset() {
  if (!eventSystem) eventSystem = game_object().get_component<engine::EventSystem>();
}

void AdaptingEventSystemDragThreshold::UpdatePixelDrag(float screenDpi) {
  auto* events = eventSystem.get();
  if (!events) {
    engine::log_warning(
        "Trying to set pixel drag for adapting to screen dpi, but there is no event system assigned to the "
        "script",
        this);
    return;
  }
  // 32-bit arithmetic on purpose: the threshold must match what the same density gives on
  // every device, halves included.
  const float s = screenDpi / static_cast<float>(referenceDPI);
  const float v = referencePixelDrag * s;
  const auto threshold = RoundHalfToEven(v);
  if (!threshold) {
    // A reference density of 0 has no meaningful ratio; keep the threshold we have.
    engine::log_warning("Drag threshold for " + std::to_string(screenDpi) + " dpi at a reference of " +
                            std::to_string(referenceDPI) + " dpi is not a number of pixels; left at " +
                            std::to_string(events->pixel_drag_threshold),
                        this);
    return;
  }
  events->pixel_drag_threshold = *threshold;
}

void AdaptingEventSystemDragThreshold::update() {
  const auto& input = engine::Engine::current().input();
  const int n = input.touch_count();
  if (n == 0) return;
  if (!disableBtnList.empty()) DisableBtnControll();
  auto* events = engine::EventSystem::current();
  if (!events) return;
  // The first finger is never tested, so its press always goes through.
  for (int i = 1; i < n; ++i) {
    for (const auto& hit : events->raycast_all(input.touch(i).position)) {
      if (!hit.game_object) continue;
      if (auto* button = hit.game_object->get_component<engine::Button>()) {
        disableBtnList.emplace_back(button);
        button->interactable = false;
      }
    }
  }
}

void AdaptingEventSystemDragThreshold::on_scene_loaded(const std::string& /*scene*/) { DisableBtnControll(); }

void AdaptingEventSystemDragThreshold::DisableBtnControll() {
  for (const auto& b : disableBtnList)
    if (auto* button = b.get()) button->interactable = true;
  disableBtnList.clear();
}

}  // namespace tazo
