/*
 * Fades an overlay to zero when its component is enabled, and plays a landing effect requested by
 * name; an unset reference only logs a warning.
 */
#include "ui/loading/scene_loading.hpp"

#include "platform/engine/log.hpp"
#include "platform/engine/tween.hpp"

namespace tazo {

void FadeToZero::on_enable() {
  if (!transisi) {
    engine::log_warning("FadeToZero has no overlay to fade", this);
    return;
  }
  engine::tween::fade(*transisi, 0.0f, 0.5f);
}

KeyAnimManager::KeyAnimManager() {
  // invoker finds the routine by this string, so animation events must use the same spelling.
  register_invokable("playVFXLanding", [this] { playVFXLanding(); });
}

void KeyAnimManager::invoker(std::string namaVFX) { invoke(namaVFX, 0); }

void KeyAnimManager::playVFXLanding() {
  if (!VFXLanding) {
    engine::log_warning("KeyAnimManager has no landing effect", this);
    return;
  }
  VFXLanding->play();
}

}  // namespace tazo
