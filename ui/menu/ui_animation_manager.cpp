/*
 * Plays the menu's animations as coroutines that start tweens and space them out with timed waits.
 * The constructor ties each public operation to a name; requests by name arrive through invoke,
 * and the operation starts the matching coroutine. Tweens are mostly not awaited, so the waits
 * alone set how far the movements overlap, and changing a duration means checking the waits after
 * it. The static instance is how the menu controller finds the live object.
 */
#include "ui/menu/ui_animation_manager.hpp"

#include "platform/engine/tween.hpp"

namespace tazo {

namespace {

using engine::GameObject;
using engine::Ref;

// Each helper leaves an element alone once it has gone with its scene.
void MoveX(const Ref<GameObject>& element, float to, float duration) {
  if (auto* g = element.get()) engine::tween::move_x(g->transform(), to, duration);
}
void MoveY(const Ref<GameObject>& element, float to, float duration) {
  if (auto* g = element.get()) engine::tween::move_y(g->transform(), to, duration);
}
void Scale(const Ref<GameObject>& element, float to, float duration) {
  if (auto* g = element.get()) engine::tween::scale(g->transform(), to, duration);
}
void Rotate(const Ref<GameObject>& element, engine::Vec3 to, float duration) {
  if (auto* g = element.get()) engine::tween::rotate(g->transform(), to, duration);
}
void PlaceX(const Ref<GameObject>& element, float x) {
  if (auto* g = element.get()) {
    auto& p = g->transform().local_position;
    p = {x, p.y, 0};
  }
}
void Place(const Ref<GameObject>& element, engine::Vec3 at) {
  if (auto* g = element.get()) g->transform().local_position = at;
}

constexpr float kButtonOffX = 540;
// Buttons slide this far past their resting place at 0 before settling back: one coming from 540
// first goes to -80.
constexpr float kOvershoot = 80;
constexpr float kSlideTime = 0.75f;
constexpr float kSettleTime = 0.3f;
constexpr float kCardInX = 293.62f;
constexpr float kRarityStartY = -650;

}  // namespace

UIAnimationManager::UIAnimationManager() {
  // These strings are the keys used by MenuManager, NamaFunction and invoker, so a renamed method
  // must keep its key or have the callers changed too.
  register_invokable("ResetMainMenu", [this] { ResetMainMenu(); });
  register_invokable("MainMenu", [this] { MainMenu(); });
  register_invokable("BackToMainMenu", [this] { BackToMainMenu(); });
  register_invokable("DeckChar", [this] { DeckChar(); });
  register_invokable("DeckTazos", [this] { DeckTazos(); });
  register_invokable("ChooseRarity", [this] { ChooseRarity(); });
}

void UIAnimationManager::awake() {
  // A second manager destroys its whole game object, not just this component, and leaves instance
  // untouched. Once the earlier one is gone, get() gives null and the newcomer takes over.
  if (auto* live = instance.get(); live && live != this) {
    engine::destroy(&game_object());
    return;
  }
  instance = this;
}

void UIAnimationManager::start() { invoke(NamaFunction, kDelay); }

void UIAnimationManager::invoker(const std::string& NamaFunctionnya) { invoke(NamaFunctionnya, kDelay); }

void UIAnimationManager::ResetMainMenu() {
  // Signs alternate, so the middle button enters from the opposite side to its neighbours.
  PlaceX(btnDeck, kButtonOffX);
  PlaceX(btnScanCard, -kButtonOffX);
  PlaceX(btnHTP, kButtonOffX);
}

void UIAnimationManager::MainMenu() { start_task(MainMenuAnim()); }
void UIAnimationManager::BackToMainMenu() { start_task(BackToMainMenuAnim()); }
void UIAnimationManager::DeckChar() { start_task(DeckCharAnim()); }
void UIAnimationManager::DeckTazos() { start_task(DeckTazosAnim()); }
void UIAnimationManager::ChooseRarity() { start_task(ChooseRarityAnim()); }

engine::Task UIAnimationManager::MainMenuAnim() {
  Scale(buletBiru, 1, 0.8f);
  Rotate(buletBiru, {0, 0, -1150}, 2.5f);
  co_await engine::wait_seconds(0.3);
  Scale(LogoTovi, 1.4f, 0.3f);
  co_await engine::wait_seconds(0.2);
  Scale(LogoTovi, 1, 0.2f);
  MoveX(btnDeck, -kOvershoot, kSlideTime);
  co_await engine::wait_seconds(0.1);
  MoveX(btnScanCard, kOvershoot, kSlideTime);
  co_await engine::wait_seconds(0.1);
  MoveX(btnHTP, -kOvershoot, kSlideTime);
  // The last slide began 0.75 s long just before this wait, so 0.85 lets it finish with 0.1 s to
  // spare before the buttons settle.
  co_await engine::wait_seconds(0.85);
  MoveX(btnDeck, 0, kSettleTime);
  MoveX(btnScanCard, 0, kSettleTime);
  MoveX(btnHTP, 0, kSettleTime);
  co_await engine::wait_seconds(0.7);
  // Starts while the long spin of the first step is still running; both write.
  Rotate(buletBiru, {0, 0, 0}, 0.35f);
}

// The button part of MainMenuAnim without the wheel and logo; it expects ResetMainMenu to have
// moved the buttons out beforehand.
engine::Task UIAnimationManager::BackToMainMenuAnim() {
  MoveX(btnDeck, -kOvershoot, kSlideTime);
  co_await engine::wait_seconds(0.1);
  MoveX(btnScanCard, kOvershoot, kSlideTime);
  co_await engine::wait_seconds(0.1);
  MoveX(btnHTP, -kOvershoot, kSlideTime);
  co_await engine::wait_seconds(0.85);
  MoveX(btnDeck, 0, kSettleTime);
  MoveX(btnScanCard, 0, kSettleTime);
  MoveX(btnHTP, 0, kSettleTime);
}

engine::Task UIAnimationManager::DeckCharAnim() {
  co_await engine::wait_seconds(0.1);
  for (std::size_t i = 0; i < Chars.size(); ++i) {
    co_await engine::wait_seconds(0.1);
    // Tested again because the list may have changed during the wait. Card i starts 0.1 * (i + 2)
    // seconds in, so the first moves at 0.2 and the third at 0.4, each overlapping the next.
    if (i < Chars.size()) MoveX(Chars[i], kCardInX, 0.3f);
  }
}

engine::Task UIAnimationManager::DeckTazosAnim() {
  co_await engine::wait_seconds(0.1);
  for (std::size_t i = 0; i < Tazos.size(); ++i) {
    co_await engine::wait_seconds(0.1);
    // Grows the slots from the zero scale that closeDeckMarker leaves, one every 0.1 s.
    if (i < Tazos.size()) Scale(Tazos[i], 1, 0.3f);
  }
}

engine::Task UIAnimationManager::ChooseRarityAnim() {
  for (auto* element : {&RarityCommon, &RarityRare, &RarityEpic, &RarityLegendary})
    Place(*element, {0, kRarityStartY, 0});
  co_await engine::wait_seconds(0.1);
  // The targets lie 175 apart. All four take the same time, so the top one, with 850 units to
  // climb, moves fastest and the bottom one, with 325, slowest.
  MoveY(RarityCommon, 200, kSlideTime);
  MoveY(RarityRare, 25, kSlideTime);
  MoveY(RarityEpic, -150, kSlideTime);
  MoveY(RarityLegendary, -325, kSlideTime);
}

}  // namespace tazo
