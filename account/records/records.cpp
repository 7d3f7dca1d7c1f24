/*
 * Keeps one display-name provider for the whole process behind a mutex, uses it to name a new
 * player record, and fills a marker entry from its split name.
 */
#include "account/records/records.hpp"

#include "content/marker_name.hpp"

#include <mutex>

namespace tazo {
namespace {

std::mutex& ProviderMutex() {
  static std::mutex m;
  return m;
}

DisplayNameProvider& Provider() {
  static DisplayNameProvider provider;
  return provider;
}

}  // namespace

void SetDisplayNameProvider(DisplayNameProvider provider) {
  std::lock_guard lock(ProviderMutex());
  Provider() = std::move(provider);
}

NString SignedInDisplayName() {
  DisplayNameProvider provider;
  {
    std::lock_guard lock(ProviderMutex());
    // The copy stays callable even if another thread replaces the provider during the call.
    provider = Provider();
  }
  // Called outside the lock so that a provider may itself install another one.
  return provider ? provider() : std::nullopt;
}

PlayerDetailInformation::PlayerDetailInformation(bool isDefault) : googleName(SignedInDisplayName()) {
  (void)isDefault;
}

void FillFromMarkerName(AccountManagerMarkers& entry, std::string_view markerName) {
  // Splitting comes before the first assignment, so a throw leaves the entry unchanged.
  MarkerNameParts parts = SplitMarkerName(markerName);
  entry.Rarity = std::move(parts.rarity);
  entry.charName = std::move(parts.charName);
  entry.index = parts.index;
  entry.deckNumber = parts.deckNumber;
}

}  // namespace tazo
