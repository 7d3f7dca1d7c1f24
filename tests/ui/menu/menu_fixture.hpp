/*
 * Builds a complete menu scene in code, so that tests can press buttons and step frames without
 * loading a scene from elsewhere. SetUp creates the engine and fills the scene while waking is
 * deferred, so references, decks and account data are in place before the components wake. The
 * menu and the animation manager work on the same cards and slots, and the tests reach these
 * through the fixture's members. The deck sizes given to the constructor decide how many cards,
 * slots and account entries exist.
 */
#pragma once
// A small main menu built in the test: six panels, an overlay, a tutorial, a few characters
// with their cards and slots, a collection held by an AccountManager, and the animation
// manager that the switches schedule.
#include "account/manager/account_manager.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/ui.hpp"
#include "platform/render/material.hpp"
#include "ui/menu/menu_manager.hpp"
#include "ui/menu/ui_animation_manager.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace tazo::testing {

using engine::GameObject;

inline constexpr int kFramesPerSecond = 60;

// Panels in the order the options table lists them.
enum Panel { kMainMenu, kDeckByChar, kDeckTazos, kPopUp, kHTP, kChooser, kPanelCount };

inline std::shared_ptr<const engine::Sprite> MakeSprite(std::string name) {
  auto s = std::make_shared<engine::Sprite>();
  s->name = std::move(name);
  return s;
}

// Gives for example Rare_Char0_0_2 for the second medallion of character 0; deck numbers start at
// 1. Build and Unlock both use this function because the name is the key in the account's
// collection, and the two must agree.
inline std::string MarkerName(const std::string& charName, int index, int deckNumber) {
  return "Rare_" + charName + "_" + std::to_string(index) + "_" + std::to_string(deckNumber);
}

class MenuFixture : public ::testing::Test {
 protected:
  // The default gives three characters with decks of 3, 2 and 4. A derived fixture can pass other
  // sizes, which take effect because the scene is not built until SetUp.
  explicit MenuFixture(std::vector<int> deckSizes = {3, 2, 4}) : deckSizes_(std::move(deckSizes)) {}

  void SetUp() override {
    engine::set_console_log(false);
    engine_ = std::make_unique<engine::Engine>(options_);
    // Lasts until SetUp returns, so no component wakes while Build is still assigning its
    // references.
    engine::Engine::DeferAwake defer;
    Build();
  }
  void TearDown() override {
    engine_.reset();
    engine::set_console_log(true);
  }

  engine::Engine& e() { return *engine_; }

