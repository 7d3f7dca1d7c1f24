/*
 * Checks the JSON mapper in both directions on two nested records. A record lists its keys once in
 * json_fields, and both to_json and from_json work from that list. Reading is lenient about
 * missing and unknown keys but strict about types and ranges, and an error carries a JSON pointer
 * to the value at fault.
 */
#include "platform/json/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// Small records of the mapper's own, so that these cases do not depend on the app's records.
struct Inner {
  std::int16_t small = 0;
  std::optional<std::string> label;
  // Self is a template parameter so that one list can take a const record as well as one being
  // filled. The order of the calls is the order of the keys in the written text.
  template <class Self, class F>
  static void json_fields(Self& self, F&& field) {
    field("small", self.small);
    field("label", self.label);
  }
  bool operator==(const Inner&) const = default;
};

// The defaults matter: a key missing from the text leaves its field as constructed, so "unset"
// shows that nothing was assigned.
struct Outer {
  std::string name = "unset";
  bool flag = false;
  double ratio = 0;
  std::vector<Inner> items;
  std::optional<std::vector<int>> counts;
  template <class Self, class F>
  static void json_fields(Self& self, F&& field) {
    field("name", self.name);
    field("flag", self.flag);
    field("ratio", self.ratio);
    field("items", self.items);
    field("counts", self.counts);
  }
  bool operator==(const Outer&) const = default;
};

TEST(JsonRead, MissingKeysKeepValuesAndNullClearsOptionals) {
  Outer o = json::from_json<Outer>(R"({"flag": true, "counts": null, "unknown": {"deep": [1, 2]}})");
  EXPECT_EQ(o.name, "unset");
  EXPECT_TRUE(o.flag);
  EXPECT_FALSE(o.counts.has_value());
  // null for a field that is not optional leaves it as it was
  EXPECT_EQ(json::from_json<Outer>(R"({"name": null})").name, "unset");
}

// An empty optional is written as null, not left out, and a double of zero as 0.0. Reading the
// text back must give an equal record.
TEST(JsonWrite, FieldOrderNoneAsNullAndRoundTrip) {
  Outer o;
  o.name = "a";
  o.items = {Inner{-3, "x"}, Inner{7, std::nullopt}};
  o.counts = std::vector<int>{1, 2};
  const std::string text = json::to_json(o);
  EXPECT_EQ(text, R"({"name":"a","flag":false,"ratio":0.0,"items":[{"small":-3,"label":"x"},)"
                  R"({"small":7,"label":null}],"counts":[1,2]})");
  EXPECT_EQ(json::from_json<Outer>(text), o);
}

struct BadCase {
  const char* label;
  const char* text;
  const char* path;     // the JSON pointer the error names
  const char* problem;  // a part of its message
};

class JsonReadBad : public ::testing::TestWithParam<BadCase> {};

// FAIL sits inside the try block to catch a read that succeeds; an exception of another type isn't
// caught here and fails the test as well.
TEST_P(JsonReadBad, ThrowsJsonErrorWithThePointer) {
  try {
    (void)json::from_json<Outer>(GetParam().text);
    FAIL() << "no error for " << GetParam().text;
  } catch (const json::JsonError& e) {
    EXPECT_EQ(e.path(), GetParam().path);
    EXPECT_NE(std::string(e.what()).find(GetParam().problem), std::string::npos) << e.what();
  }
}

// Pointers count array elements from 0, so /items/1/small is in the second item. Its 40000 doesn't
// fit std::int16_t, which ends at 32767.
const BadCase kBad[] = {
    {"NotJson", "{\"name\": ", "", ""},
    {"StringForBool", R"({"flag": "yes"})", "/flag", "boolean"},
    {"NumberForString", R"({"name": 5})", "/name", "string"},
    {"IntegerOutOfRange", R"({"items": [{}, {"small": 40000}]})", "/items/1/small", "out of range"},
    {"FractionForInteger", R"({"items": [{"small": 1.5}]})", "/items/0/small", "integer"},
    {"ObjectForArray", R"({"items": {}})", "/items", "array"},
    {"NullArrayElement", R"({"counts": [1, null]})", "/counts/1", "integer"},
    {"HugeNumber", R"({"ratio": 1e999})", "", ""},
};
INSTANTIATE_TEST_SUITE_P(Cases, JsonReadBad, ::testing::ValuesIn(kBad),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace
