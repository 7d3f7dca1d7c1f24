/*
 * Checks that a content pack is loaded whole and in file order, or refused with an error that says
 * where the trouble is. The shipped pack is checked for its totals. The other tests start from one
 * small valid pack and spoil a single thing in it: as parsed JSON for wrong values, and as text
 * for keys given twice. Each refusal must be a ContentError, whose place and message are then
 * compared with what the case expects.
 */
#include "content/content_pack.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <functional>
#include <set>

namespace tazo::content {
namespace {

using nlohmann::json;

// Built from the source folder, so the tests do not depend on the working directory. It is also
// the path expected as the default when the environment names none.
const std::string kPackPath = std::string(TAZO_SOURCE_DIR) + "/assets/content/pack.json";

TEST(DefaultPack, LoadsWithOneHundredFiftyMedallions) {
  ContentPack pack = LoadContentPack(kPackPath);
  ASSERT_EQ(pack.medallions.size(), 150u);
  // The deck sizes of all characters must add up to the number of medallions, since each deck
  // number of a character belongs to one medallion.
  int total = 0;
  std::set<int> groups;
  for (const auto& c : pack.characters) total += c.deck_size;
  for (const auto& m : pack.medallions) groups.insert(m.rarity_group);
  EXPECT_EQ(total, 150);
  EXPECT_EQ(groups, (std::set<int>{0, 1, 2, 3}));  // every rarity button has something to scan
  auto names = pack.marker_names();
  // Has to hold before front() and back() are called, which need a list that is not empty.
  ASSERT_EQ(names.size(), 150u);
  EXPECT_EQ(names.front(), pack.medallions.front().marker_name);
  EXPECT_EQ(names.back(), pack.medallions.back().marker_name);
}

TEST(DefaultPack, PathComesFromEnvironmentWhenSet) {
  ::unsetenv("TAZO_CONTENT_PACK");
  // The environment belongs to the whole process, so the variable is cleared before this check and
  // again at the end, to keep it from leaking into other tests.
  EXPECT_EQ(DefaultContentPackPath(), kPackPath);
  ::setenv("TAZO_CONTENT_PACK", "/tmp/other.json", 1);
  EXPECT_EQ(DefaultContentPackPath(), "/tmp/other.json");
  ::unsetenv("TAZO_CONTENT_PACK");
}

// A small valid pack: two characters of deck sizes 2 and 1.
json SmallPack() {
  // Ana's deck number 2 stands before her number 1 on purpose: the order test would not notice
  // sorting otherwise. The bad cases count on these positions, with Ana at medallions 0 and 1 and
  // Bo at medallion 2.
  return json::parse(R"({
    "characters": [
      {"index": 0, "name": "Ana", "display_name": "Ana A", "deck_size": 2},
      {"index": 1, "name": "Bo", "display_name": "Bo B", "deck_size": 1}
    ],
    "medallions": [
      {"marker_name": "Rare_Ana_0_2", "rarity_group": 1, "picture": "p/a2.png", "tracker_data": "t/a2.tztd"},
      {"marker_name": "Uncommon_Ana_0_1", "rarity_group": 0, "picture": "p/a1.png", "tracker_data": "t/a1.tztd"},
      {"marker_name": "Epic_Bo_1_1", "rarity_group": 2, "picture": "p/b1.png", "tracker_data": "t/b1.tztd"}
    ]})");
}

TEST(SmallPack, KeepsFileOrder) {
  ContentPack pack = ParseContentPack(SmallPack().dump(), "small.json");
  EXPECT_EQ(pack.marker_names(),
            (std::vector<std::string>{"Rare_Ana_0_2", "Uncommon_Ana_0_1", "Epic_Bo_1_1"}));
  EXPECT_EQ(pack.characters[1].display_name, "Bo B");
  EXPECT_EQ(pack.medallions[2].tracker_data, "t/b1.tztd");
}

// One edit that spoils the small pack, and the error it must lead to.
struct BadCase {
  const char* label;
  std::function<void(json&)> edit;
  const char* place;     // expected place
  const char* fragment;  // expected text in the message
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.label; }

class BadPack : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadPack, ReportsFirstProblemWithPlace) {
  json doc = SmallPack();
  GetParam().edit(doc);
  // Only ContentError is caught, so an exception of another type, such as one from the JSON
  // library, fails the test.
  try {
    ParseContentPack(doc.dump(), "small.json");
    FAIL() << "accepted";
  } catch (const ContentError& e) {
    EXPECT_EQ(e.place(), GetParam().place) << e.what();
    EXPECT_NE(std::string(e.what()).find(GetParam().fragment), std::string::npos) << e.what();
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the message begins with the file name.
    EXPECT_EQ(std::string(e.what()).rfind("small.json: ", 0), 0u) << e.what();
  }
}

