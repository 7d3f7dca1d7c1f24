// The "MainMenu" scene: six screens on one canvas, built from the content pack. Every object
// has a unique name; the headless player presses buttons by those names, and each listener's
// label names the operation it calls.
#include "content/marker_name.hpp"
#include "app/scenes/scene_building.hpp"
#include "app/scenes/scenes.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/tween.hpp"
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

// What every panel's builder shares: the scene's two managers, the gray look, and the way a
// button calls the menu (through a reference that lets go when the menu is gone).
struct MenuParts {
  MenuManager* menu;
  UIAnimationManager* anim;
  std::shared_ptr<const render::Material> gray;

  void Bind(engine::Button* b, std::string label, std::function<void(MenuManager&)> op) const {
    engine::Ref<MenuManager> target = menu;
    b->add_listener(
        [target, op] {
          if (auto* m = target.get()) op(*m);
        },
        "MenuManager." + std::move(label));
  }
};

struct Panels {
  GameObject* mainMenu;
  GameObject* deckByChar;
  GameObject* deckTazos;
  GameObject* popUp;
  GameObject* htp;
  GameObject* chooser;
};

Panels BuildPanels(GameObject* canvas, MenuManager& menu) {
  Panels p{};
  p.mainMenu = Panel("PanelMainMenu", canvas, true);
  p.deckByChar = Panel("PanelDeckByChar", canvas, false);
  p.deckTazos = Panel("PanelDeckTazos", canvas, false);
  p.popUp = Panel("PanelPopUpDetailTazos", canvas, false);
  p.htp = Panel("PanelHTP", canvas, false);
  p.chooser = Panel("PanelPopUpChooseRarity", canvas, false);
  menu.panelMainMenu = p.mainMenu;
  menu.panelDeckByChar = p.deckByChar;
  menu.panelDeckTazos = p.deckTazos;
  menu.panelPopUpDetailTazos = p.popUp;
  menu.panelHTP = p.htp;
  menu.panelPopUpChooseRarity = p.chooser;
  return p;
}

// The circle, the logo and the three buttons that the entry animation brings in.
void BuildMainMenuPanel(const MenuParts& m, GameObject* panel) {
  UIAnimationManager& anim = *m.anim;
  anim.buletBiru =
      &ImageElement("BuletBiru", panel, {0, 300}, {700, 700}, MakeSprite("BuletBiru"))->game_object();
  anim.buletBiru->transform().local_scale = {0, 0, 0};
  anim.LogoTovi =
      &ImageElement("LogoTovi", panel, {0, 650}, {600, 300}, MakeSprite("LogoTovi"))->game_object();
  anim.LogoTovi->transform().local_scale = {0, 0, 0};
  // The buttons wait off screen, where ResetMainMenu puts them, until the entry slides them in.
  auto* btnDeck = ButtonElement("DeckButton", panel, {540, -200}, {600, 140});
  m.Bind(btnDeck, "OpenDeck", [](MenuManager& mm) { mm.OpenDeck(); });
  auto* btnScan = ButtonElement("ScanButton", panel, {-540, -400}, {600, 140});
  m.Bind(btnScan, "OpenChoose", [](MenuManager& mm) { mm.OpenChoose(); });
  auto* btnHTP = ButtonElement("HowToPlayButton", panel, {540, -600}, {600, 140});
  m.Bind(btnHTP, "HTP", [](MenuManager& mm) { mm.HTP(); });
  anim.btnDeck = &btnDeck->game_object();
  anim.btnScanCard = &btnScan->game_object();
  anim.btnHTP = &btnHTP->game_object();
}

// A vertical scroll view of the deck panels and its content, anchored at the top so that the
// menu's reset of its anchored y to 0 shows the first row.
GameObject* ScrollContent(const std::string& view, const std::string& name, GameObject* panel, float height) {
  auto* scroll = Element(view, panel, {0, -80}, {kScreenW, 1560});
  auto* content = Element(name, scroll, {0, 0}, {kScreenW, height});
  auto* rect = content->get_component<engine::RectTransform>();
  rect->anchor = {0.5f, 1};
  rect->set_anchored_position({0, 0});
  scroll->add_component<engine::ScrollRect>()->content = content;
  return content;
}

