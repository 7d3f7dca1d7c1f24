#pragma once
// Scene loading with a percentage display, the fade that clears a full-screen overlay, and
// the landing effect that an animation asks for by name.
#include "platform/engine/engine.hpp"
#include "platform/engine/physics.hpp"
#include "platform/engine/ui.hpp"

#include <string>

namespace tazo {

class ChangeScene : public engine::Component {
 public:
  static inline engine::Ref<ChangeScene> instance;  // the one created last

  engine::Ref<engine::Text> percenttext;  // may be absent

  // Starts loading `namalevel` from the next frame on and returns at once.
  void ClickAsync(std::string namalevel);

  // The progress as shown: progress x 100 as a general decimal number, then "%".
  static std::string PercentText(float progress);

 protected:
  void awake() override;

 private:
  engine::Task LoadLevelWithBar(std::string level);
};

class FadeToZero : public engine::Component {
 public:
  engine::Ref<engine::Image> transisi;

 protected:
  void on_enable() override;
};

class KeyAnimManager : public engine::Component {
 public:
  engine::Ref<engine::ParticleSystem> VFXLanding;

  KeyAnimManager();
  // Called by the object's animation events with the name of a routine of this object.
  void invoker(std::string namaVFX);

 private:
  void playVFXLanding();
};

}  // namespace tazo
