#pragma once
// Scene loading with a percentage display. It lives beside the scene stack because the account
// flow loads the main menu with it and the menus load scenes with it too.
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

}  // namespace tazo
