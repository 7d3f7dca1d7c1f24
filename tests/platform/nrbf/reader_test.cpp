/*
 * Tests two layers with GoogleTest: how a PlayerDetailInformation record turns into NRBF bytes and
 * back through ExtensionMethodes, and how nrbf::Read decodes or refuses a stream by itself. Stream
 * input is written by hand through nrbf::Writer, which also lets a test emit broken bytes. Small
 * builders supply the header and framing, and tables of labelled cases supply the rest. Table
 * cases for bad input expect an nrbf::Error whose text contains a given fragment, so rewording a
 * reader error means editing the table too. The graph tests walk the decoded objects and compare
 * values or object addresses.
 */
#include "account/records/extension_methodes.hpp"
#include "platform/nrbf/nrbf.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tazo {
namespace {

using nrbf::BinaryType;
using nrbf::Bytes;
using nrbf::PrimitiveType;
using nrbf::RecordType;

// The view does not own the bytes, so the vector must outlive it and must not be resized while the
// view is in use.
std::span<const std::uint8_t> Span(const Bytes& b) { return {b.data(), b.size()}; }

// Separators are skipped one character at a time and anything else is taken as a pair of hex
// digits: "0C-02" gives 0x0C, skips the dash, then gives 0x02. The i + 1 bound means a single
// digit left at the end is dropped. A pair that does not start with a hex digit makes std::stoi
// throw.
Bytes FromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == '-' || hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Writes just the type byte. The caller must follow it with the fields of that record in format
// order, or leave them wrong on purpose.
void Rt(nrbf::Writer& w, RecordType t) { w.u8(static_cast<std::uint8_t>(t)); }

// SystemClassWithMembersAndTypes with members of the given binary types (no extra info).
void SystemClass(nrbf::Writer& w, std::int32_t id, std::string_view name,
                 std::vector<std::pair<std::string, BinaryType>> members) {
  Rt(w, RecordType::SystemClassWithMembersAndTypes);
  w.i32(id);
  w.length_prefixed(name);
  w.i32(static_cast<std::int32_t>(members.size()));
  // The format keeps two parallel lists, first the names and then the binary types, so this cannot
  // be one loop. The member values are not written here; the caller must write them next, in the
  // same order as the members.
  for (auto& m : members) w.length_prefixed(m.first);
  for (auto& m : members) w.u8(static_cast<std::uint8_t>(m.second));
}

// ---- the player record's byte form ----

// Written by Mono's BinaryFormatter for the zero record, with our library name.
constexpr std::string_view kZeroRecordFromMono =
    "00-01-00-00-00-FF-FF-FF-FF-01-00-00-00-00-00-00-00-0C-02-00-00-00-42-54-61-7A-6F-52-65-63-6F-72-"
    "64-73-2C-20-56-65-72-73-69-6F-6E-3D-31-2E-30-2E-30-2E-30-2C-20-43-75-6C-74-75-72-65-3D-6E-65-75-"
    "74-72-61-6C-2C-20-50-75-62-6C-69-63-4B-65-79-54-6F-6B-65-6E-3D-6E-75-6C-6C-05-01-00-00-00-17-50-"
    "6C-61-79-65-72-44-65-74-61-69-6C-49-6E-66-6F-72-6D-61-74-69-6F-6E-02-00-00-00-0A-67-6F-6F-67-6C-"
    "65-4E-61-6D-65-0A-75-73-65-72-44-65-74-61-69-6C-01-04-22-50-6C-61-79-65-72-44-65-74-61-69-6C-49-"
    "6E-66-6F-72-6D-61-74-69-6F-6E-2B-55-73-65-72-44-65-74-61-69-6C-02-00-00-00-02-00-00-00-0A-05-FD-"
    "FF-FF-FF-22-50-6C-61-79-65-72-44-65-74-61-69-6C-49-6E-66-6F-72-6D-61-74-69-6F-6E-2B-55-73-65-72-"
    "44-65-74-61-69-6C-06-00-00-00-05-65-6D-61-69-6C-0B-67-6F-6F-67-6C-65-54-6F-6B-65-6E-0C-61-63-63-"
    "65-73-73-5F-74-6F-6B-65-6E-0D-6B-65-79-4C-6F-67-69-6E-44-75-6D-6D-79-06-6D-61-72-6B-65-72-07-61-"
    "63-68-69-65-76-65-01-01-01-01-07-07-01-01-02-00-00-00-0A-0A-0A-0A-0A-0A-0B";

// A round trip alone would still pass if writer and reader shared a mistake. Comparing the whole
// output with bytes from another serializer also pins record order and object ids.
TEST(PlayerRecordBytes, ZeroRecordIsAllNullWithNoArrayRecord) {
  Bytes bytes = ExtensionMethodes::SetToByte(PlayerDetailInformation{});
  EXPECT_EQ(bytes, FromHex(kZeroRecordFromMono));
  EXPECT_EQ(ExtensionMethodes::ConvertByte(PlayerDetailInformation{}, Span(bytes)),
            PlayerDetailInformation{});
}

TEST(PlayerRecordBytes, LibraryNameIsASetting) {
  Bytes bytes = ExtensionMethodes::SetToByte(PlayerDetailInformation{}, "Other, Version=2.0.0.0");
  // Names are stored as plain text behind a length prefix, so a substring search over the raw
  // bytes finds them. The second search shows that the argument replaces the default name instead
  // of being written beside it.
  std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("Other, Version=2.0.0.0"), std::string::npos);
  EXPECT_EQ(text.find("TazoRecords"), std::string::npos);
  // A reader does not depend on it.
  EXPECT_EQ(ExtensionMethodes::ConvertByte(PlayerDetailInformation{}, Span(bytes)),
            PlayerDetailInformation{});
}

