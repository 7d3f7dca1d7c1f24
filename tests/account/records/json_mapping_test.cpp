/*
 * Reads and writes the account records as JSON and pins the rules both directions share. Reading
 * goes by key name, skips unknown keys, and turns a missing or null field into none, while a value
 * of the wrong type throws an error that carries its path. Writing uses a fixed field order and
 * puts null for none, so that a written record reads back equal. The last tests cover two
 * neighbours of that mapping: the display name taken from a provider shared by the whole process,
 * and the filling of an entry from a marker name.
 */
#include "account/records/json_helper.hpp"
#include "content/marker_name.hpp"
#include "account/records/records.hpp"
#include "platform/json/json.hpp"

#include <gtest/gtest.h>

namespace tazo {
namespace {

using LoginRespon = JsonRespon::LoginRespon;

TEST(LoginAnswer, ReadsEveryFieldByName) {
  auto r = json::from_json<LoginRespon>(R"({
    "code": "10003", "extra": {"ignored": [1, 2]},
    "data": {"email": "p@x.test", "googleToken": "g", "access_token": "tok", "keyLoginDummy": "",
             "marker": [true, false, true], "achieve": [], "unknown": 5}})");
  EXPECT_EQ(r.code, NString("10003"));
  EXPECT_EQ(r.data.email, NString("p@x.test"));
  EXPECT_EQ(r.data.access_token, NString("tok"));
  // An empty string is a value and stays distinct from none; the empty achieve list below is
  // treated the same way.
  EXPECT_EQ(r.data.keyLoginDummy, NString(""));
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(r.data.marker, (NBoolArray{{true, false, true}}));
  EXPECT_EQ(r.data.achieve, NBoolArray{std::vector<bool>{}});
}

TEST(LoginAnswer, MissingKeysAndNullLeaveNone) {
  auto r = json::from_json<LoginRespon>(R"({"code": null, "data": {"email": "e", "marker": null}})");
  EXPECT_FALSE(r.code.has_value());
  EXPECT_EQ(r.data.email, NString("e"));
  EXPECT_FALSE(r.data.googleToken.has_value());
  EXPECT_FALSE(r.data.marker.has_value());
  // data is a plain member, not an optional one, so null leaves it as a default detail with every
  // field none.
  EXPECT_EQ(json::from_json<LoginRespon>(R"({"code": "30001", "data": null})").data,
            PlayerDetailInformation::UserDetail{});
  EXPECT_EQ(json::from_json<LoginRespon>("{}"), LoginRespon{});
}

TEST(LoginAnswer, DeeplyNestedUnknownValueIsSkipped) {
  // An answer is outside input: depth must not reach the call stack.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // The junk is 200000 arrays deep. Skipping it with one call per level could exhaust the stack,
  // so the reader has to pass over it without recursion.
  auto r = json::from_json<LoginRespon>(R"({"code": "1", "junk": )" + deep + "}");
  EXPECT_EQ(r.code, NString("1"));
  // As the root, the same text is refused for being an array; it must end in an ordinary
  // exception, not a crash.
  EXPECT_THROW(json::from_json<LoginRespon>(deep), json::JsonError);
}

// path locates the offending value and is empty when the fault lies with the root or the text is
// not JSON at all. fragment may occur anywhere in the message.
struct BadJson {
  const char* label;
  const char* text;
  const char* path;
  const char* fragment;
};

void PrintTo(const BadJson& c, std::ostream* os) { *os << c.label; }

class LoginAnswerBad : public ::testing::TestWithParam<BadJson> {};

TEST_P(LoginAnswerBad, ThrowsWithPath) {
  try {
    json::from_json<LoginRespon>(GetParam().text);
    FAIL() << "accepted";
  } catch (const json::JsonError& e) {
    EXPECT_EQ(e.path(), GetParam().path) << e.what();
    EXPECT_NE(std::string(e.what()).find(GetParam().fragment), std::string::npos) << e.what();
  }
}

// List positions count from 0, so in [true, 1] the bad flag is /data/marker/1. Null is accepted
// for a whole flag list but not for a flag inside one. NumberTooLarge is well-formed as a number,
// but its exponent exceeds what a double can hold, and it is reported like broken syntax.
const BadJson kBadJson[] = {
    {"NotJson", "<html>502</html>", "", "not valid JSON"},
    {"Truncated", R"({"code": "1)", "", "not valid JSON"},
    {"Empty", "", "", "not valid JSON"},
    {"NumberTooLarge", "888888888888888888e88888888888888888", "", "not valid JSON"},
    {"RootArray", "[1]", "", "must be an object, not array"},
    {"NumberForString", R"({"code": 10003})", "/code", "must be a string, not a number"},
    {"StringForObject", R"({"data": "x"})", "/data", "must be an object, not string"},
    {"NumberInFlags", R"({"data": {"marker": [true, 1]}})", "/data/marker/1", "must be a boolean"},
    {"NullInFlags", R"({"data": {"achieve": [null]}})", "/data/achieve/0", "must be a boolean"},
    {"ObjectForFlags", R"({"data": {"marker": {}}})", "/data/marker", "must be an array"},
};
INSTANTIATE_TEST_SUITE_P(Answers, LoginAnswerBad, ::testing::ValuesIn(kBadJson),
                         [](const auto& p) { return std::string(p.param.label); });

TEST(JsonNumbers, IntegersMustFitAndBeWhole) {
  using Card = PlayerDetailInformation::CardDetail;
  EXPECT_EQ(json::from_json<Card>(R"({"id": -5, "rarity": 3})").rarity, RarityCard::Mythical);
  // One more than the largest 32-bit signed integer, 2147483647.
  EXPECT_THROW(json::from_json<Card>(R"({"id": 2147483648})"), json::JsonError);
  // The largest unsigned 64-bit value. A plain cast to int would typically turn it into -1, so the
  // range must be checked before narrowing.
  EXPECT_THROW(json::from_json<Card>(R"({"id": 18446744073709551615})"), json::JsonError);
  EXPECT_THROW(json::from_json<Card>(R"({"id": 1.5})"), json::JsonError);
  // The opposite direction is allowed: a whole number is accepted where a floating-point field is
  // expected.
  EXPECT_EQ(json::from_json<AchievementDetail>(R"({"percentage": 40})").percentage, 40.0);
}

// Every field is written even when unset, and the empty e-mail stays "" instead of turning into
// null. Without that difference the round trip at the end would not give back an equal record.
TEST(JsonWriter, KeepsFieldOrderAndWritesNoneAsNull) {
  LoginRespon r;
  r.code = "10003";
  r.data.email = "";
  r.data.marker = std::vector<bool>{true, false};
  EXPECT_EQ(json::to_json(r), R"({"code":"10003","data":{"email":"","googleToken":null,"access_token":null,)"
                              R"("keyLoginDummy":null,"marker":[true,false],"achieve":null}})");
  EXPECT_EQ(json::from_json<LoginRespon>(json::to_json(r)), r);
}

TEST(JsonWriter, IndentedUsesFourSpaces) {
  AccountManagerMarkers m;
  m.isUnlocked = true;
  EXPECT_EQ(json::to_json(m, json::JsonLayout::Indented),
            "{\n    \"isUnlocked\": true,\n    \"charName\": null,\n    \"Rarity\": null,\n"
            "    \"index\": 0,\n    \"deckNumber\": 0\n}");
}

// The fractions 12.5, 0.5 and 0.75 are exact in binary, so comparing with == is not disturbed by
// rounding. The second, default entry carries unset fields through a nested list.
TEST(JsonWriter, NestedListsRoundTrip) {
  AchievementCache cache;
  AchievementDetail a;
  a.name = "First";
  a.isComplete = true;
  a.point = 10;
  a.percentage = 12.5;
  cache.achievementDetail = std::vector<AchievementDetail>{a, AchievementDetail{}};
  EXPECT_EQ(json::from_json<AchievementCache>(json::to_json(cache)), cache);
  NewListedKarakterKoleksi k;
  TransformValue t;
  t.position = {1, 2, 3};
  t.rotation = {0, 0.5f, 0, 0.75f};
  k.TransData = std::vector<TransformValue>{t};
  EXPECT_EQ(json::from_json<NewListedKarakterKoleksi>(json::to_json(k)), k);
}

// The two helpers differ in the key that wraps the list, and each ignores the other's key when
// both are present. A missing key gives none, not an empty list.
TEST(JsonHelpers, ItemsAndAnchorsWrapOneArray) {
  EXPECT_EQ(JsonHelper::ToJson<int>(std::vector<int>{1, 2}), R"({"Items":[1,2]})");
  EXPECT_EQ(JsonHelperForAnchor::ToJson<std::string>(std::vector<std::string>{"a"}), R"({"Anchors":["a"]})");
  EXPECT_EQ(JsonHelper::ToJson<int>(std::vector<int>{7}, true), "{\n    \"Items\": [\n        7\n    ]\n}");
  EXPECT_EQ(JsonHelper::FromJson<int>(R"({"Items":[3,4], "Anchors":[9]})"),
            (std::optional<std::vector<int>>{{3, 4}}));
  EXPECT_EQ(JsonHelperForAnchor::FromJson<int>(R"({"Items":[3,4], "Anchors":[9]})"),
            (std::optional<std::vector<int>>{{9}}));
  EXPECT_FALSE(JsonHelper::FromJson<int>("{}").has_value());
  auto cards =
      JsonHelper::FromJson<PlayerDetailInformation::CardDetail>(R"({"Items":[{"id":4,"cardName":"c"}]})");
  ASSERT_TRUE(cards.has_value());
  EXPECT_EQ((*cards)[0].id, 4);
  EXPECT_THROW(JsonHelper::FromJson<int>(R"({"Items":["x"]})"), json::JsonError);
}

// The provider is shared by the whole process, so the test clears it at the start and again at the
// end; otherwise the name would leak into records built by later tests.
TEST(PlayerRecord, ConstructorTakesSignedInNameFromProvider) {
  SetDisplayNameProvider(nullptr);
  EXPECT_FALSE(PlayerDetailInformation(true).googleName.has_value());
  SetDisplayNameProvider([] { return NString("Signed In"); });
  PlayerDetailInformation p(false);
  EXPECT_EQ(p.googleName, NString("Signed In"));
  EXPECT_EQ(p.userDetail, PlayerDetailInformation::UserDetail{});
  SetDisplayNameProvider(nullptr);
  EXPECT_EQ(PlayerDetailInformation{}, PlayerDetailInformation{});
}

// The name is split at underscores: Rare, Ravi, 2 and 5 fill the four fields, and the trailing x
// is ignored. Whether the marker is unlocked cannot be read from a name, so that flag keeps its
// value.
TEST(MarkerEntry, FillsFourFieldsAndLeavesUnlockFlag) {
  AccountManagerMarkers m;
  FillFromMarkerName(m, "Rare_Ravi_2_5_x");
  EXPECT_FALSE(m.isUnlocked);
  EXPECT_EQ(m.Rarity, NString("Rare"));
  EXPECT_EQ(m.charName, NString("Ravi"));
  EXPECT_EQ(m.index, 2);
  EXPECT_EQ(m.deckNumber, 5);
  AccountManagerMarkers untouched;
  // With only three parts the call throws before it has changed any field, so a caller that
  // catches the error still holds its entry as it was.
  EXPECT_THROW(FillFromMarkerName(untouched, "Rare_Ravi_2"), MarkerNameError);
  EXPECT_EQ(untouched, AccountManagerMarkers{});
}

}  // namespace
}  // namespace tazo
