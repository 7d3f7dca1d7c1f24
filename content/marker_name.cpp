/*
 * Splits a marker name into its four parts and converts the last two to int. Both public functions
 * run the same Split, so they accept the same names; they differ in that SplitMarkerName turns the
 * fault into an exception with its reason, while TrySplitMarkerName drops the reason and returns
 * nullopt.
 */
#include "content/marker_name.hpp"

#include <charconv>

namespace tazo {
namespace {

enum class SplitFault { None, TooFewParts, BadIndex, BadDeckNumber };

// The whole text must be used up, so "12a" fails, as does a number beyond int. Leading zeros pass:
// "03" gives 3.
bool ParseDecimal(std::string_view text, int& out) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars takes a leading '-' but no '+' and no spaces, which is the form we want.
  auto [ptr, ec] = std::from_chars(first, last, out, 10);
  return ec == std::errc{} && ptr == last;
}

// Writes to out only once both numbers have parsed, so a fault leaves it as it was. For
// "R_Ann_0_12" the loop takes "R", "Ann", "0" and "12".
SplitFault Split(std::string_view name, MarkerNameParts& out) {
  std::string_view parts[4];
  std::size_t count = 0;
  std::size_t start = 0;
  while (count < 4) {
    std::size_t cut = name.find('_', start);
    if (cut == std::string_view::npos) {
      parts[count++] = name.substr(start);
      break;
    }
    parts[count++] = name.substr(start, cut - start);
    start = cut + 1;
  }
  if (count < 4) return SplitFault::TooFewParts;
  // With four parts taken, anything after a further "_" is ignored.
  std::string_view fourth = parts[3];
  fourth = fourth.substr(0, fourth.find('_'));
  int index = 0;
  int deck = 0;
  if (!ParseDecimal(parts[2], index)) return SplitFault::BadIndex;
  if (!ParseDecimal(fourth, deck)) return SplitFault::BadDeckNumber;
  out.rarity = std::string(parts[0]);
  out.charName = std::string(parts[1]);
  out.index = index;
  out.deckNumber = deck;
  return SplitFault::None;
}

}  // namespace

MarkerNameParts SplitMarkerName(std::string_view name) {
  MarkerNameParts parts;
  switch (Split(name, parts)) {
    case SplitFault::None: return parts;
    case SplitFault::TooFewParts:
      throw MarkerNameError("marker name \"" + std::string(name) +
                            "\" has fewer than four parts joined by \"_\"");
    case SplitFault::BadIndex:
      throw MarkerNameError("marker name \"" + std::string(name) +
                            "\": part 3 (character index) is not a decimal integer");
    case SplitFault::BadDeckNumber:
      throw MarkerNameError("marker name \"" + std::string(name) +
                            "\": part 4 (deck number) is not a decimal integer");
  }
  // Reached only if Split returns a value that has no case above.
  throw MarkerNameError("marker name \"" + std::string(name) + "\" does not fit");
}

std::optional<MarkerNameParts> TrySplitMarkerName(std::string_view name) {
  MarkerNameParts parts;
  if (Split(name, parts) != SplitFault::None) return std::nullopt;
  return parts;
}

}  // namespace tazo