TEST(PlayerRecordBytes, RepeatedStringIsAReferenceAndReadsAsTwoEqualStrings) {
  PlayerDetailInformation p;
  // The other string fields stay null, so this is the first string to get an object id, and the id
  // 4 expected below depends on that.
  p.userDetail.email = "";
  p.userDetail.keyLoginDummy = "";
  Bytes bytes = ExtensionMethodes::SetToByte(p);
  // After the root (1), the library (2) and the nested value (-3), the first "" is object 4;
  // the second is a MemberReference to it.
  const Bytes first = {0x06, 0x04, 0x00, 0x00, 0x00, 0x00};
  // Object ids are little-endian 32-bit integers, so id 4 is 04 00 00 00 after the record type
  // byte.
  const Bytes ref = {0x09, 0x04, 0x00, 0x00, 0x00};
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), first.begin(), first.end()), bytes.end());
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), ref.begin(), ref.end()), bytes.end());
  PlayerDetailInformation back = ExtensionMethodes::ConvertByte(PlayerDetailInformation{}, Span(bytes));
  EXPECT_EQ(back.userDetail.email, std::optional<std::string>(""));
  EXPECT_EQ(back.userDetail.keyLoginDummy, std::optional<std::string>(""));
  // A field that was left unset must come back without a value, not as the shared empty string.
  EXPECT_FALSE(back.userDetail.googleToken.has_value());
}

// The label also becomes part of the GoogleTest test name, so it must be unique within its table
// and made of letters and digits.
struct RoundTripCase {
  const char* label;
  PlayerDetailInformation record;
};

// GoogleTest finds this overload through the argument's namespace. Without it a failure would
// print the parameter as a dump of its raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.label; }

class PlayerRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PlayerRoundTrip, SurvivesUnchanged) {
  const auto& r = GetParam().record;
  Bytes bytes = ExtensionMethodes::SetToByte(r);
  // The first argument is an empty record, so a field that is set in the result must have come
  // from the bytes.
  PlayerDetailInformation back = ExtensionMethodes::ConvertByte(PlayerDetailInformation{}, Span(bytes));
  EXPECT_EQ(back, r);
}

// Starts from a default record and lets f change it, so a table entry can be one expression that
// names just the fields that matter to its case.
PlayerDetailInformation With(std::function<void(PlayerDetailInformation&)> f) {
  PlayerDetailInformation p;
  f(p);
  return p;
}

// The sizes matter in the larger cases. A length of 70000 does not fit in two 7-bit groups, which
// end at 16383, so LongString needs the three-byte prefix F0 A2 04.
const RoundTripCase kRoundTrips[] = {
    {"EmptyNotNone", With([](auto& p) {
       // An empty string and a missing one are different values in the record, and the stream has
       // to keep them apart.
       p.googleName = "";
       p.userDetail.access_token = "";
     })},
    {"NoneNotEmpty", With([](auto& p) {
       p.googleName = "n";
       p.userDetail.email = std::nullopt;
     })},
    {"EmptyArrays", With([](auto& p) {
       // Arrays that are present but have no elements must not come back as missing arrays.
       p.userDetail.marker = std::vector<bool>{};
       p.userDetail.achieve = std::vector<bool>{};
     })},
    {"OneFlag", With([](auto& p) { p.userDetail.achieve = std::vector<bool>{true}; })},
    {"LargeArray", With([](auto& p) { p.userDetail.marker = std::vector<bool>(100000, true); })},
    {"AllFieldsDistinct", With([](auto& p) {
       p = PlayerDetailInformation{};
       // Each field gets its own value, so two fields swapped by the writer or the reader would
       // make the comparison fail.
       p.googleName = "g";
       p.userDetail = {"e", "t", "a", "k", std::vector<bool>{true, false}, std::vector<bool>{false}};
     })},
    {"AllStringsEqual", With([](auto& p) {
       // Equal strings can be written once and referred to afterwards, so this case leans on
       // reference handling across the root and the nested value.
       p.googleName = p.userDetail.email = p.userDetail.googleToken = p.userDetail.access_token =
           p.userDetail.keyLoginDummy = "x";
     })},
    {"LongString", With([](auto& p) { p.userDetail.googleToken = std::string(70000, 'q'); })},
};
INSTANTIATE_TEST_SUITE_P(Records, PlayerRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& p) { return std::string(p.param.label); });

TEST(PlayerRecordBytes, AnyNonZeroByteIsTrue) {
  PlayerDetailInformation p;
  p.userDetail.marker = std::vector<bool>{false, true, true, true};
  Bytes bytes = ExtensionMethodes::SetToByte(p);
  // The array's four element bytes sit just before MessageEnd.
  ASSERT_GE(bytes.size(), 5u);
  // With MessageEnd at size - 1, the elements occupy size - 5 to size - 2. This line changes
  // element 1 and the next one element 3, while element 2 keeps the byte the writer gave it. The
  // size check above keeps these unsigned subtractions from wrapping.
  bytes[bytes.size() - 4] = 0x02;
  bytes[bytes.size() - 2] = 0xFF;
  auto back = ExtensionMethodes::ConvertByte(PlayerDetailInformation{}, Span(bytes));
  EXPECT_EQ(back.userDetail.marker, (std::vector<bool>{false, true, true, true}));
}