void SetName(json& d, int i, const char* n) { d["medallions"][i]["marker_name"] = n; }

// Some cases differ by little. DuplicateName repeats a whole marker name, while DeckNumberTwice
// gives medallion 1 a new name with deck number 2, which medallion 0 already has for Ana.
// HugeDeckSize is 2 to the power 40, so the range must be checked before the value is narrowed to
// an int. In ExtraCharacterDeck the deck sizes add up to 2 + 2 = 4 for three medallions; no single
// entry is to blame, so the place is the whole list.
const BadCase kBadCases[] = {
    {"NoCharacters", [](json& d) { d.erase("characters"); }, "(document)", "characters"},
    {"MedallionsNotArray", [](json& d) { d["medallions"] = 3; }, "medallions", "array"},
    {"IndexOutOfPlace", [](json& d) { d["characters"][1]["index"] = 5; }, "characters[1].index",
     "position 1"},
    {"CharacterNameWithUnderscore", [](json& d) { d["characters"][0]["name"] = "A_na"; },
     "characters[0].name", "\"_\""},
    {"DuplicateCharacter", [](json& d) { d["characters"][1]["name"] = "Ana"; }, "characters[1].name",
     "already"},
    {"ZeroDeckSize", [](json& d) { d["characters"][0]["deck_size"] = 0; }, "characters[0].deck_size",
     "between"},
    {"HugeDeckSize", [](json& d) { d["characters"][0]["deck_size"] = 1ull << 40; }, "characters[0].deck_size",
     "between"},
    {"DeckSizeNotInteger", [](json& d) { d["characters"][0]["deck_size"] = 2.5; }, "characters[0].deck_size",
     "integer"},
    {"ThreeParts", [](json& d) { SetName(d, 1, "Uncommon_Ana_0"); }, "medallions[1].marker_name", "form"},
    {"FiveParts", [](json& d) { SetName(d, 1, "Uncommon_Ana_0_1_x"); }, "medallions[1].marker_name", "form"},
    {"DeckNotNumber", [](json& d) { SetName(d, 1, "Uncommon_Ana_0_one"); }, "medallions[1].marker_name",
     "form"},
    {"EmptyRarity", [](json& d) { SetName(d, 1, "_Ana_0_1"); }, "medallions[1].marker_name", "rarity"},
    {"DuplicateName", [](json& d) { SetName(d, 1, "Rare_Ana_0_2"); }, "medallions[1].marker_name",
     "already the name"},
    {"IndexBeyondCharacters", [](json& d) { SetName(d, 2, "Epic_Bo_2_1"); }, "medallions[2].marker_name",
     "character index 2"},
    {"WrongCharacterName", [](json& d) { SetName(d, 2, "Epic_Ana_1_1"); }, "medallions[2].marker_name",
     "named \"Bo\""},
    {"DeckNumberZero", [](json& d) { SetName(d, 1, "Uncommon_Ana_0_0"); }, "medallions[1].marker_name",
     "outside 1..2"},
    {"DeckNumberTooLarge", [](json& d) { SetName(d, 2, "Epic_Bo_1_2"); }, "medallions[2].marker_name",
     "outside 1..1"},
    {"DeckNumberTwice", [](json& d) { SetName(d, 1, "Uncommon_Ana_0_2"); }, "medallions[1].marker_name",
     "already has deck number 2"},
    {"RarityGroupFour", [](json& d) { d["medallions"][0]["rarity_group"] = 4; }, "medallions[0].rarity_group",
     "between 0 and 3"},
    {"PictureMissing", [](json& d) { d["medallions"][2].erase("picture"); }, "medallions[2]", "\"picture\""},
    {"PictureAbsolute", [](json& d) { d["medallions"][0]["picture"] = "/etc/passwd"; },
     "medallions[0].picture", "relative"},
    {"TrackerLeavesPack", [](json& d) { d["medallions"][0]["tracker_data"] = "t/../../x"; },
     "medallions[0].tracker_data", ".."},
    {"MedallionMissing", [](json& d) { d["medallions"].erase(1); }, "medallions",
     "Ana has no medallion with deck number 1"},
    {"ExtraCharacterDeck", [](json& d) { d["characters"][1]["deck_size"] = 2; }, "medallions",
     "sum to 4 but there are 3"},
};