// One card per character, with its count; returns the largest deck, the number of medallion
// slots the other deck needs.
int BuildDeckByCharPanel(const MenuParts& m, GameObject* panel, const content::ContentPack& pack) {
  MenuManager& menu = *m.menu;
  menu.totalCollection = TextElement("TotalCollection", panel, {0, 820}, "Total Collection : 0/150");
  m.Bind(ButtonElement("DeckByCharBackButton", panel, {-440, 880}, {160, 120}), "BackTo(4)",
         [](MenuManager& mm) { mm.BackTo(4); });
  const auto characters = static_cast<int>(pack.characters.size());
  const float height = 220.0f * static_cast<float>(characters);
  auto* content = ScrollContent("DeckByCharScroll", "DeckByCharContent", panel, height);
  // The cards slide in to x = 293.62 on the content; the content sits that far left so that
  // they come to rest in the middle of the screen (the view scrolls up and down only).
  content->get_component<engine::RectTransform>()->set_anchored_position({-293.62f, 0});
  menu.contentScrollview = content->get_component<engine::RectTransform>();

  int largestDeck = 0;
  for (const auto& character : pack.characters) {
    const int c = character.index;
    const std::string n = std::to_string(c);
    largestDeck = std::max(largestDeck, character.deck_size);
    // The card slides in and out; its picture is gray until a medallion is collected.
    auto* card = ButtonElement("CharCard" + n, content,
                               {800, height / 2 - 120 - 220.0f * static_cast<float>(c)}, {520, 200});
    m.Bind(card, "OpenDeckMarker(" + n + ")", [c](MenuManager& mm) { mm.OpenDeckMarker(c); });
    auto* picture = ImageElement("CharCardImage" + n, &card->game_object(), {-160, 0}, {180, 180},
                                 MakeSprite(character.name));
    picture->material = m.gray;
    scene::TextElement("CharCardName" + n, &card->game_object(), {90, 40}, {320, 64}, character.display_name);
    auto* count = scene::TextElement("CharCardCount" + n, &card->game_object(), {90, -40}, {320, 64},
                                     "0/" + std::to_string(character.deck_size));
    menu.CharCollected.push_back(0);
    menu.charCollection.push_back(count);
    menu.allCharDeck.push_back(picture);
    menu.jumlahMarker.push_back(character.deck_size);
    menu.namaChar.push_back(character.display_name);
    m.anim->Chars.push_back(&card->game_object());

    MenuManager::MarkersUnlocked deck;
    deck.markerSprites.resize(static_cast<std::size_t>(std::max(character.deck_size, 0)));
    deck.isUnlocked.assign(deck.markerSprites.size(), false);
    menu.charMarkerList.push_back(std::move(deck));
  }
  return largestDeck;
}

// Medallion pictures in deck order; the pack has been checked, but a name that does not fit
// the decks is left out rather than trusted.
void FillMedallionPictures(MenuManager& menu, const content::ContentPack& pack) {
  const auto characters = static_cast<int>(menu.charMarkerList.size());
  for (const auto& medallion : pack.medallions) {
    auto parts = TrySplitMarkerName(medallion.marker_name);
    if (!parts || parts->index < 0 || parts->index >= characters) continue;
    auto& sprites = menu.charMarkerList[static_cast<std::size_t>(parts->index)].markerSprites;
    if (parts->deckNumber < 1 || static_cast<std::size_t>(parts->deckNumber) > sprites.size()) continue;
    sprites[static_cast<std::size_t>(parts->deckNumber - 1)] = MakeSprite(medallion.marker_name);
  }
}

// Three slots a row, hidden, gray and at scale 0 until a character's deck is opened.
void BuildDeckTazosPanel(const MenuParts& m, GameObject* panel, int slots) {
  MenuManager& menu = *m.menu;
  menu.namaJumlah = TextElement("NamaJumlah", panel, {0, 820}, "");
  m.Bind(ButtonElement("DeckTazosBackButton", panel, {-440, 880}, {160, 120}), "BackTo(5)",
         [](MenuManager& mm) { mm.BackTo(5); });
  const int rows = (slots + 2) / 3;
  const float height = 320.0f * static_cast<float>(rows);
  auto* content = ScrollContent("DeckTazosScroll", "DeckTazosContent", panel, height);
  menu.contentScrollview2 = content->get_component<engine::RectTransform>();
  for (int k = 0; k < slots; ++k) {
    const std::string name = "TazosSlot" + std::to_string(k);
    auto* slot = ButtonElement(
        name, content,
        {-320 + 320.0f * static_cast<float>(k % 3), height / 2 - 160 - 320.0f * static_cast<float>(k / 3)},
        {280, 280});
    auto& slotObject = slot->game_object();
    engine::Ref<engine::Image> image = slotObject.get_component<engine::Image>();
    image->sprite = nullptr;
    image->material = m.gray;
    m.Bind(slot, "OpenPopUp(" + name + ")", [image](MenuManager& mm) { mm.OpenPopUp(image.get()); });
    slotObject.transform().local_scale = {0, 0, 0};
    slotObject.set_active(false);
    menu.allMarker.push_back(&slotObject);
    m.anim->Tazos.push_back(&slotObject);
  }
}

// Fades the overlay out when its object is switched off: the pop-up closes over the deck that
// stays on behind it, so no panel is switched on to clear the overlay after the switch.
class ClearOverlayWhenHidden : public engine::Component {
 public:
  engine::Ref<engine::Image> transisi;

 protected:
  void on_disable() override {
    if (auto* overlay = transisi.get()) engine::tween::fade(*overlay, 0.0f, 0.5f);
  }
};