TEST(PlayerRecordBytes, EveryTruncationIsAnError) {
  PlayerDetailInformation p;
  p.googleName = "name";
  // The mix puts strings, a repeated empty string and two arrays in the stream, so the cuts below
  // fall inside several kinds of record.
  p.userDetail = {"e", "", "tok", "", std::vector<bool>(150, true), std::vector<bool>(5, false)};
  Bytes bytes = ExtensionMethodes::SetToByte(p);
  // Covers each proper prefix, from no bytes at all to a stream that lacks just its MessageEnd
  // byte. The failing length is printed with the error.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_THROW(ExtensionMethodes::ConvertByte(PlayerDetailInformation{}, Span(cut)), nrbf::Error) << n;
  }
}

// The saved game is one stream: bytes after its end are damage or a second stream, not ignored.
struct TrailingCase {
  const char* label;
  Bytes after;
  const char* says;
};

void PrintTo(const TrailingCase& c, std::ostream* os) { *os << c.label; }

class BytesAfterMessageEnd : public ::testing::TestWithParam<TrailingCase> {};

TEST_P(BytesAfterMessageEnd, AreRefused) {
  PlayerDetailInformation p;
  p.googleName = "name";
  p.userDetail.marker = std::vector<bool>(3, true);
  Bytes bytes = ExtensionMethodes::SetToByte(p);
  // The part before the added bytes is a complete stream, so the refusal has to come from what
  // follows it.
  bytes.insert(bytes.end(), GetParam().after.begin(), GetParam().after.end());
  // EXPECT_THROW cannot look at the message, hence the explicit try. FAIL returns from the test,
  // so the catch below does not swallow it.
  try {
    ExtensionMethodes::ConvertByte(PlayerDetailInformation{}, Span(bytes));
    FAIL() << "accepted";
  } catch (const nrbf::Error& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
  }
}

// A lone MessageEnd byte counts as trailing data like any other byte. SecondStream gives no number
// in its expected text because its length depends on what the writer produces.
INSTANTIATE_TEST_SUITE_P(Streams, BytesAfterMessageEnd,
                         ::testing::ValuesIn(std::vector<TrailingCase>{
                             {"OneByte", Bytes{0x42}, "1 bytes after MessageEnd"},
                             {"ZeroPadding", Bytes(512, 0), "512 bytes after MessageEnd"},
                             {"SecondMessageEnd", Bytes{0x0B}, "1 bytes after MessageEnd"},
                             {"SecondStream", ExtensionMethodes::SetToByte(PlayerDetailInformation{}),
                              "bytes after MessageEnd"},
                         }),
                         [](const auto& p) { return std::string(p.param.label); });

// Streams that hold a valid graph of the wrong shape for the player record.
struct ShapeCase {
  const char* label;
  // Held as a function so that the bytes are built when the test runs. An exception from the
  // builder then fails one test instead of ending the program during static initialization.
  std::function<Bytes()> make;
  const char* fragment;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.label; }

class WrongShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(WrongShape, ConvertByteFails) {
  Bytes bytes = GetParam().make();
  // ASSERT stops the test here if decoding fails, so an Error caught below comes from matching the
  // graph to the record.
  ASSERT_NO_THROW(nrbf::Read(Span(bytes)));  // the stream itself is fine
  try {
    ExtensionMethodes::ConvertByte(PlayerDetailInformation{}, Span(bytes));
    FAIL() << "accepted";
  } catch (const nrbf::Error& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().fragment), std::string::npos) << e.what();
  }
}

// A root "PlayerDetailInformation" with members googleName and userDetail as untyped records.
Bytes PlayerRoot(std::function<void(nrbf::Writer&)> values,
                 std::vector<std::string> members = {"googleName", "userDetail"}) {
  nrbf::Writer w;
  w.header(1);
  // The library record must come before the class record, since a class that names a library not
  // yet defined is refused, as LibraryNotYetDefined shows.
  w.library(2, "L");
  Rt(w, RecordType::ClassWithMembers);
  w.i32(1);
  w.length_prefixed("PlayerDetailInformation");
  w.i32(static_cast<std::int32_t>(members.size()));
  for (auto& m : members) w.length_prefixed(m);
  // This is the library id that ends the class record. ClassWithMembers carries no member types,
  // so what follows is one record for each member, and values must write exactly as many as there
  // are names. With too few, MessageEnd would land where a member value is expected.
  w.i32(2);
  values(w);
  w.message_end();
  return w.take();
}

const ShapeCase kShapes[] = {
    {"RootIsString",
     [] {
       nrbf::Writer w;
       w.header(1);
       // The text equals the expected class name, so the case shows that the root's kind is
       // checked and not just a matching string.
       w.string(1, "PlayerDetailInformation");
       w.message_end();
       return w.take();
     },
     "not a PlayerDetailInformation"},
    {"SelfReferencingUserDetail",
     [] {
       return PlayerRoot([](nrbf::Writer& w) {
         w.null();
         // Points back at the root, which is an object with a class but not the nested class. The
         // cycle is legal in a graph, so the refusal must come from the class check.
         w.reference(1);
       });
     },
     "userDetail is not a PlayerDetailInformation+UserDetail"},
    {"NullUserDetail",
     [] {
       // Null is a legal member value, but userDetail is a plain value in the record and has no
       // way to be absent.
       return PlayerRoot([](nrbf::Writer& w) {
         w.null();
         w.null();
       });
     },
     "userDetail is not"},
    {"MissingMember", [] { return PlayerRoot([](nrbf::Writer& w) { w.null(); }, {"googleName"}); },
     "has no member userDetail"},
    {"NameIsArray",
     [] {
       return PlayerRoot([](nrbf::Writer& w) {
         // An empty string array with id 5 stands in for googleName, and the null after it is
         // userDetail. That null would be refused as well, so the expected text also shows that
         // googleName is examined first.
         Rt(w, RecordType::ArraySingleString);
         w.i32(5);
         w.i32(0);
         w.null();
       });
     },
     "googleName is not a string"},
};
INSTANTIATE_TEST_SUITE_P(Streams, WrongShape, ::testing::ValuesIn(kShapes),
                         [](const auto& p) { return std::string(p.param.label); });

