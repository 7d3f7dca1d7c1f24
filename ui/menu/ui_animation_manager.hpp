#pragma once
// The main menu's screen animations, each addressed by name and run a beat after it is asked
// for: the menu's entry, the return to it, the slide-in of the character cards, the scale-in of
// the medallion slots and the rise of the rarity buttons.
#include "platform/engine/engine.hpp"

#include <string>
#include <vector>

namespace tazo {

class UIAnimationManager : public engine::Component {
 public:
  // How long after a request a named animation runs.
  static constexpr double kDelay = 0.1;

  UIAnimationManager();

  static inline engine::Ref<UIAnimationManager> instance;  // the one live UIAnimationManager

  // Scene-configured elements; their transforms are animated.
  engine::Ref<engine::GameObject> buletBiru;
  engine::Ref<engine::GameObject> LogoTovi;
  engine::Ref<engine::GameObject> btnDeck;
  engine::Ref<engine::GameObject> btnScanCard;
  engine::Ref<engine::GameObject> btnHTP;
  std::vector<engine::Ref<engine::GameObject>> Chars;
  std::vector<engine::Ref<engine::GameObject>> Tazos;
  engine::Ref<engine::GameObject> RarityCommon;
  engine::Ref<engine::GameObject> RarityRare;
  engine::Ref<engine::GameObject> RarityEpic;
  engine::Ref<engine::GameObject> RarityLegendary;
  std::string NamaFunction;  // played when the scene starts

  void ResetMainMenu();
  void MainMenu();
  void BackToMainMenu();
  void DeckChar();
  void DeckTazos();
  void ChooseRarity();
  // Runs the operation of that name a beat later; scene events use it.
  void invoker(const std::string& NamaFunctionnya);

 protected:
  void awake() override;
  void start() override;

 private:
  engine::Task MainMenuAnim();
  engine::Task BackToMainMenuAnim();
  engine::Task DeckCharAnim();
  engine::Task DeckTazosAnim();
  engine::Task ChooseRarityAnim();
};

}  // namespace tazo
