#pragma once
// The four parts of a marker name: rarity, character name, character index, deck number,
// joined by "_". One split, used by the collection, the scan loop and the content pack.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tazo {

struct MarkerNameParts {
  std::string rarity;
  std::string charName;
  int index = 0;
  int deckNumber = 0;
};

// A name with fewer than four parts, or parts 3 and 4 that are not decimal integers.
class MarkerNameError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Splits at every "_", empty parts kept; parts after the fourth are ignored.
// Parts 3 and 4 are an optional '-' followed by decimal digits, within int range.
MarkerNameParts SplitMarkerName(std::string_view name);
std::optional<MarkerNameParts> TrySplitMarkerName(std::string_view name);

}  // namespace tazo
