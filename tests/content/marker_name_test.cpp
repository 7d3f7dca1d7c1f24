/*
 * Checks how a marker name is split at its underscores into rarity, character name, index and deck
 * number. Each name goes through both the throwing and the optional form, which must agree on what
 * is accepted.
 */
#include "content/marker_name.hpp"

#include <gtest/gtest.h>

namespace tazo {
namespace {

struct SplitCase {
  const char* label;
  const char* name;
  const char* rarity;
  const char* charName;
  int index;
  int deckNumber;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.label; }

class MarkerSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(MarkerSplit, GivesFourParts) {
  const auto& c = GetParam();
  MarkerNameParts parts = SplitMarkerName(c.name);
  EXPECT_EQ(parts.rarity, c.rarity);
  EXPECT_EQ(parts.charName, c.charName);
  EXPECT_EQ(parts.index, c.index);
  EXPECT_EQ(parts.deckNumber, c.deckNumber);
  auto tried = TrySplitMarkerName(c.name);
  // Must hold before the value is read through the arrow below.
  ASSERT_TRUE(tried.has_value());
  EXPECT_EQ(tried->charName, c.charName);
}

// The splitter is looser than the content pack: a fifth part is dropped, and an empty rarity or a
// negative index is passed on for the caller to judge.
const SplitCase kSplitCases[] = {
    {"Plain", "Epic_Ravi_2_5", "Epic", "Ravi", 2, 5},
    {"FifthPartIgnored", "Epic_Ravi_2_5_extra", "Epic", "Ravi", 2, 5},
    {"FifthPartNotNumeric", "Epic_Ravi_2_5_", "Epic", "Ravi", 2, 5},
    {"EmptyRarityKept", "_Ravi_0_1", "", "Ravi", 0, 1},
    {"EmptyCharNameKept", "Rare__3_12", "Rare", "", 3, 12},
    {"LeadingZeros", "Rare_X_007_010", "Rare", "X", 7, 10},
    {"NegativeIndex", "Rare_X_-1_2", "Rare", "X", -1, 2},
    {"MaxInt", "Rare_X_2147483647_1", "Rare", "X", 2147483647, 1},
};
INSTANTIATE_TEST_SUITE_P(Names, MarkerSplit, ::testing::ValuesIn(kSplitCases),
                         [](const auto& p) { return std::string(p.param.label); });

class MarkerSplitBad : public ::testing::TestWithParam<const char*> {};

TEST_P(MarkerSplitBad, IsAnErrorTheCallerSees) {
  EXPECT_THROW(SplitMarkerName(GetParam()), MarkerNameError);
  EXPECT_FALSE(TrySplitMarkerName(GetParam()).has_value());
}

// Numbers must be plain digits to the end of their part, so "+2", " 2" and "1.0" fail. 2147483648
// is one more than a 32-bit int holds.
INSTANTIATE_TEST_SUITE_P(Names, MarkerSplitBad,
                         ::testing::Values("", "Epic", "Epic_Ravi_2", "Epic_Ravi__5", "Epic_Ravi_2_",
                                           "Epic_Ravi_x_5", "Epic_Ravi_2_5x", "Epic_Ravi_+2_5",
                                           "Epic_Ravi_ 2_5", "Epic_Ravi_2147483648_1", "Epic_Ravi_2_1.0"));

}  // namespace
}  // namespace tazo
