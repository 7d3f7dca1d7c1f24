#pragma once
// The main menu controller: the screen switches behind one fade to black, the tutorial
// pages, the rarity choice kept in the stored settings, and the two collection decks.
#include "platform/engine/engine.hpp"
#include "platform/engine/ui.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tazo {

// The stored setting that holds the rarity group the scan scene makes live.
inline constexpr const char* kChosenRaritySetting = "ChosenRarity";

class MenuManager : public engine::Component {
 public:
  // One character's medallion pictures and collected flags, in deck order (element k is
  // deck number k + 1).
  struct MarkersUnlocked {
    std::vector<std::shared_ptr<const engine::Sprite>> markerSprites;
    std::vector<bool> isUnlocked;
  };

  // Scene-configured, in the order the scene editor shows them.
  engine::Ref<engine::Image> transisi;
  std::shared_ptr<const render::Material> grayScale;
  engine::Ref<engine::GameObject> panelMainMenu;
  engine::Ref<engine::GameObject> panelDeckByChar;
  engine::Ref<engine::GameObject> panelDeckTazos;
  engine::Ref<engine::GameObject> panelPopUpDetailTazos;
  engine::Ref<engine::GameObject> panelHTP;
  engine::Ref<engine::GameObject> panelPopUpChooseRarity;
  engine::Ref<engine::Image> HTPImage;
  std::vector<std::shared_ptr<const engine::Sprite>> HTPSprites;
  std::vector<std::string> tutorialString;
  engine::Ref<engine::Text> tutorialText;
  int pages = 0;
  std::vector<int> CharCollected;
  engine::Ref<engine::Text> totalCollection;
  std::vector<engine::Ref<engine::Text>> charCollection;
  std::vector<engine::Ref<engine::Image>> allCharDeck;
  engine::Ref<engine::RectTransform> contentScrollview;
  int totalCollected = 0;
  std::vector<int> jumlahMarker;
  std::vector<std::string> namaChar;
  std::vector<engine::Ref<engine::GameObject>> allMarker;
  engine::Ref<engine::Text> namaJumlah;
  engine::Ref<engine::RectTransform> contentScrollview2;
  std::vector<MarkersUnlocked> charMarkerList;
  engine::Ref<engine::Image> biggerTazos;

  // Bound to the scene's buttons.
  void OpenDeck();
  void ScanCard();
  void HTP();
  void OpenChoose();
  void BackTo(int whichMenu);
  void nextTutor();
  void prevTutor();
  void ChosenRarity(int rarity);
  void OpenDeckMarker(int whichChar);
  void OpenPopUp(engine::Image* zoomIn);

 private:
  engine::Task FadeToBlack(int option);
  engine::Task waitHTPAnim();
  void InitDeck();
  void closeDeckChar();
  void closeDeckMarker();

  // The number of characters every per-character array can serve.
  std::size_t CharacterCount() const;
};

}  // namespace tazo
