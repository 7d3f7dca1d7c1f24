// The small parsers in front of the protocol: form bodies, base64url, versions, e-mail
// addresses, key hashes, client addresses.
#include "server/crypto.hpp"
#include "server/form.hpp"
#include "server/http_request.hpp"
#include "server/service.hpp"
#include "server/version_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tazo::server {
namespace {

// One row of the ParseForm table. `fields` is compared only for an accepted body, so rows with
// `ok` false leave it empty. `name` becomes the suffix of the test's name, so within one table it
// must be unique and made of letters, digits or underscores, as GoogleTest demands.
struct FormCase {
  const char* name;
  std::string body;
  bool ok;
  std::vector<std::pair<std::string, std::string>> fields;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FormCase. Without it a failure would print the raw bytes of the struct instead of the row's
// name.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class FormParse : public ::testing::TestWithParam<FormCase> {};

TEST_P(FormParse, ParsesOrRefuses) {
  const FormCase& c = GetParam();
  auto form = ParseForm(c.body);
  // The assertion ends the test when the verdict is wrong, so the comparison below runs only for
  // rows that expect a form.
  ASSERT_EQ(form.has_value(), c.ok);
  if (form) {
    // Compares pairs in a vector, so the order of the fields in the body counts as well as their
    // decoded text.
    EXPECT_EQ(form->fields(), c.fields);
  }
}

// Decoding order matters in several rows. In "x+y%2Bz" the bare plus turns into a space while %2B
// stays a plus; undoing the escapes first would give two spaces. "c%69d" decodes to "cid", so
// duplicates have to be looked for among decoded names. "a=b=c" splits at the first equals sign
// only.
INSTANTIATE_TEST_SUITE_P(Bodies, FormParse,
                         ::testing::ValuesIn(std::vector<FormCase>{
                             {"Plain",
                              "cid=10002&email=a%40b.c&version=1.0.0",
                              true,
                              {{"cid", "10002"}, {"email", "a@b.c"}, {"version", "1.0.0"}}},
                             {"PlusIsSpace", "a=x+y%2Bz", true, {{"a", "x y+z"}}},
                             {"EmptyBody", "", true, {}},
                             {"EmptySegmentsSkipped", "&a=1&&b=2&", true, {{"a", "1"}, {"b", "2"}}},
                             {"NameWithoutValue", "a", true, {{"a", ""}}},
                             {"EqualsInValue", "a=b=c", true, {{"a", "b=c"}}},
                             {"LowerHex", "a=%2f%2F", true, {{"a", "//"}}},
                             {"NulDecoded", "a=%00", true, {{"a", std::string(1, '\0')}}},
                             {"TruncatedEscape", "a=%4", false, {}},
                             {"EscapeAtEnd", "a=%", false, {}},
                             {"BadHexDigit", "a=%G1", false, {}},
                             {"DuplicateName", "cid=10002&cid=20001", false, {}},
                             {"DuplicateAfterDecoding", "cid=1&c%69d=2", false, {}},
                             {"EmptyName", "=x", false, {}},
                         }),
                         [](const auto& p) { return std::string(p.param.name); });

// The body is "f0=1&f1=1&...f39=1&", forty fields and a closing ampersand. A limit of 32 refuses
// it and a limit of 40 takes it, so the limit is inclusive and the empty segment after the last
// ampersand is not counted as a field.
TEST(FormParse, RefusesTooManyFields) {
  std::string body;
  for (int i = 0; i < 40; ++i) body += "f" + std::to_string(i) + "=1&";
  EXPECT_FALSE(ParseForm(body, 32).has_value());
  EXPECT_TRUE(ParseForm(body, 40).has_value());
}

// `bytes` without a value means the text must be refused. That differs from an empty string, which
// is the proper result of decoding the empty text.
struct Base64Case {
  const char* name;
  std::string text;
  std::optional<std::string> bytes;
};
void PrintTo(const Base64Case& c, std::ostream* os) { *os << c.name; }

class Base64UrlDecode : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64UrlDecode, IsStrict) {
  EXPECT_EQ(DecodeBase64Url(GetParam().text), GetParam().bytes);
  // Accepted texts must also encode back to themselves, so the decoder cannot take two spellings
  // of the same bytes.
  if (GetParam().bytes) {
    EXPECT_EQ(EncodeBase64Url(*GetParam().bytes), GetParam().text);
  }
}

// Each character carries six bits. "_w" is 111111 110000: the first eight bits make 0xff and the
// four left over are zero. In "YR" the R is 010001, so the left-over bits are 0001 and the text is
// refused, where "YQ" would give "a". "YWJjZ" leaves one character over, whose six bits cannot
// fill a byte.
INSTANTIATE_TEST_SUITE_P(Texts, Base64UrlDecode,
                         ::testing::ValuesIn(std::vector<Base64Case>{
                             {"Empty", "", std::string()},
                             {"OneByte", "_w", std::string("\xff")},
                             {"TwoBytes", "-_8", std::string("\xfb\xff")},
                             {"ThreeBytes", "YWJj", std::string("abc")},
                             {"Padding", "YQ==", std::nullopt},
                             {"StandardAlphabetPlus", "a+8", std::nullopt},
                             {"StandardAlphabetSlash", "a/8", std::nullopt},
                             {"Whitespace", "YW Jj", std::nullopt},
                             {"ImpossibleLength", "YWJjZ", std::nullopt},
                             {"NonZeroTrailingBits", "YR", std::nullopt},
                         }),
                         [](const auto& p) { return std::string(p.param.name); });

// `accepted` may be empty, and then `minimum` decides; once it lists anything, the list alone
// decides.
struct VersionCase {
  const char* name;
  std::string minimum;
  std::vector<std::string> accepted;
  std::string version;
  bool accepts;
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class Versions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(Versions, Policy) {
  const VersionCase& c = GetParam();
  EXPECT_EQ(VersionPolicy(c.minimum, c.accepted).accepts(c.version), c.accepts);
}

// Parts compare as numbers: 1.10.0 passes a minimum of 1.2.0 because 10 is more than 2, though as
// text "10" sorts before "2". A missing part counts as zero, which makes 1.0 equal to 1.0.0. In
// ListReplacesMinimum, 1.1.0 is above the minimum and still refused because it is not listed.
INSTANTIATE_TEST_SUITE_P(Cases, Versions,
                         ::testing::ValuesIn(std::vector<VersionCase>{
                             {"EqualToMinimum", "1.0.0", {}, "1.0.0", true},
                             {"ShorterButEqual", "1.0.0", {}, "1.0", true},
                             {"Patch", "1.0.0", {}, "1.0.1", true},
                             {"NumericNotTextual", "1.2.0", {}, "1.10.0", true},
                             {"Below", "1.0.0", {}, "0.9.9", false},
                             {"BelowByPatch", "1.0.1", {}, "1.0.0", false},
                             {"Garbage", "1.0.0", {}, "1.0.0-beta", false},
                             {"EmptyPart", "1.0.0", {}, "1..0", false},
                             {"Empty", "1.0.0", {}, "", false},
                             {"Listed", "1.0.0", {"1.0.0", "1.2.0"}, "1.2.0", true},
                             {"ListReplacesMinimum", "1.0.0", {"1.0.0", "1.2.0"}, "1.1.0", false},
                         }),
                         [](const auto& p) { return std::string(p.param.name); });

// A bad setting throws from the constructor, before any client version is judged, and the entries
// of the list are checked as well as the minimum.
TEST(VersionsSetting, RefusesAMinimumThatIsNoVersion) {
  EXPECT_THROW(VersionPolicy("one", {}), std::invalid_argument);
  EXPECT_THROW(VersionPolicy("1.0.0", {"x"}), std::invalid_argument);
}

struct EmailCase {
  const char* name;
  std::string email;
  bool plausible;
};
void PrintTo(const EmailCase& c, std::ostream* os) { *os << c.name; }

class Emails : public ::testing::TestWithParam<EmailCase> {};

// Addresses are stored as text in either database, so they must be well-formed UTF-8.
TEST_P(Emails, Plausible) { EXPECT_EQ(PlausibleEmail(GetParam().email), GetParam().plausible); }

// The refused byte strings cover different UTF-8 rules: c0 af is a slash spelt in two bytes, ed a0
// 80 would be the surrogate U+D800, and f4 90 80 80 would be U+110000, one past the last code
// point. TooLong is 250 + 5 = 255 bytes. "a@b" shows that the domain needs no dot.
INSTANTIATE_TEST_SUITE_P(Cases, Emails,
                         ::testing::ValuesIn(std::vector<EmailCase>{
                             {"Plain", "player@example.com", true},
                             {"Shortest", "a@b", true},
                             {"TwoByteLetter", "jos\xc3\xa9@example.com", true},
                             {"FourByteLetter", "\xf0\x9f\x98\x80@example.com", true},
                             {"NoAt", "player.example.com", false},
                             {"TwoAts", "a@b@c", false},
                             {"Space", "a b@c.d", false},
                             {"Control", "a\x01b@c.d", false},
                             {"Delete", "a\x7f@c.d", false},
                             {"StrayContinuationByte", "a\x80@c.d", false},
                             {"Latin1Byte", "jos\xe9@example.com", false},
                             {"OverlongSlash", "\xc0\xaf@c.d", false},
                             {"OverlongThreeBytes", "\xe0\x80\xaf@c.d", false},
                             {"Surrogate", "\xed\xa0\x80@c.d", false},
                             {"PastTheLastCodePoint", "\xf4\x90\x80\x80@c.d", false},
                             {"FiveByteLead", "\xf8\x88\x80\x80\x80@c.d", false},
                             {"CutAtTheEnd", "a@c.\xc3", false},
                             {"TooLong", std::string(250, 'a') + "@b.cd", false},
                         }),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(LoginKeyHash, VerifiesOnlyTheKeyItWasMadeFrom) {
  // 10 is the lowest cost the server accepts, which keeps the scrypt runs here short.
  KeyHashCost cheap{10, 8, 1};
  std::string hash = HashLoginKey("correct horse", cheap);
  EXPECT_TRUE(VerifyLoginKey("correct horse", hash));
  EXPECT_FALSE(VerifyLoginKey("correct horsf", hash));
  EXPECT_FALSE(VerifyLoginKey("", hash));
  // Salted: the same key hashes differently each time.
  EXPECT_NE(hash, HashLoginKey("correct horse", cheap));
}

TEST(LoginKeyHash, RefusesStoredTextsItDidNotMake) {
  std::string hash = HashLoginKey("k", KeyHashCost{10, 8, 1});
  // Works on a copy, so each altered text differs from the real hash in one place and `hash` stays
  // whole for the checks at the end. Offsets follow the prefix: "scrypt$" fills 0 to 6, so the
  // cost is at 7, r at 10 and p at 12.
  auto with = [&](std::size_t at, std::size_t n, const char* text) {
    return std::string(hash).replace(at, n, text);
  };
  // "scrypt$10$8$1$...": a cost of 30, 9, r = 16 or p = 2 is none we would ever set.
  for (const std::string& stored :
       {std::string(), std::string("plain"), with(7, 2, "30"), with(7, 2, "9"), with(10, 1, "16"),
        with(12, 1, "2"), hash.substr(0, hash.size() - 2), "bcrypt" + hash.substr(6)}) {
    EXPECT_FALSE(VerifyLoginKey("k", stored)) << stored;
    // A false from VerifyLoginKey could also come from a digest that does not match. Having no
    // cost shows that the text itself was refused.
    EXPECT_FALSE(LoginKeyHashCost(stored).has_value()) << stored;
  }
  // The unaltered text parses, so the refusals above are due to the alterations.
  ASSERT_TRUE(LoginKeyHashCost(hash).has_value());
  EXPECT_EQ(LoginKeyHashCost(hash)->log2_n, 10);
}

// Only whether the two keys are equal is tested, so the form of the key text may change freely.
struct ClientKeyCase {
  const char* name;
  std::string a, b;
  bool same;
};
void PrintTo(const ClientKeyCase& c, std::ostream* os) { *os << c.name; }

class ClientKeys : public ::testing::TestWithParam<ClientKeyCase> {};

// Connections and log-in attempts are counted per key: a host must not get a fresh share by
// changing the part of its address that it owns.
TEST_P(ClientKeys, GroupAddressesOfOneHost) {
  EXPECT_EQ(ClientKey(GetParam().a) == ClientKey(GetParam().b), GetParam().same)
      << ClientKey(GetParam().a) << " / " << ClientKey(GetParam().b);
}

// IPv6 addresses are grouped by their first 64 bits, four groups: 2001:db8:1:2 is shared in
// SameSlash64, while 1:3 differs from 1:2 in OtherSlash64. "2001:DB8:0:0::1" and "2001:db8::2"
// both begin 2001:db8:0:0, so letter case and shortened zeros must not affect the key. A mapped
// address has to match its plain IPv4 form, or one host would hold two shares.
INSTANTIATE_TEST_SUITE_P(Addresses, ClientKeys,
                         ::testing::ValuesIn(std::vector<ClientKeyCase>{
                             {"SameIpv4", "192.0.2.7", "192.0.2.7", true},
                             {"OtherIpv4", "192.0.2.7", "192.0.2.8", false},
                             {"Ipv4MappedIsIpv4", "::ffff:192.0.2.7", "192.0.2.7", true},
                             {"SameSlash64", "2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
                             {"OtherSlash64", "2001:db8:1:2::1", "2001:db8:1:3::1", false},
                             {"Ipv6SpeltTwoWays", "2001:DB8:0:0::1", "2001:db8::2", true},
                         }),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tazo::server