// The pop-up opens over the deck by medallion, which stays shown under it while it closes.
void BuildPopUpPanel(const MenuParts& m, GameObject* panel) {
  m.menu->biggerTazos = ImageElement("BiggerTazos", panel, {0, 100}, {760, 760});
  m.Bind(ButtonElement("PopUpCloseButton", panel, {0, -520}, {300, 120}), "BackTo(8)",
         [](MenuManager& mm) { mm.BackTo(8); });
}

void BuildTutorialPanel(const MenuParts& m, GameObject* panel) {
  MenuManager& menu = *m.menu;
  for (std::size_t i = 0; i < kTutorialPages.size(); ++i) {
    menu.HTPSprites.push_back(MakeSprite("HTP" + std::to_string(i + 1)));
    menu.tutorialString.emplace_back(kTutorialPages[i]);
  }
  menu.HTPImage = ImageElement("HTPImage", panel, {0, 200}, {900, 1100}, menu.HTPSprites[0]);
  menu.tutorialText = TextElement("TutorialText", panel, {0, -560}, menu.tutorialString[0]);
  m.Bind(ButtonElement("PrevTutorButton", panel, {-330, -800}, {300, 140}), "prevTutor",
         [](MenuManager& mm) { mm.prevTutor(); });
  m.Bind(ButtonElement("NextTutorButton", panel, {330, -800}, {300, 140}), "nextTutor",
         [](MenuManager& mm) { mm.nextTutor(); });
  m.Bind(ButtonElement("HowToPlayCloseButton", panel, {440, 880}, {160, 120}), "BackTo(4)",
         [](MenuManager& mm) { mm.BackTo(4); });
}

// Each rarity button stores its group, then opens the scan scene.
void BuildRarityChooserPanel(const MenuParts& m, GameObject* panel) {
  UIAnimationManager& anim = *m.anim;
  std::array<engine::Ref<GameObject>*, content::kRarityGroups> rarityFields = {
      &anim.RarityCommon, &anim.RarityRare, &anim.RarityEpic, &anim.RarityLegendary};
  for (std::size_t i = 0; i < kRarityButtons.size(); ++i) {
    const RarityButton r = kRarityButtons[i];
    auto* b = ButtonElement(r.name, panel, {0, -650}, {700, 150});
    m.Bind(b, "ChosenRarity(" + std::to_string(r.group) + ")",
           [r](MenuManager& mm) { mm.ChosenRarity(r.group); });
    m.Bind(b, "ScanCard", [](MenuManager& mm) { mm.ScanCard(); });
    *rarityFields[i] = &b->game_object();
  }
  m.Bind(ButtonElement("ChooseRarityCloseButton", panel, {440, 880}, {160, 120}), "BackTo(4)",
         [](MenuManager& mm) { mm.BackTo(4); });
}

// The overlay, made last so that it draws over everything. Each switch that shows a panel
// leaves it black; showing the panel clears it.
void BuildOverlay(MenuManager& menu, GameObject* canvas, const Panels& p) {
  auto* overlay = ImageElement("Transisi", canvas, {0, 0}, {kScreenW, kScreenH});
  overlay->color = {0, 0, 0, 1};  // the scene opens black and its first screen clears it
  overlay->raycast_target = false;
  menu.transisi = overlay;
  for (auto* panel : {p.mainMenu, p.deckByChar, p.deckTazos, p.popUp, p.htp, p.chooser})
    panel->add_component<FadeToZero>()->transisi = overlay;
  p.popUp->add_component<ClearOverlayWhenHidden>()->transisi = overlay;
}

void BuildMainMenu(const AppConfig& config) {
  const content::ContentPack& pack = config.pack;
  MenuParts m{};
  m.gray = GrayScaleMaterial();
  m.menu = GameObject::create("MenuManager")->add_component<MenuManager>();
  m.anim = GameObject::create("UIAnimationManager")->add_component<UIAnimationManager>();
  m.anim->NamaFunction = "MainMenu";

  auto* eventObject = GameObject::create("EventSystem");
  eventObject->add_component<engine::EventSystem>();
  eventObject->add_component<AdaptingEventSystemDragThreshold>()->Reset();

  auto* canvas = Element("MainMenuCanvas", nullptr, {0, 0}, {kScreenW, kScreenH});
  const Panels panels = BuildPanels(canvas, *m.menu);
  m.menu->grayScale = m.gray;

  BuildMainMenuPanel(m, panels.mainMenu);
  const int largestDeck = BuildDeckByCharPanel(m, panels.deckByChar, pack);
  FillMedallionPictures(*m.menu, pack);
  BuildDeckTazosPanel(m, panels.deckTazos, largestDeck);
  BuildPopUpPanel(m, panels.popUp);
  BuildTutorialPanel(m, panels.htp);
  BuildRarityChooserPanel(m, panels.chooser);
  BuildOverlay(*m.menu, canvas, panels);
}

}  // namespace

void RegisterMainMenuScene(engine::Engine& engine, const AppConfig& config) {
  engine.register_scene(kMainMenuScene, [config] { BuildMainMenu(config); });
}

}  // namespace tazo::app