TEST(PlayerRecordBytes, NotAStreamIsRejected) {
  // Input that is not NRBF at all ends in the same exception type as a damaged stream, so one
  // catch handles both.
  const std::string json = "{\"googleName\":\"x\"}";
  Bytes bytes(json.begin(), json.end());
  EXPECT_THROW(ExtensionMethodes::ConvertByte(PlayerDetailInformation{}, Span(bytes)), nrbf::Error);
}

// ---- malformed streams ----

struct BadCase {
  const char* label;
  std::function<Bytes()> make;
  const char* fragment;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.label; }

class Malformed : public ::testing::TestWithParam<BadCase> {};

TEST_P(Malformed, IsOneClearError) {
  Bytes bytes = GetParam().make();
  // The cases go straight to nrbf::Read, without the record layer. An exception of another type is
  // not caught here, and GoogleTest reports it as a failure.
  try {
    nrbf::Read(Span(bytes));
    FAIL() << "accepted";
  } catch (const nrbf::Error& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().fragment), std::string::npos) << e.what();
  }
}

// Unlike PlayerRoot, this does not add MessageEnd. The body writes it, so a case can leave it out
// or stop right after the bad bytes.
Bytes After(std::function<void(nrbf::Writer&)> body, std::int32_t root = 1) {
  nrbf::Writer w;
  w.header(root);
  body(w);
  return w.take();
}

// ArraySingleObject id 1 of `length` elements, then the given element records.
Bytes ObjectArray(std::int32_t length, std::function<void(nrbf::Writer&)> elements) {
  // The length and the number of element records are independent on purpose, since several cases
  // rely on a mismatch. Capturing by reference is fine because After calls the body before it
  // returns.
  return After([&](nrbf::Writer& w) {
    Rt(w, RecordType::ArraySingleObject);
    w.i32(1);
    w.i32(length);
    elements(w);
    w.message_end();
  });
}

Bytes RecordOfType(std::uint8_t type) {
  return After([&](nrbf::Writer& w) {
    w.u8(type);
    // The zero bytes give the reader something to read after the type, so the error is about the
    // type and not about an early end of input.
    w.raw(Bytes(16, 0));
  });
}

