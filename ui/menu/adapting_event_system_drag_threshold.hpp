#pragma once
// Sets the UI drag threshold from the screen's density, so that a drag starts after about the
// same physical distance on every screen, and keeps a second finger from pressing buttons.
#include "platform/engine/engine.hpp"
#include "platform/engine/ui.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tazo {

class AdaptingEventSystemDragThreshold : public engine::Component {
 public:
  engine::Ref<engine::EventSystem> eventSystem;
  int referenceDPI = 100;
  float referencePixelDrag = 8;
  bool runOnAwake = true;
  std::vector<engine::Ref<engine::Button>> disableBtnList;

  void UpdatePixelDrag(float screenDpi);
  // The scene editor's first set-up: an empty event system field takes the one on this object.
  void Reset();

 protected:
  void awake() override;
  void update() override;
  void on_scene_loaded(const std::string& scene) override;

 private:
  // Makes the buttons of the list interactive again and empties it.
  void DisableBtnControll();
};

// The nearest integer to `value`, halves to the even neighbour; nullopt when the value is not
// finite or does not fit an int.
std::optional<int> RoundHalfToEven(float value);

}  // namespace tazo
