// The "MainMenu" scene: six screens on one canvas, built from the content pack. Every object
// has a unique name; the headless player presses buttons by those names, and each listener's
// label names the operation it calls.
#include "content/marker_name.hpp"
#include "app/scenes/scene_building.hpp"
#include "app/scenes/scenes.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/ui.hpp"
#include "platform/render/material.hpp"
#include "ui/loading/scene_loading.hpp"
#include "ui/menu/adapting_event_system_drag_threshold.hpp"
#include "ui/menu/menu_manager.hpp"
#include "ui/menu/ui_animation_manager.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace tazo::app {

namespace {

using engine::GameObject;
using engine::Vec2;
using namespace scene;

constexpr const char* kGrayShader = "UI/Grayscale";

const std::array<const char*, 5> kTutorialPages = {
    "Collect the printed tazos of your favourite characters.",
    "Tap Scan, pick the rarity printed on your tazo, then point the camera at its picture.",
    "When the picture is recognised, its character stands on it. Touch the character to make it pose.",
    "A tazo you scan for the first time joins your collection.",
    "Open the Deck to see every character and each tazo you have collected.",
};

// The rarity chooser's buttons, top to bottom, with the scan group each one makes live.
struct RarityButton {
  const char* name;
  int group;
};
const std::array<RarityButton, content::kRarityGroups> kRarityButtons = {{
    {"RarityCommon", 0},
    {"RarityRare", 1},
    {"RarityEpic", 2},
    {"RarityLegendary", 3},
}};

engine::Text* TextElement(const std::string& name, GameObject* parent, Vec2 at, std::string text) {
  return scene::TextElement(name, parent, at, {900, 80}, std::move(text));
}

GameObject* Panel(const std::string& name, GameObject* canvas, bool on) {
  auto* g = Element(name, canvas, {0, 0}, {kScreenW, kScreenH});
  Picture(g, name + "Background")->raycast_target = false;
  g->set_active(on);
  return g;
}

std::shared_ptr<const render::Material> GrayScaleMaterial() {
  render::Shader::register_shader(kGrayShader, render::render_queue::kTransparent);
  auto m = std::make_shared<render::Material>(render::Shader::find(kGrayShader));
  m->name = "GrayScale";
  return m;
}

void BuildMainMenu(const AppConfig& config) {
  const content::ContentPack& pack = config.pack;
  const auto gray = GrayScaleMaterial();

  auto* managerObject = GameObject::create("MenuManager");
  auto* menu = managerObject->add_component<MenuManager>();
  auto* animObject = GameObject::create("UIAnimationManager");
  auto* anim = animObject->add_component<UIAnimationManager>();
  anim->NamaFunction = "MainMenu";

  auto* eventObject = GameObject::create("EventSystem");
  eventObject->add_component<engine::EventSystem>();
  eventObject->add_component<AdaptingEventSystemDragThreshold>()->Reset();

  auto* canvas = Element("MainMenuCanvas", nullptr, {0, 0}, {kScreenW, kScreenH});
  auto* panelMainMenu = Panel("PanelMainMenu", canvas, true);
  auto* panelDeckByChar = Panel("PanelDeckByChar", canvas, false);
  auto* panelDeckTazos = Panel("PanelDeckTazos", canvas, false);
  auto* panelPopUp = Panel("PanelPopUpDetailTazos", canvas, false);
  auto* panelHTP = Panel("PanelHTP", canvas, false);
  auto* panelChooser = Panel("PanelPopUpChooseRarity", canvas, false);

  menu->grayScale = gray;
  menu->panelMainMenu = panelMainMenu;
  menu->panelDeckByChar = panelDeckByChar;
  menu->panelDeckTazos = panelDeckTazos;
  menu->panelPopUpDetailTazos = panelPopUp;
  menu->panelHTP = panelHTP;
  menu->panelPopUpChooseRarity = panelChooser;

  auto bind = [menu](engine::Button* b, std::string label, std::function<void(MenuManager&)> op) {
    engine::Ref<MenuManager> target = menu;
    b->add_listener(
        [target, op] {
          if (auto* m = target.get()) op(*m);
        },
        "MenuManager." + std::move(label));
  };

  // ---- main menu ----
  anim->buletBiru =
      &ImageElement("BuletBiru", panelMainMenu, {0, 300}, {700, 700}, MakeSprite("BuletBiru"))->game_object();
  anim->buletBiru->transform().local_scale = {0, 0, 0};
  anim->LogoTovi =
      &ImageElement("LogoTovi", panelMainMenu, {0, 650}, {600, 300}, MakeSprite("LogoTovi"))->game_object();
  anim->LogoTovi->transform().local_scale = {0, 0, 0};
  // The buttons wait off screen, where ResetMainMenu puts them, until the entry slides them in.
  auto* btnDeck = ButtonElement("DeckButton", panelMainMenu, {540, -200}, {600, 140});
  bind(btnDeck, "OpenDeck", [](MenuManager& m) { m.OpenDeck(); });
  auto* btnScan = ButtonElement("ScanButton", panelMainMenu, {-540, -400}, {600, 140});
  bind(btnScan, "OpenChoose", [](MenuManager& m) { m.OpenChoose(); });
  auto* btnHTP = ButtonElement("HowToPlayButton", panelMainMenu, {540, -600}, {600, 140});
  bind(btnHTP, "HTP", [](MenuManager& m) { m.HTP(); });
  anim->btnDeck = &btnDeck->game_object();
  anim->btnScanCard = &btnScan->game_object();
  anim->btnHTP = &btnHTP->game_object();

  // ---- deck by character ----
  menu->totalCollection =
      TextElement("TotalCollection", panelDeckByChar, {0, 820}, "Total Collection : 0/150");
  bind(ButtonElement("DeckByCharBackButton", panelDeckByChar, {-440, 880}, {160, 120}), "BackTo(4)",
       [](MenuManager& m) { m.BackTo(4); });
  const auto characters = static_cast<int>(pack.characters.size());
  auto* scroll = Element("DeckByCharScroll", panelDeckByChar, {0, -80}, {kScreenW, 1560});
  // The cards slide in to x = 293.62 on the content; the content sits that far left so that
  // they come to rest in the middle of the screen.
  auto* content = Element("DeckByCharContent", scroll, {-293.62f, 0},
                          {kScreenW, 220.0f * static_cast<float>(characters)});
  scroll->add_component<engine::ScrollRect>()->content = content;
  menu->contentScrollview = content->get_component<engine::RectTransform>();

  int largestDeck = 0;
  for (const auto& character : pack.characters) {
    const int c = character.index;
    const std::string n = std::to_string(c);
    largestDeck = std::max(largestDeck, character.deck_size);
    // The card slides in and out; its picture is gray until a medallion is collected.
    auto* card =
        ButtonElement("CharCard" + n, content, {800, 660 - 220.0f * static_cast<float>(c)}, {520, 200});
    bind(card, "OpenDeckMarker(" + n + ")", [c](MenuManager& m) { m.OpenDeckMarker(c); });
    auto* picture = ImageElement("CharCardImage" + n, &card->game_object(), {-160, 0}, {180, 180},
                                 MakeSprite(character.name));
    picture->material = gray;
    scene::TextElement("CharCardName" + n, &card->game_object(), {90, 40}, {320, 64}, character.display_name);
    auto* count = scene::TextElement("CharCardCount" + n, &card->game_object(), {90, -40}, {320, 64},
                                     "0/" + std::to_string(character.deck_size));
    menu->CharCollected.push_back(0);
    menu->charCollection.push_back(count);
    menu->allCharDeck.push_back(picture);
    menu->jumlahMarker.push_back(character.deck_size);
    menu->namaChar.push_back(character.display_name);
    anim->Chars.push_back(&card->game_object());

    MenuManager::MarkersUnlocked deck;
    deck.markerSprites.resize(static_cast<std::size_t>(std::max(character.deck_size, 0)));
    deck.isUnlocked.assign(deck.markerSprites.size(), false);
    menu->charMarkerList.push_back(std::move(deck));
  }
  // Medallion pictures in deck order; the pack has been checked, but a name that does not fit
  // the decks is left out rather than trusted.
  for (const auto& medallion : pack.medallions) {
    auto parts = TrySplitMarkerName(medallion.marker_name);
    if (!parts || parts->index < 0 || parts->index >= characters) continue;
    auto& sprites = menu->charMarkerList[static_cast<std::size_t>(parts->index)].markerSprites;
    if (parts->deckNumber < 1 || static_cast<std::size_t>(parts->deckNumber) > sprites.size()) continue;
    sprites[static_cast<std::size_t>(parts->deckNumber - 1)] = MakeSprite(medallion.marker_name);
  }

  // ---- deck by medallion ----
  menu->namaJumlah = TextElement("NamaJumlah", panelDeckTazos, {0, 820}, "");
  bind(ButtonElement("DeckTazosBackButton", panelDeckTazos, {-440, 880}, {160, 120}), "BackTo(5)",
       [](MenuManager& m) { m.BackTo(5); });
  auto* scroll2 = Element("DeckTazosScroll", panelDeckTazos, {0, -80}, {kScreenW, 1560});
  const int rows = (largestDeck + 2) / 3;
  auto* content2 =
      Element("DeckTazosContent", scroll2, {0, 0}, {kScreenW, 320.0f * static_cast<float>(rows)});
  scroll2->add_component<engine::ScrollRect>()->content = content2;
  menu->contentScrollview2 = content2->get_component<engine::RectTransform>();
  for (int k = 0; k < largestDeck; ++k) {
    const std::string name = "TazosSlot" + std::to_string(k);
    auto* slot = ButtonElement(
        name, content2, {-320 + 320.0f * static_cast<float>(k % 3), 620 - 320.0f * static_cast<float>(k / 3)},
        {280, 280});
    auto& slotObject = slot->game_object();
    engine::Ref<engine::Image> image = slotObject.get_component<engine::Image>();
    image->sprite = nullptr;
    image->material = gray;
    bind(slot, "OpenPopUp(" + name + ")", [image](MenuManager& m) { m.OpenPopUp(image.get()); });
    slotObject.transform().local_scale = {0, 0, 0};
    slotObject.set_active(false);
    menu->allMarker.push_back(&slotObject);
    anim->Tazos.push_back(&slotObject);
  }

  // ---- detail pop-up ----
  menu->biggerTazos = ImageElement("BiggerTazos", panelPopUp, {0, 100}, {760, 760});
  auto* close = ButtonElement("PopUpCloseButton", panelPopUp, {0, -520}, {300, 120});
  // The deck by medallion stays on under the pop-up; switching it off here lets the switch
  // back show it anew, so that its fade clears the overlay.
  engine::Ref<GameObject> deckTazos = panelDeckTazos;
  close->add_listener(
      [deckTazos] {
        if (auto* g = deckTazos.get()) g->set_active(false);
      },
      "PanelDeckTazos.SetActive(false)");
  bind(close, "BackTo(8)", [](MenuManager& m) { m.BackTo(8); });

  // ---- tutorial ----
  for (std::size_t i = 0; i < kTutorialPages.size(); ++i) {
    menu->HTPSprites.push_back(MakeSprite("HTP" + std::to_string(i + 1)));
    menu->tutorialString.emplace_back(kTutorialPages[i]);
  }
  menu->HTPImage = ImageElement("HTPImage", panelHTP, {0, 200}, {900, 1100}, menu->HTPSprites[0]);
  menu->tutorialText = TextElement("TutorialText", panelHTP, {0, -560}, menu->tutorialString[0]);
  bind(ButtonElement("PrevTutorButton", panelHTP, {-330, -800}, {300, 140}), "prevTutor",
       [](MenuManager& m) { m.prevTutor(); });
  bind(ButtonElement("NextTutorButton", panelHTP, {330, -800}, {300, 140}), "nextTutor",
       [](MenuManager& m) { m.nextTutor(); });
  bind(ButtonElement("HowToPlayCloseButton", panelHTP, {440, 880}, {160, 120}), "BackTo(4)",
       [](MenuManager& m) { m.BackTo(4); });

  // ---- rarity chooser ----
  std::array<engine::Ref<GameObject>*, content::kRarityGroups> rarityFields = {
      &anim->RarityCommon, &anim->RarityRare, &anim->RarityEpic, &anim->RarityLegendary};
  for (std::size_t i = 0; i < kRarityButtons.size(); ++i) {
    const RarityButton r = kRarityButtons[i];
    auto* b = ButtonElement(r.name, panelChooser, {0, -650}, {700, 150});
    bind(b, "ChosenRarity(" + std::to_string(r.group) + ")",
         [r](MenuManager& m) { m.ChosenRarity(r.group); });
    bind(b, "ScanCard", [](MenuManager& m) { m.ScanCard(); });
    *rarityFields[i] = &b->game_object();
  }
  bind(ButtonElement("ChooseRarityCloseButton", panelChooser, {440, 880}, {160, 120}), "BackTo(4)",
       [](MenuManager& m) { m.BackTo(4); });

  // ---- the overlay, made last so that it draws over everything ----
  auto* overlay = ImageElement("Transisi", canvas, {0, 0}, {kScreenW, kScreenH});
  overlay->color = {0, 0, 0, 1};  // the scene opens black and its first screen clears it
  overlay->raycast_target = false;
  menu->transisi = overlay;
  // Each switch that shows a panel leaves the overlay black; showing the panel clears it.
  for (auto* panel : {panelMainMenu, panelDeckByChar, panelDeckTazos, panelPopUp, panelHTP, panelChooser})
    panel->add_component<FadeToZero>()->transisi = overlay;
}

}  // namespace

void RegisterMainMenuScene(engine::Engine& engine, const AppConfig& config) {
  engine.register_scene(kMainMenuScene, [config] { BuildMainMenu(config); });
}

}  // namespace tazo::app