INSTANTIATE_TEST_SUITE_P(Validation, BadPack, ::testing::ValuesIn(kBadCases),
                         [](const auto& p) { return std::string(p.param.label); });

TEST(BadText, NotJsonNamesDocument) {
  // Truncated text, and a number too large for a double (the parser's out_of_range).
  for (const char* text : {"{\"characters\": [", "{\"characters\": 555555e5555555}"}) {
    try {
      ParseContentPack(text, "x.json");
      // Unlike FAIL(), this does not leave the test, so the second text is still tried.
      ADD_FAILURE() << "accepted " << text;
    } catch (const ContentError& e) {
      EXPECT_EQ(e.place(), "(document)");
      EXPECT_NE(std::string(e.what()).find("not valid JSON"), std::string::npos) << e.what();
    }
  }
}

// A key given twice would keep its last value without a word: the pack is refused, saying where.
struct DuplicateCase {
  const char* label;
  // Kept as text because a parsed JSON object holds each key once, so the repeated key would
  // already be gone.
  std::string text;
  const char* place;
};

void PrintTo(const DuplicateCase& c, std::ostream* os) { *os << c.label; }

class DuplicateKey : public ::testing::TestWithParam<DuplicateCase> {};

TEST_P(DuplicateKey, IsRefusedWithItsPlace) {
  try {
    ParseContentPack(GetParam().text, "dup.json");
    FAIL() << "accepted";
  } catch (const ContentError& e) {
    EXPECT_EQ(e.place(), GetParam().place) << e.what();
    EXPECT_NE(std::string(e.what()).find("key given twice"), std::string::npos) << e.what();
  }
}

// The small pack's text with `from` replaced by `to` once.
std::string Edited(const std::string& from, const std::string& to) {
  // dump() writes no spaces and sorts the keys of each object, so the strings to replace must be
  // written that way too: "characters" comes before "medallions", and "deck_size" is the first key
  // of a character.
  std::string text = SmallPack().dump();
  const auto at = text.find(from);
  // A search text that is not found is reported with its name, before replace() throws for the
  // position past the end.
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// Equal values do not excuse a repeated key, as SameValueTwice shows. InANestedExtra puts the
// repeat inside a key the pack format does not use; the check still goes down into it and counts
// array positions from 0, which gives characters[0].extra[1].a.
INSTANTIATE_TEST_SUITE_P(
    Keys, DuplicateKey,
    ::testing::ValuesIn(std::vector<DuplicateCase>{
        {"TopLevel", Edited("{\"characters\":", "{\"medallions\":[],\"characters\":"), "medallions"},
        {"InACharacter", Edited("\"name\":\"Bo\"", "\"name\":\"Bo\",\"name\":\"Ana\""), "characters[1].name"},
        {"InTheLastMedallion",
         Edited("\"marker_name\":\"Epic_Bo_1_1\"",
                "\"marker_name\":\"Epic_Bo_1_1\",\"marker_name\":\"Epic_Bo_1_1\""),
         "medallions[2].marker_name"},
        {"SameValueTwice", Edited("\"deck_size\":2", "\"deck_size\":2,\"deck_size\":2"),
         "characters[0].deck_size"},
        {"InANestedExtra", Edited("\"index\":0", "\"extra\":[{},{\"a\":1,\"a\":2}],\"index\":0"),
         "characters[0].extra[1].a"},
    }),
    [](const auto& p) { return std::string(p.param.label); });

TEST(BadText, SameKeyInSiblingObjectsIsFine) {
  // Every character has a "name": keys are counted per object.
  EXPECT_NO_THROW(ParseContentPack(SmallPack().dump(), "small.json"));
  // The same nested shape as InANestedExtra, but with one "a" in each of two objects. It also
  // shows that an unknown key alone is no reason to refuse a pack.
  EXPECT_NO_THROW(
      ParseContentPack(Edited("\"index\":0", "\"extra\":[{\"a\":1},{\"a\":2}],\"index\":0"), "x.json"));
}

TEST(BadText, MissingFileIsContentError) {
  // A file that cannot be opened gives the same error type as bad content, so a caller needs only
  // one handler.
  EXPECT_THROW(LoadContentPack("/nonexistent/pack.json"), ContentError);
}

}  // namespace
}  // namespace tazo::content
