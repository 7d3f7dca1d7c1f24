// The player record's byte form read from a stream whose classes list their members in
// another order than ours: every value must land in the field of its name.
#include "account/records/extension_methodes.hpp"
#include "platform/nrbf/nrbf.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

namespace tazo {
namespace {

using nrbf::BinaryType;
using nrbf::MemberType;
using nrbf::PrimitiveType;

// Stream uses the index into this list to pick a type: entries 0 to 3 are strings, 4 and 5 are
// bool arrays. Its `m < 4` and `m >= 4` tests depend on this order.
constexpr std::array<std::string_view, 6> kDetailNames = {"email",         "googleToken", "access_token",
                                                          "keyLoginDummy", "marker",      "achieve"};

struct OrderCase {
  std::string name;
  // Each number is a place in the stream, not a member index: {1, 0} puts googleName second and
  // userDetail first.
  std::array<int, 2> root;    // positions of googleName and userDetail, as listed
  std::array<int, 6> detail;  // positions of kDetailNames, as listed
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

// No two strings are equal and the two bool arrays differ in length, so a value that lands in the
// wrong field breaks the comparison. The optionals must all be filled, because Stream dereferences
// them.
PlayerDetailInformation Distinct() {
  PlayerDetailInformation p;
  p.googleName = "the name";
  p.userDetail.email = "the e-mail";
  p.userDetail.googleToken = "the id token";
  p.userDetail.access_token = "the access token";
  p.userDetail.keyLoginDummy = "the key";
  p.userDetail.marker = std::vector<bool>{true, false, false};
  p.userDetail.achieve = std::vector<bool>{false, true};
  return p;
}

// The stream as another writer might lay it out, members in the case's order.
nrbf::Bytes Stream(const OrderCase& c) {
  const PlayerDetailInformation p = Distinct();
  const auto& u = p.userDetail;
  nrbf::Writer w;
  w.header(1);
  w.library(2, "Another, Version=2.0.0.0");

  const MemberType text{BinaryType::String, PrimitiveType::None, "", 0};
  const MemberType bools{BinaryType::PrimitiveArray, PrimitiveType::Boolean, "", 0};
  const MemberType nested{BinaryType::Class, PrimitiveType::None, "PlayerDetailInformation+UserDetail", 2};

  std::array<std::string_view, 2> rootNames{};
  std::array<MemberType, 2> rootTypes{};
  rootNames[c.root[0]] = "googleName";
  rootTypes[c.root[0]] = text;
  rootNames[c.root[1]] = "userDetail";
  rootTypes[c.root[1]] = nested;
  w.class_with_members_and_types(1, "PlayerDetailInformation", rootNames, rootTypes, 2);

  // The five strings take the ids 10 to 14, which stay clear of the fixed ids 1, 2, -3, 100 and
  // 101.
  std::int32_t next = 10;
  // Values must follow in the order in which the class record listed its members, since they carry
  // no names of their own.
  for (int place = 0; place < 2; ++place) {
    if (place == c.root[0]) {
      w.string(next++, *p.googleName);
      continue;
    }
    std::array<std::string_view, 6> names{};
    std::array<MemberType, 6> types{};
    for (int m = 0; m < 6; ++m) {
      names[c.detail[m]] = kDetailNames[m];
      types[c.detail[m]] = m >= 4 ? bools : text;
    }
    w.class_with_members_and_types(-3, "PlayerDetailInformation+UserDetail", names, types, 2);
    const std::array<std::string, 4> strings = {*u.email, *u.googleToken, *u.access_token, *u.keyLoginDummy};
    for (int listed = 0; listed < 6; ++listed) {
      // Looks the table up backwards, from a place to the member listed there. With {2, 3, 4, 5,
      // 0, 1}, place 0 gives m = 4, the reference to marker. A row must be a permutation of 0 to
      // 5, or the search would run past the array.
      int m = 0;
      while (c.detail[m] != listed) ++m;
      if (m < 4) w.string(next++, strings[m]);
      else w.reference(m == 4 ? 100 : 101);
    }
  }
  // The arrays come after the class records, which hold only references to them, so these ids must
  // match the 100 and 101 used above.
  w.bool_array(100, *u.marker);
  w.bool_array(101, *u.achieve);
  w.message_end();
  return w.take();
}

class MemberOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(MemberOrder, EveryValueLandsInTheFieldOfItsName) {
  const nrbf::Bytes bytes = Stream(GetParam());
  EXPECT_EQ(ExtensionMethodes::ConvertByte(PlayerDetailInformation{}, {bytes.data(), bytes.size()}),
            Distinct());
}

INSTANTIATE_TEST_SUITE_P(Cases, MemberOrder,
                         ::testing::ValuesIn(std::vector<OrderCase>{
                             {"OursForReference", {0, 1}, {0, 1, 2, 3, 4, 5}},
                             {"StringsSwapped", {0, 1}, {1, 0, 3, 2, 4, 5}},
                             {"ArraysSwapped", {0, 1}, {0, 1, 2, 3, 5, 4}},
                             {"ArraysFirst", {0, 1}, {2, 3, 4, 5, 0, 1}},
                             {"AllReversed", {1, 0}, {5, 4, 3, 2, 1, 0}},
                         }),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace tazo