// The expected fragment pins which check fires, not just that something fails. HugeNullRun is a
// few bytes that stand for 2147483591 values, so that limit has to count values and not input
// size.
const BadCase kBadCases[] = {
    {"Empty", [] { return Bytes{}; }, "empty input"},
    {"NotNrbf",
     [] {
       // Too short for a header, yet the expected error is not "unexpected end": the first byte is
       // judged before the missing rest matters.
       return Bytes{'{', '}'};
     },
     "not an NRBF stream"},
    {"Version2",
     [] {
       Bytes b = After([](nrbf::Writer& w) { w.message_end(); });
       // The header is the type byte, then the root id at 1, the header id at 5, the major version
       // at 9 and the minor version at 13, each four bytes little-endian. Setting the low byte at
       // 9 gives version 2.0.
       b[9] = 2;
       return b;
     },
     "unsupported format version 2.0"},
    {"Version1Minor1",
     [] {
       Bytes b = After([](nrbf::Writer& w) { w.message_end(); });
       // Offset 13 is the low byte of the minor version, so the header now says 1.1.
       b[13] = 1;
       return b;
     },
     "unsupported format version 1.1"},
    {"TruncatedHeader",
     [] {
       Bytes b = After([](nrbf::Writer&) {});
       // Keeps the type byte and both ids of the 17-byte header and cuts off the two version
       // fields.
       b.resize(9);
       return b;
     },
     "unexpected end"},
    {"NoMessageEnd", [] { return After([](nrbf::Writer& w) { w.string(1, "x"); }); }, "unexpected end"},
    {"Record18", [] { return RecordOfType(18); }, "unknown record type 18"},
    {"Record19", [] { return RecordOfType(19); }, "unknown record type 19"},
    {"Record20", [] { return RecordOfType(20); }, "unknown record type 20"},
    {"Record23", [] { return RecordOfType(23); }, "unknown record type 23"},
    {"Record64", [] { return RecordOfType(64); }, "unknown record type 64"},
    {"MethodCall", [] { return RecordOfType(21); }, "remoting record MethodCall"},
    {"MethodReturn", [] { return RecordOfType(22); }, "remoting record MethodReturn"},
    {"MethodCallAsElement", [] { return ObjectArray(1, [](nrbf::Writer& w) { w.u8(21); }); },
     "remoting record MethodCall"},
    {"ReferenceBetweenObjects", [] { return After([](nrbf::Writer& w) { w.reference(1); }); },
     "not allowed between objects"},
    {"MessageEndInsideArray", [] { return ObjectArray(2, [](nrbf::Writer& w) { w.null(); }); },
     "MessageEnd is not allowed"},
    {"HeaderInsideArray", [] { return ObjectArray(1, [](nrbf::Writer& w) { w.header(1); }); },
     "SerializedStreamHeader is not allowed"},
    {"NullRunOfZero",
     [] {
       return ObjectArray(3, [](nrbf::Writer& w) {
         // Type 13 is the null run with a one-byte count. A count of zero would fill no element,
         // so it is refused instead of being skipped.
         w.u8(13);
         w.u8(0);
       });
     },
     "null run of 0"},
    {"NullRunPastEnd",
     [] {
       return ObjectArray(3, [](nrbf::Writer& w) {
         w.null();
         // The null before it has filled one of the three elements, so a run of 3 reaches past the
         // 2 that are left.
         w.null_multiple(3);
       });
     },
     "null run of 3 where 2 values remain"},
    {"NullRunNegative",
     [] {
       return ObjectArray(3, [](nrbf::Writer& w) {
         // Type 14 is the null run with a signed 32-bit count, which is why a negative count can
         // be written at all.
         w.u8(14);
         w.i32(-1);
       });
     },
     "null count is negative"},
    {"LengthPrefixSixBytes",
     [] {
       return After([](nrbf::Writer& w) {
         Rt(w, RecordType::BinaryObjectString);
         w.i32(1);
         // Each byte carries seven bits and its top bit says that another follows. A 32-bit length
         // needs five bytes at most, and here the fifth still asks for a sixth.
         w.raw(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
       });
     },
     "bad 7-bit length prefix"},
    {"LengthPrefixOver2GiB",
     [] {
       return After([](nrbf::Writer& w) {
         Rt(w, RecordType::BinaryObjectString);
         w.i32(1);
         // The fifth byte is shifted by 28 bits, so 0x08 gives 8 * 2^28 = 2147483648, one more
         // than a signed 32-bit length can hold.
         w.raw(Bytes{0x80, 0x80, 0x80, 0x80, 0x08});
       });
     },
     "bad 7-bit length prefix"},
    {"LengthPrefixTruncated",
     [] {
       return After([](nrbf::Writer& w) {
         Rt(w, RecordType::BinaryObjectString);
         w.i32(1);
         // The top bit promises another byte, but the input ends here.
         w.u8(0x80);
       });
     },
     "unexpected end"},
    {"StringPastEnd",
     [] {
       return After([](nrbf::Writer& w) {
         Rt(w, RecordType::BinaryObjectString);
         w.i32(1);
         // Claims 127 bytes while two follow, so the length has to be compared with what is left
         // of the input.
         w.u8(0x7F);
         w.raw(Bytes{'a', 'b'});
       });
     },
     "string length 127 exceeds"},
    {"OverlongUtf8",
     [] {
       return After([](nrbf::Writer& w) {
         // A two-byte encoding of U+0000, which UTF-8 requires in one byte. The length prefix is
         // correct, so just the text is at fault.
         w.string(1, "\xC0\x80");
         w.message_end();
       });
     },
     "not valid UTF-8"},
    {"SurrogateUtf8",
     [] {
       return After([](nrbf::Writer& w) {
         // Encodes U+D800, a UTF-16 surrogate, which UTF-8 does not allow.
         w.string(1, "\xED\xA0\x80");
         w.message_end();
       });
     },
     "not valid UTF-8"},
    {"TruncatedUtf8",
     [] {
       return After([](nrbf::Writer& w) {
         // 0xE6 opens a three-byte character, but the string ends after its second byte.
         w.string(1, "ab\xE6\xBC");
         w.message_end();
       });
     },
     "not valid UTF-8"},
    {"HugeBoolArray",
     [] {
       return After([](nrbf::Writer& w) {
         // Announces over two billion elements and supplies none, so the refusal must rest on the
         // announced length alone.
         w.array_single_primitive(1, PrimitiveType::Boolean, 2147483591, {});
         w.message_end();
       });
     },
     "array of 2147483591 elements exceeds"},
    {"HugeNullRun",
     [] { return ObjectArray(2147483591, [](nrbf::Writer& w) { w.null_multiple(2147483591); }); },
     "more than 1000000 member and element values"},
    {"NegativeArrayLength", [] { return ObjectArray(-1, [](nrbf::Writer&) {}); }, "array length is negative"},
    {"HugeMemberCount",
     [] {
       return After([](nrbf::Writer& w) {
         Rt(w, RecordType::SystemClassWithMembers);
         w.i32(1);
         w.length_prefixed("T");
         // The largest signed 32-bit count, with no names behind it. Reserving room for that many
         // members before checking would exhaust memory.
         w.i32(0x7FFFFFFF);
       });
     },
     "member count 2147483647 exceeds"},
    {"DuplicatePositiveId",
     [] {
       return After([](nrbf::Writer& w) {
         w.string(1, "a");
         // Reusing a positive id would make references to it ambiguous. NegativeIdsMayRepeat shows
         // the case where a repeat is allowed.
         w.string(1, "b");
         w.message_end();
       });
     },
     "duplicate object id 1"},
    {"DanglingReference", [] { return ObjectArray(1, [](nrbf::Writer& w) { w.reference(9); }); },
     "reference to object 9"},
    {"RootNotInStream",
     [] {
       return After(
           [](nrbf::Writer& w) {
             // The header names root 5 but the stream defines object 1. A root may appear late in
             // the stream, so this can be decided only when the end is reached.
             w.string(1, "a");
             w.message_end();
           },
           5);
     },
     "root object 5"},
    {"LibraryNotYetDefined",
     [] {
       return After([](nrbf::Writer& w) {
         Rt(w, RecordType::ClassWithMembers);
         w.i32(1);
         w.length_prefixed("T");
         w.i32(0);
         w.i32(7);
         w.message_end();
       });
     },
     "before its BinaryLibrary record"},
    {"DuplicateLibrary",
     [] {
       return After([](nrbf::Writer& w) {
         w.library(2, "a");
         w.library(2, "b");
         w.message_end();
       });
     },
     "duplicate BinaryLibrary id 2"},
    {"ClassWithIdWithoutMetadata",
     [] {
       return After([](nrbf::Writer& w) {
         Rt(w, RecordType::ClassWithId);
         w.i32(1);
         // The first number is the object's own id, the second the id of an earlier object whose
         // class layout it borrows. No object 4 exists, so the reader cannot know which members to
         // expect.
         w.i32(4);
         w.message_end();
       });
     },
     "metadata 4"},
    {"PrimitiveTypeFour",
     [] {
       return After([](nrbf::Writer& w) {
         // The array has length 0, so the type must be checked even though no element would be
         // decoded with it.
         w.array_single_primitive(1, PrimitiveType{4}, 0, {});
         w.message_end();
       });
     },
     "invalid primitive type 4"},
    {"PrimitiveTypeString",
     [] {
       return ObjectArray(1, [](nrbf::Writer& w) {
         Rt(w, RecordType::MemberPrimitiveTyped);
         // No value follows the type byte, because the type must be refused before a value is
         // read.
         w.u8(18);
       });
     },
     "invalid primitive type 18"},
    {"BinaryTypeNine",
     [] { return After([](nrbf::Writer& w) {
            SystemClass(w, 1, "T", {{"a", BinaryType{9}}});
          }); },
     "invalid binary type 9"},
    {"ArrayRankZero",
     [] {
       return After([](nrbf::Writer& w) {
         Rt(w, RecordType::BinaryArray);
         w.i32(1);
         // Array kind 2 is rectangular, a kind whose rank may differ from 1, so the error is about
         // the zero itself.
         w.u8(2);
         w.i32(0);
       });
     },
     "invalid array rank 0"},
    {"SingleArrayOfRankTwo",
     [] {
       return After([](nrbf::Writer& w) {
         Rt(w, RecordType::BinaryArray);
         w.i32(1);
         // Kind 0 is a single-dimensional array, which contradicts the rank of 2 written next.
         w.u8(0);
         w.i32(2);
       });
     },
     "single-dimensional array of rank 2"},
    {"RectangularOverflow",
     [] {
       return After([](nrbf::Writer& w) {
         Rt(w, RecordType::BinaryArray);
         w.i32(1);
         w.u8(2);
         w.i32(2);
         // 65536 * 65536 is 2^32, which wraps to 0 in 32-bit arithmetic. The product needs a wider
         // type, or the array would pass as an empty one.
         w.i32(65536);
         w.i32(65536);
         w.u8(0);
         w.u8(8);
       });
     },
     "more than 2^31-1 elements"},
    {"BadCharInArray",
     [] {
       return After([](nrbf::Writer& w) {
         // Chars are stored as UTF-8, and 0xFF cannot occur anywhere in valid UTF-8.
         w.array_single_primitive(1, PrimitiveType::Char, 1, Bytes{0xFF});
         w.message_end();
       });
     },
     "Char is not valid UTF-8"},
};
INSTANTIATE_TEST_SUITE_P(Streams, Malformed, ::testing::ValuesIn(kBadCases),
                         [](const auto& p) { return std::string(p.param.label); });

// ---- valid graphs ----

// A chain of `depth` "Node" objects, each holding the next in its one member.
Bytes Chain(std::int32_t depth) {
  nrbf::Writer w;
  w.header(1);
  // Only the first node spells out the class. Its single member value is still due, so the next
  // record written becomes that value, and so on down the chain.
  SystemClass(w, 1, "Node", {{"next", BinaryType::Object}});
  for (std::int32_t id = 2; id <= depth; ++id) {
    Rt(w, RecordType::ClassWithId);
    w.i32(id);
    // Borrows the class layout of object 1; the line above is the node's own id. With depth 3 this
    // gives nodes 1, 2 and 3, and the null after the loop ends node 3.
    w.i32(1);
  }
  w.null();
  w.message_end();
  return w.take();
}

TEST(Graph, TenThousandDeepNestingDecodesWithoutRecursion) {
  Bytes bytes = Chain(10000);
  nrbf::Graph g = nrbf::Read(Span(bytes));
  const nrbf::Object* o = &g.root_object();
  // The root counts as the first node, so the loop adds one for each non-null next it follows.
  int depth = 1;
  while (true) {
    const nrbf::Value* next = g.member(*o, "next");
    ASSERT_NE(next, nullptr);
    if (next->is_null()) break;
    o = &g.object(*next);
    ++depth;
  }
  EXPECT_EQ(depth, 10000);
  // The same bytes are a valid graph, but the root's class is "Node", so the record layer must
  // refuse them.
  EXPECT_THROW(ExtensionMethodes::ConvertByte(PlayerDetailInformation{}, Span(bytes)), nrbf::Error);
}

TEST(Graph, ObjectCountIsBounded) {
  Bytes bytes = Chain(200);
  nrbf::ReadLimits limits;
  // The test above reads 10000 nodes under the default limits, so these 200 are refused because of
  // this setting alone.
  limits.max_objects = 100;
  try {
    nrbf::Read(Span(bytes), limits);
    FAIL() << "accepted";
  } catch (const nrbf::Error& e) {
    EXPECT_NE(std::string(e.what()).find("more than 100 objects"), std::string::npos) << e.what();
  }
}

TEST(Graph, SelfReferenceAndCycleResolveToTheSameObjects) {
  Bytes bytes = After([](nrbf::Writer& w) {
    SystemClass(w, 1, "A", {{"self", BinaryType::Object}, {"other", BinaryType::Object}});
    w.reference(1);
    // A forward reference: object 2 is written after object 1 is complete, so references cannot be
    // resolved the moment they are read.
    w.reference(2);
    SystemClass(w, 2, "B", {{"back", BinaryType::Object}});
    w.reference(1);
    w.message_end();
  });
  nrbf::Graph g = nrbf::Read(Span(bytes));
  const auto& a = g.root_object();
  // Compares addresses and not contents, so a reader that copied the object would fail.
  EXPECT_EQ(&g.object(*g.member(a, "self")), &a);
  const auto& b = g.object(*g.member(a, "other"));
  EXPECT_EQ(g.class_of(b).name, "B");
  EXPECT_EQ(&g.object(*g.member(b, "back")), &a);
}

TEST(Graph, LibraryMayAppearBetweenMemberValues) {
  Bytes bytes = After([](nrbf::Writer& w) {
    SystemClass(w, 1, "Holder", {{"item", BinaryType::Object}});
    // The library record sits where a member value is due but must not be taken as that value; the
    // class record after it fills item.
    w.library(5, "Elsewhere, Version=1.0.0.0");
    Rt(w, RecordType::ClassWithMembers);
    w.i32(3);
    w.length_prefixed("Item");
    w.i32(0);
    w.i32(5);
    w.message_end();
  });
  nrbf::Graph g = nrbf::Read(Span(bytes));
  const auto& item = g.object(*g.member(g.root_object(), "item"));
  EXPECT_EQ(g.class_of(item).name, "Item");
  EXPECT_EQ(g.library(5), "Elsewhere, Version=1.0.0.0");
  // An id with no library record gives an empty name instead of an exception.
  EXPECT_EQ(g.library(6), "");
}

TEST(Graph, MembersStayWithTheirOwnerAcrossNesting) {
  // The inner object's members are read between the outer object's first and second member.
  Bytes bytes = After([](nrbf::Writer& w) {
    SystemClass(w, 1, "Outer",
                {{"a", BinaryType::Object}, {"inner", BinaryType::Object}, {"b", BinaryType::Object}});
    // Each string repeats the name of the member it belongs to, so a value stored under the wrong
    // member shows up in the comparison.
    w.string(2, "a");
    SystemClass(w, 3, "Inner", {{"x", BinaryType::Object}, {"y", BinaryType::Object}});
    w.string(4, "x");
    w.string(5, "y");
    w.string(6, "b");
    w.message_end();
  });
  nrbf::Graph g = nrbf::Read(Span(bytes));
  const auto& outer = g.root_object();
  EXPECT_EQ(g.object(*g.member(outer, "a")).text, "a");
  EXPECT_EQ(g.object(*g.member(outer, "b")).text, "b");
  const auto& inner = g.object(*g.member(outer, "inner"));
  EXPECT_EQ(g.object(*g.member(inner, "x")).text, "x");
  EXPECT_EQ(g.object(*g.member(inner, "y")).text, "y");
}

TEST(Graph, ReaderReusedAfterAFailureReadsTheNextStream) {
  nrbf::Reader reader;
  Bytes bad = Chain(50);
  // Cuts off the last node's null and the MessageEnd byte, so the read fails after it has already
  // taken in objects.
  bad.resize(bad.size() - 2);
  EXPECT_THROW(reader.read(Span(bad)), nrbf::Error);
  Bytes good = Chain(3);
  const nrbf::Graph& g = reader.read(Span(good));
  // Exactly three objects means nothing from the failed read is left in the reader.
  EXPECT_EQ(g.objects.size(), 3u);
  EXPECT_EQ(g.class_of(g.root_object()).name, "Node");
}

TEST(Graph, NegativeIdsMayRepeat) {
  // Value types carry negative ids, which a serializer may hand out twice.
  Bytes bytes = After([](nrbf::Writer& w) {
    SystemClass(w, 1, "Pair", {{"a", BinaryType::Object}, {"b", BinaryType::Object}});
    SystemClass(w, -3, "V", {});
    SystemClass(w, -3, "V", {});
    w.message_end();
  });
  nrbf::Graph g = nrbf::Read(Span(bytes));
  // The root and both values are counted, so the second -3 neither fails nor replaces the first.
  EXPECT_EQ(g.objects.size(), 3u);
}

TEST(Graph, PrimitiveMembersOfEveryType) {
  Bytes bytes = After([](nrbf::Writer& w) {
    const std::vector<std::pair<const char*, PrimitiveType>> types = {
        {"b", PrimitiveType::Boolean}, {"u8", PrimitiveType::Byte},   {"c", PrimitiveType::Char},
        {"m", PrimitiveType::Decimal}, {"d", PrimitiveType::Double},  {"i16", PrimitiveType::Int16},
        {"i32", PrimitiveType::Int32}, {"i64", PrimitiveType::Int64}, {"i8", PrimitiveType::SByte},
        {"f", PrimitiveType::Single}};
    Rt(w, RecordType::SystemClassWithMembersAndTypes);
    w.i32(1);
    w.length_prefixed("Prims");
    w.i32(static_cast<std::int32_t>(types.size()));
    for (auto& t : types) w.length_prefixed(t.first);
    // Binary type 0 marks a primitive member. The loop after this one writes the extra byte such
    // members need, which says which primitive it is, once the whole list of binary types is done.
    for (std::size_t i = 0; i < types.size(); ++i) w.u8(0);
    for (auto& t : types) w.u8(static_cast<std::uint8_t>(t.second));
    // The values follow with no record type or tag, in the order of the types table. A wrong width
    // in one of them would shift the values after it.
    w.u8(7);                                     // true
    w.u8(200);                                   // Byte
    w.raw(Bytes{0xE6, 0xBC, 0xA2});              // U+6F22
    w.length_prefixed("12.5");                   // Decimal
    w.raw(Bytes{0, 0, 0, 0, 0, 0, 0xF8, 0x3F});  // 1.5
    w.raw(Bytes{0xFE, 0xFF});                    // -2
    w.i32(-70000);
    w.raw(Bytes{0, 0, 0, 0, 0, 0, 0, 0x80});  // Int64 min
    w.u8(0x80);                               // SByte -128
    w.raw(Bytes{0, 0, 0x20, 0x40});           // 2.5f
    w.message_end();
  });
  nrbf::Graph g = nrbf::Read(Span(bytes));
  const auto& o = g.root_object();
  auto prim = [&](const char* name) -> const nrbf::Primitive& { return g.primitive(*g.member(o, name)); };
  EXPECT_EQ(prim("b").bits, 1u);
  EXPECT_EQ(prim("u8").bits, 200u);
  EXPECT_EQ(prim("c").bits, 0x6F22u);
  EXPECT_EQ(prim("m").text, "12.5");
  EXPECT_EQ(prim("d").real, 1.5);
  // Signed values are sign-extended to 64 bits, so the bytes FE FF read as -2 after the cast. Byte
  // 200 above is unsigned and stays 200.
  EXPECT_EQ(static_cast<std::int64_t>(prim("i16").bits), -2);
  EXPECT_EQ(static_cast<std::int64_t>(prim("i32").bits), -70000);
  EXPECT_EQ(prim("i64").bits, 0x8000000000000000u);
  EXPECT_EQ(static_cast<std::int64_t>(prim("i8").bits), -128);
  // 2.5 and 1.5 are exact in binary floating point, so plain equality holds here.
  EXPECT_EQ(prim("f").real, 2.5);
}

TEST(Graph, ArraysOfEveryLayout) {
  Bytes bytes = After([](nrbf::Writer& w) {
    Rt(w, RecordType::ArraySingleObject);  // root: an object array of four elements
    w.i32(1);
    w.i32(4);
    // Rectangular 2x3 Int32.
    Rt(w, RecordType::BinaryArray);
    w.i32(2);
    // Kind 2 is rectangular. Then come the rank of 2, the lengths 2 and 3, binary type 0 for
    // primitive and primitive type 8 for Int32. The six values follow without record headers.
    w.u8(2);
    w.i32(2);
    w.i32(2);
    w.i32(3);
    w.u8(0);
    w.u8(8);
    for (std::int32_t i = 0; i < 6; ++i) w.i32(i * 10);
    // Single with lower bound 5, of strings.
    Rt(w, RecordType::BinaryArray);
    w.i32(3);
    w.u8(3);
    w.i32(1);
    w.i32(2);
    // A kind with an offset writes its lower bounds after the lengths. The bound does not change
    // how the elements are read back below, where they are indexed from 0.
    w.i32(5);
    w.u8(1);
    w.string(4, "s");
    w.null();
    // A boxed primitive and a string array.
    Rt(w, RecordType::MemberPrimitiveTyped);
    w.u8(8);
    w.i32(42);
    Rt(w, RecordType::ArraySingleString);
    w.i32(5);
    w.i32(3);
    // Refers to the string first written inside the other array, so ids are shared by the whole
    // stream and not local to one array.
    w.reference(4);
    // One record fills the two remaining elements, which is why strings has size 3 below.
    w.null_multiple(2);
    w.message_end();
  });
  nrbf::Graph g = nrbf::Read(Span(bytes));
  auto root = g.values_of(g.root_object());
  ASSERT_EQ(root.size(), 4u);
  const auto& rect = g.object(root[0]);
  auto lengths = g.lengths_of(rect);
  EXPECT_EQ(std::vector<std::int32_t>(lengths.begin(), lengths.end()), (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(rect.primitive_count(), 6u);
  // Primitive elements stay as raw little-endian bytes. Element 5 starts at byte 20, and its value
  // 50 fits in the low byte.
  EXPECT_EQ(rect.raw[4 * 5], 50);
  auto offset = g.values_of(g.object(root[1]));
  ASSERT_EQ(offset.size(), 2u);
  EXPECT_EQ(g.object(offset[0]).text, "s");
  EXPECT_TRUE(offset[1].is_null());
  EXPECT_EQ(g.primitive(root[2]).bits, 42u);
  auto strings = g.values_of(g.object(root[3]));
  ASSERT_EQ(strings.size(), 3u);
  EXPECT_EQ(&g.object(strings[0]), &g.object(offset[0]));
  EXPECT_TRUE(strings[2].is_null());
}

}  // namespace
}  // namespace tazo
