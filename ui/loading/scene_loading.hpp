#pragma once
// The fade that clears a full-screen overlay, and the landing effect that an animation asks for
// by name. Scene loading itself is core/change_scene.hpp.
#include "core/change_scene.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/physics.hpp"
#include "platform/engine/ui.hpp"

#include <string>

namespace tazo {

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