  void Build() {
    gray_ = std::make_shared<render::Material>();
    auto* canvas = GameObject::create("Canvas");

    const char* panelNames[kPanelCount] = {"PanelMainMenu", "PanelDeckByChar", "PanelDeckTazos",
                                           "PanelPopUp",    "PanelHTP",        "PanelChooser"};
    for (int p = 0; p < kPanelCount; ++p) {
      panels_[p] = GameObject::create(panelNames[p], canvas);
      // The main menu alone starts switched on, the state from which a user would make the first
      // press.
      panels_[p]->set_active(p == kMainMenu);
    }

    menu = GameObject::create("MenuManager")->add_component<MenuManager>();
    menu->transisi = GameObject::create("Overlay", canvas)->add_component<engine::Image>();
    menu->transisi->set_alpha(0);
    menu->grayScale = gray_;
    menu->panelMainMenu = panels_[kMainMenu];
    menu->panelDeckByChar = panels_[kDeckByChar];
    menu->panelDeckTazos = panels_[kDeckTazos];
    menu->panelPopUpDetailTazos = panels_[kPopUp];
    menu->panelHTP = panels_[kHTP];
    menu->panelPopUpChooseRarity = panels_[kChooser];

    menu->HTPImage = GameObject::create("HTPImage", panels_[kHTP])->add_component<engine::Image>();
    for (int i = 0; i < 5; ++i) {
      menu->HTPSprites.push_back(MakeSprite("page" + std::to_string(i)));
      menu->tutorialString.push_back("text of page " + std::to_string(i));
    }
    menu->HTPImage->sprite = menu->HTPSprites[0];
    menu->tutorialText = GameObject::create("TutorialText", panels_[kHTP])->add_component<engine::Text>();
    menu->tutorialText->text = menu->tutorialString[0];

    menu->totalCollection = GameObject::create("Total", panels_[kDeckByChar])->add_component<engine::Text>();
    auto* content = GameObject::create("CharContent", panels_[kDeckByChar]);
    menu->contentScrollview = content->add_component<engine::RectTransform>();
    auto* content2 = GameObject::create("TazosContent", panels_[kDeckTazos]);
    menu->contentScrollview2 = content2->add_component<engine::RectTransform>();
    menu->namaJumlah = GameObject::create("Title", panels_[kDeckTazos])->add_component<engine::Text>();
    menu->biggerTazos = GameObject::create("Bigger", panels_[kPopUp])->add_component<engine::Image>();

    int largest = 0;
    for (std::size_t c = 0; c < deckSizes_.size(); ++c) {
      // Each pass adds one entry to each of the menu's per-character lists, so index c means the
      // same character in all of them. Skipping one push would shift every later character in that
      // list.
      const int size = deckSizes_[c];
      largest = std::max(largest, size);
      const std::string name = "Char" + std::to_string(c);
      auto* card = GameObject::create("Card" + std::to_string(c), content);
      // Cards wait at x 800 and go down in steps of 200, so the third one is at y -400.
      card->transform().local_position = {800, -200.0f * static_cast<float>(c), 0};
      cards.push_back(card);
      auto* image = GameObject::create("CardImage" + std::to_string(c), card)->add_component<engine::Image>();
      image->material = gray_;
      auto* count = GameObject::create("CardCount" + std::to_string(c), card)->add_component<engine::Text>();
      // A text unlike any count, so tests can tell an untouched card from a rewritten one.
      count->text = "scene text";
      menu->CharCollected.push_back(0);
      menu->charCollection.push_back(count);
      menu->allCharDeck.push_back(image);
      menu->jumlahMarker.push_back(size);
      menu->namaChar.push_back("Name " + std::to_string(c));
      MenuManager::MarkersUnlocked deck;
      for (int k = 0; k < size; ++k) {
        // k counts from 0 and deck numbers from 1, so slot k belongs to deck number k + 1.
        deck.markerSprites.push_back(MakeSprite(MarkerName(name, static_cast<int>(c), k + 1)));
        deck.isUnlocked.push_back(false);
      }
      menu->charMarkerList.push_back(std::move(deck));
    }
    // The characters share the slots, so there are as many as the largest deck needs: 4 for decks
    // of 3, 2 and 4. They start hidden, gray and at scale zero, which is also how going back to
    // the character screen leaves them.
    for (int k = 0; k < largest; ++k) {
      auto* slot = GameObject::create("Slot" + std::to_string(k), content2);
      slot->add_component<engine::Image>()->material = gray_;
      slot->transform().local_scale = {0, 0, 0};
      slot->set_active(false);
      slots.push_back(slot);
      menu->allMarker.push_back(slot);
    }

    // The collection as the start-up leaves it; the object stays off so that no sign-in starts.
    auto* accountObject = GameObject::create("Account");
    accountObject->set_active(false);
    account = accountObject->add_component<AccountManager>();
    // Set by hand, because the component does not wake on an object that is switched off.
    AccountManager::instance = account;
    for (std::size_t c = 0; c < deckSizes_.size(); ++c)
      for (int k = 0; k < deckSizes_[c]; ++k) {
        const std::string name = MarkerName("Char" + std::to_string(c), static_cast<int>(c), k + 1);
        // Each name goes into the list and into the map. The default map entry counts as not
        // collected until Unlock fills it in.
        account->namaMarker.push_back(name);
        account->markerCollection[name] = AccountManager::Markers{};
      }

    // The animation manager gets the same card and slot objects as the menu, so what it moves is
    // what the menu tests read. Its menu buttons, circle and logo stay unset in this scene.
    anim = GameObject::create("UIAnimationManager")->add_component<UIAnimationManager>();
    for (const char* n : {"RarityCommon", "RarityRare", "RarityEpic", "RarityLegendary"})
      rarity.push_back(GameObject::create(n, panels_[kChooser]));
    anim->RarityCommon = rarity[0];
    anim->RarityRare = rarity[1];
    anim->RarityEpic = rarity[2];
    anim->RarityLegendary = rarity[3];
    for (auto* card : cards) anim->Chars.push_back(card);
    for (auto* slot : slots) anim->Tazos.push_back(slot);
  }

  // Marks one medallion collected, as the log-in or a scan does.
  void Unlock(int c, int deckNumber) {
    // The index operator would create a missing entry that namaMarker does not list, so c and
    // deckNumber have to lie within the decks. Only account data changes here; the screens show it
    // once a deck screen is opened.
    auto& entry = account->markerCollection[MarkerName("Char" + std::to_string(c), c, deckNumber)];
    entry.isUnlocked = true;
    entry.index = c;
    entry.deckNumber = deckNumber;
  }

  // Reads the object's own flag and not that of its parents.
  bool On(Panel p) const { return panels_[p]->active_self(); }
  void SetAll(bool on) {
    for (auto* p : panels_) p->set_active(on);
  }
  engine::Image* SlotImage(int k) const {
    return slots[static_cast<std::size_t>(k)]->get_component<engine::Image>();
  }
  engine::Image* CardImage(int c) const { return menu->allCharDeck[static_cast<std::size_t>(c)].get(); }
  std::string CardCount(int c) const { return menu->charCollection[static_cast<std::size_t>(c)]->text; }

  // A switch lands 45 frames (0.75 s) after the press.
  void StepToSwitch() { e().step(45); }
  void StepSeconds(double s) { e().step(static_cast<int>(s * kFramesPerSecond + 0.5)); }

  engine::EngineOptions options_;
  std::vector<int> deckSizes_;
  std::unique_ptr<engine::Engine> engine_;
  // One gray material is shared by the menu, the cards and the slots. Tests compare against this
  // very object: it means not collected, while null means shown in colour.
  std::shared_ptr<const render::Material> gray_;
  std::array<GameObject*, kPanelCount> panels_{};
  MenuManager* menu = nullptr;
  UIAnimationManager* anim = nullptr;
  AccountManager* account = nullptr;
  // The positions in rarity are common, rare, epic, legendary, in that order.
  std::vector<GameObject*> cards, slots, rarity;
};

}  // namespace tazo::testing
