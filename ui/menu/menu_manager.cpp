/*
 * Drives the menu by numbers: a button method starts FadeToBlack with one, the screen darkens, and
 * the coroutine then sets the panels for that number and asks UIAnimationManager by name for the
 * matching animation. InitDeck rebuilds the per-character counts and collected flags from
 * AccountManager when the deck opens from the main menu. OpenDeckMarker reads those results to
 * fill one character's medallion slots, so it relies on InitDeck having run. The two closeDeck
 * methods put cards and slots back into their hidden state for the next animation.
 */
#include "ui/menu/menu_manager.hpp"

#include "account/manager/account_manager.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/tween.hpp"
#include "ui/menu/ui_animation_manager.hpp"

#include <algorithm>
#include <string>

namespace tazo {

namespace {

constexpr const char* kScanSceneName = "ScanScene";
// Has to stay longer than kFadeTime: the fade is not awaited, so 0.75 - 0.5 leaves a quarter
// second of full black before the panels change.
constexpr double kSwitchDelay = 0.75;
constexpr float kFadeTime = 0.5f;
constexpr float kPageWipeTime = 0.25f;
constexpr double kPageGap = 0.2;
constexpr float kCardOutX = 800;

void SetActive(const engine::Ref<engine::GameObject>& object, bool on) {
  if (auto* g = object.get()) g->set_active(on);
}

void ResetScrollTop(const engine::Ref<engine::RectTransform>& content) {
  if (auto* r = content.get()) r->set_anchored_position({r->anchored_position().x, 0});
}

// Screen animations always run a beat after the switch that asks for them.
void Schedule(const char* animation) {
  // The name must be one that UIAnimationManager's constructor registers. With no live manager the
  // animation is skipped and the panel switch still stands.
  if (auto* a = UIAnimationManager::instance.get()) a->invoke(animation, UIAnimationManager::kDelay);
}

bool InRange(int i, std::size_t size) { return i >= 0 && static_cast<std::size_t>(i) < size; }

}  // namespace

void MenuManager::OpenDeck() { start_task(FadeToBlack(1)); }
void MenuManager::ScanCard() { start_task(FadeToBlack(2)); }
void MenuManager::HTP() { start_task(FadeToBlack(3)); }
void MenuManager::OpenChoose() { start_task(FadeToBlack(9)); }
// The number comes from the caller, so renumbering the cases in FadeToBlack means changing
// whatever passes it here too.
void MenuManager::BackTo(int whichMenu) { start_task(FadeToBlack(whichMenu)); }

// Together with prevTutor this keeps a page that starts at 0 within 0 to 4: a press on page 3
// still moves to 4, and a press on 4 does nothing.
void MenuManager::nextTutor() {
  if (pages > 3) return;
  ++pages;
  start_task(waitHTPAnim());
}

void MenuManager::prevTutor() {
  if (pages < 1) return;
  --pages;
  start_task(waitHTPAnim());
}

// Only stores the choice; the switch to the scan scene is asked for separately, through ScanCard.
void MenuManager::ChosenRarity(int rarity) {
  engine::Engine::current().settings().set_int(kChosenRaritySetting, rarity);
}

engine::Task MenuManager::FadeToBlack(int option) {
  if (auto* t = transisi.get()) engine::tween::fade(*t, 1, kFadeTime);
  co_await engine::wait_seconds(kSwitchDelay);
  switch (option) {
    case 1:
      SetActive(panelDeckByChar, true);
      SetActive(panelMainMenu, false);
      InitDeck();
      Schedule("DeckChar");
      // Runs once the main menu panel is already off, so the buttons jump to their starting places
      // unseen, ready for the slide of BackToMainMenu.
      Schedule("ResetMainMenu");
      break;
    case 2: engine::Engine::current().load_scene_async(kScanSceneName); break;
    case 3:
      SetActive(panelHTP, true);
      SetActive(panelMainMenu, false);
      Schedule("ResetMainMenu");
      break;
    case 4:
      SetActive(panelMainMenu, true);
      SetActive(panelDeckByChar, false);
      SetActive(panelDeckTazos, false);
      SetActive(panelPopUpDetailTazos, false);
      SetActive(panelHTP, false);
      SetActive(panelPopUpChooseRarity, false);
      closeDeckChar();
      Schedule("BackToMainMenu");
      break;
    case 5:
      SetActive(panelMainMenu, false);
      SetActive(panelDeckByChar, true);
      SetActive(panelDeckTazos, false);
      SetActive(panelPopUpDetailTazos, false);
      SetActive(panelHTP, false);
      SetActive(panelPopUpChooseRarity, false);
      closeDeckMarker();
      Schedule("DeckChar");
      ResetScrollTop(contentScrollview);
      break;
    case 6:
      SetActive(panelDeckTazos, true);
      SetActive(panelDeckByChar, false);
      Schedule("DeckTazos");
      // The cards move out while their panel is off; case 5 then has them slide in again.
      closeDeckChar();
      break;
    case 7: SetActive(panelPopUpDetailTazos, true); break;
    case 8:
      // The rarity chooser is left as it is.
      SetActive(panelMainMenu, false);
      SetActive(panelDeckByChar, false);
      SetActive(panelDeckTazos, true);
      SetActive(panelPopUpDetailTazos, false);
      SetActive(panelHTP, false);
      break;
    case 9:
      SetActive(panelMainMenu, false);
      SetActive(panelDeckByChar, false);
      SetActive(panelDeckTazos, false);
      SetActive(panelPopUpDetailTazos, false);
      SetActive(panelHTP, false);
      SetActive(panelPopUpChooseRarity, true);
      Schedule("ChooseRarity");
      break;
    default: break;
  }
}

engine::Task MenuManager::waitHTPAnim() {
  if (auto* image = HTPImage.get()) co_await engine::tween::fill(*image, 0, kPageWipeTime);
  co_await engine::wait_seconds(kPageGap);
  // Looked up afresh, because the image may have gone with its scene during the waits.
  auto* image = HTPImage.get();
  // Not awaited, so the new picture and text below are set as the fill begins and not after it.
  if (image) engine::tween::fill(*image, 1, kPageWipeTime);
  // The page is read only now, so quick presses all land on the last page asked for.
  if (!InRange(pages, HTPSprites.size()) || !InRange(pages, tutorialString.size())) {
    engine::log_warning("Tutorial page " + std::to_string(pages) + " has no picture or text", this);
    co_return;
  }
  if (image) image->sprite = HTPSprites[static_cast<std::size_t>(pages)];
  if (auto* text = tutorialText.get()) text->text = tutorialString[static_cast<std::size_t>(pages)];
}

// The shortest array decides: with sizes 15, 15, 15, 15 and 14 the result is 14, and an index
// below it is valid in all five.
std::size_t MenuManager::CharacterCount() const {
  return std::min({CharCollected.size(), charCollection.size(), allCharDeck.size(), jumlahMarker.size(),
                   charMarkerList.size()});
}

void MenuManager::InitDeck() {
  totalCollected = 0;
  // Zeroes the counts but keeps the vector's size, which CharacterCount takes into its minimum;
  // clearing the vector would make every marker fall outside the decks.
  std::fill(CharCollected.begin(), CharCollected.end(), 0);
  ResetScrollTop(contentScrollview);

  if (auto* account = AccountManager::instance.get()) {
    const auto& collection = account->markerCollection;
    const auto& names = account->namaMarker;
    const std::size_t n = std::min(collection.size(), names.size());
    const std::size_t characters = CharacterCount();
    for (std::size_t i = 0; i < n; ++i) {
      auto it = collection.find(names[i]);
      if (it == collection.end()) {
        engine::log_warning("Marker " + names[i] + " is not in the collection; skipped", this);
        continue;
      }
      const AccountManager::Markers& entry = it->second;
      if (!entry.isUnlocked) continue;
      const int c = entry.index;
      // Deck numbers start at 1 and flags at 0, so deck number 3 becomes element 2, and deck
      // number 0 becomes -1, which InRange refuses. The character is tested first below, since the
      // second test already indexes charMarkerList with it.
      const int d = entry.deckNumber - 1;
      engine::log_info(std::to_string(c) + "   " + std::to_string(d));
      // A marker name that disagrees with the scene must not reach past the decks.
      if (!InRange(c, characters) ||
          !InRange(d, charMarkerList[static_cast<std::size_t>(c)].isUnlocked.size())) {
        engine::log_warning("Marker " + names[i] + " (character " + std::to_string(c) + ", deck number " +
                                std::to_string(entry.deckNumber) + ") lies outside the decks; skipped",
                            this);
        continue;
      }
      const auto ci = static_cast<std::size_t>(c);
      ++totalCollected;
      ++CharCollected[ci];
      // One collected medallion is enough to take the special material off the character's card.
      if (auto* card = allCharDeck[ci].get()) card->material = nullptr;
      if (auto* count = charCollection[ci].get())
        count->text = std::to_string(CharCollected[ci]) + "/" + std::to_string(jumlahMarker[ci]);
      charMarkerList[ci].isUnlocked[static_cast<std::size_t>(d)] = true;
    }
  } else {
    engine::log_warning("No AccountManager: the decks show no collection", this);
  }

  // Also reached without an account manager, where it shows 0. The 150 is fixed text, not a sum of
  // jumlahMarker.
  if (auto* total = totalCollection.get())
    total->text = "Total Collection : " + std::to_string(totalCollected) + "/150";
}

// The title and slots are filled at once, while the panel switch waits out kSwitchDelay, so the
// deck is complete before it appears. The switch goes ahead even when the character turns out to
// be invalid.
void MenuManager::OpenDeckMarker(int whichChar) {
  start_task(FadeToBlack(6));
  ResetScrollTop(contentScrollview2);

  // Covers just the four arrays read below, so it can admit a character that CharacterCount would
  // not.
  if (!InRange(whichChar, std::min({namaChar.size(), CharCollected.size(), jumlahMarker.size(),
                                    charMarkerList.size()}))) {
    engine::log_warning("Character " + std::to_string(whichChar) + " has no deck; nothing to show", this);
    return;
  }
  const auto w = static_cast<std::size_t>(whichChar);
  if (auto* title = namaJumlah.get())
    title->text =
        namaChar[w] + " (" + std::to_string(CharCollected[w]) + "/" + std::to_string(jumlahMarker[w]) + ")";

  const MarkersUnlocked& deck = charMarkerList[w];
  // Uncollected medallions get a slot too. With 12 medallions but 10 slots, the loop stops at k =
  // 10 and the log reports 10 shown.
  for (int k = 0; k < jumlahMarker[w]; ++k) {
    const auto slot = static_cast<std::size_t>(k);
    if (slot >= allMarker.size() || slot >= deck.markerSprites.size() || slot >= deck.isUnlocked.size()) {
      engine::log_warning("Character " + std::to_string(whichChar) +
                              " has more medallions than slots or pictures; " + "showing " +
                              std::to_string(k),
                          this);
      break;
    }
    auto* object = allMarker[slot].get();
    if (!object) continue;
    auto* image = object->get_component<engine::Image>();
    if (image) image->sprite = deck.markerSprites[slot];
    object->set_active(true);
    // Grey is only ever removed here; closeDeckMarker is what puts it back, so it has to run
    // between two characters' decks.
    if (image && deck.isUnlocked[slot]) image->material = nullptr;
  }
}

// Moves each card's parent, not the image itself, and keeps its height.
void MenuManager::closeDeckChar() {
  for (const auto& card : allCharDeck) {
    auto* image = card.get();
    if (!image) continue;
    if (auto* parent = image->game_object().parent()) {
      auto& p = parent->transform().local_position;
      p = {kCardOutX, p.y, 0};
    }
  }
}

// Undoes what OpenDeckMarker and the scale-in animation did: the slot is inactive, grey and at
// scale zero, so a shorter deck opened next shows no leftovers.
void MenuManager::closeDeckMarker() {
  for (const auto& slot : allMarker) {
    auto* object = slot.get();
    if (!object) continue;
    object->set_active(false);
    if (auto* image = object->get_component<engine::Image>()) image->material = grayScale;
    object->transform().local_scale = {0, 0, 0};
  }
}

// The material is taken along with the picture, so an uncollected medallion is grey in the large
// view as well. With a null image the panel opens with its former picture.
void MenuManager::OpenPopUp(engine::Image* zoomIn) {
  SetActive(panelPopUpDetailTazos, true);
  if (!zoomIn) return;
  if (auto* big = biggerTazos.get()) {
    big->sprite = zoomIn->sprite;
    big->material = zoomIn->material;
  }
}

}  // namespace tazo
