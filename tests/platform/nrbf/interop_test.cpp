// Both directions against Mono's BinaryFormatter, on one table of records.
#include "account/records/extension_methodes.hpp"
#include "testing/mono_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tazo {
namespace {

namespace fs = std::filesystem;
using testing::MonoFixture;

// Packs three bytes into 24 bits and writes them as four 6-bit characters. "Man" is 77, 97, 110,
// which splits into 19, 22, 5 and 46 and gives "TWFu".
std::string Base64(std::string_view s) {
  static const char* const abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for strings shorter than two bytes.
  for (; i + 2 < s.size(); i += 3) {
    // The cast through unsigned char keeps bytes above 127 from turning negative and spoiling the
    // bits of their neighbours.
    auto n = (static_cast<unsigned>(static_cast<unsigned char>(s[i])) << 16) |
             (static_cast<unsigned>(static_cast<unsigned char>(s[i + 1])) << 8) |
             static_cast<unsigned char>(s[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += abc[(n >> k) & 63];
  }
  // One or two bytes are left over: missing ones count as zero bits and "=" fills the group up to
  // four. "M" gives "TQ==" and "Ma" gives "TWE=".
  if (i < s.size()) {
    unsigned n = static_cast<unsigned>(static_cast<unsigned char>(s[i])) << 16;
    if (i + 1 < s.size()) n |= static_cast<unsigned>(static_cast<unsigned char>(s[i + 1])) << 8;
    out += abc[(n >> 18) & 63];
    out += abc[(n >> 12) & 63];
    out += i + 1 < s.size() ? abc[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Keeps a missing string ("N") apart from an empty one ("S"). Base64 also keeps line breaks inside
// a string from splitting the line.
std::string Line(const NString& s) { return s ? "S" + Base64(*s) : "N"; }
// A missing array is "N" and an empty one "A"; {true, false} becomes "A10".
std::string Line(const NBoolArray& a) {
  if (!a) return "N";
  std::string l = "A";
  for (bool b : *a) l += b ? '1' : '0';
  return l;
}

// The text form in which records are exchanged with the Mono program: the intern flag, then one
// line per field. Both sides depend on this order, so a change here needs the same change there.
std::string Describe(const PlayerDetailInformation& p, bool intern) {
  const auto& u = p.userDetail;
  std::ostringstream o;
  o << "intern=" << (intern ? 1 : 0) << "\n"
    << Line(p.googleName) << "\n"
    << Line(u.email) << "\n"
    << Line(u.googleToken) << "\n"
    << Line(u.access_token) << "\n"
    << Line(u.keyLoginDummy) << "\n"
    << Line(u.marker) << "\n"
    << Line(u.achieve) << "\n";
  return o.str();
}

struct Case {
  const char* label;
  PlayerDetailInformation record;
  bool intern;  // Mono shares equal strings (as our writer does), so the bytes must match ours
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// Since 7 leaves remainder 1 when divided by 3, this sets every third element starting at 0:
// Pattern(3) is true, false, false.
std::vector<bool> Pattern(std::size_t n) {
  std::vector<bool> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = (i * 7) % 3 == 0;
  return v;
}

// The braces fill userDetail by position, so the order there must match the order in which its
// members are declared.
PlayerDetailInformation Make(NString name, NString email, NString google, NString access, NString key,
                             NBoolArray marker, NBoolArray achieve) {
  PlayerDetailInformation p;
  p.googleName = std::move(name);
  p.userDetail = {std::move(email), std::move(google), std::move(access),
                  std::move(key),   std::move(marker), std::move(achieve)};
  return p;
}

// The long strings cross the points where the length prefix of a string grows, as it holds 7 bits
// per byte: 200 needs two bytes and 20000 needs three. Other cases separate missing from empty
// values, and repeated strings from strings used once.
std::vector<Case> Cases() {
  const std::string long200(200, 'x');
  std::string long20k;
  for (int i = 0; long20k.size() < 20000; ++i) long20k += "segment-" + std::to_string(i) + ";";
  return {
      {"ZeroRecord", PlayerDetailInformation{}, true},
      {"EmptyStrings", Make("", "", "", "", "", std::vector<bool>{}, std::vector<bool>{}), true},
      {"AccountManagerStart",
       Make("Player One", "", "id-token", std::nullopt, "", Pattern(150), std::nullopt), true},
      {"SharedStrings",
       Make("same", "a@b.test", "same", "a@b.test", "same", std::nullopt, std::vector<bool>{true}), true},
      {"EqualStringsDistinctObjects", Make("dup", "dup", "dup", "other", "other", std::nullopt, std::nullopt),
       false},
      {"NonAscii",
       Make("D\xC3\xA9j\xC3\xA0 \xF0\x9F\x90\x89 \xE6\xBC\xA2\xE5\xAD\x97", "\xC3\xB1@\xC3\xBC.test",
            std::nullopt, "\xD0\xBF\xD1\x80\xD0\xB8", std::nullopt, std::vector<bool>{false, true},
            std::nullopt),
       true},
      {"StringOver127Bytes",
       Make(long200, std::nullopt, long200 + "y", std::nullopt, std::nullopt, std::nullopt, std::nullopt),
       true},
      {"StringOver16383Bytes",
       Make(std::nullopt, long20k, std::nullopt, "t", std::nullopt, Pattern(3), std::nullopt), true},
      {"Arrays150And5",
       Make("P", "e@x.test", "g", "a", "", Pattern(150), std::vector<bool>{true, false, true, false, true}),
       true},
      {"EmptyMarkerOnly",
       Make(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::vector<bool>{},
            std::nullopt),
       true},
      {"AchieveOnly",
       Make(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            std::vector<bool>{true}),
       true},
  };
}

class MonoInterop : public ::testing::TestWithParam<Case> {
 protected:
  // Each case gets a folder named after its label, so the cases don't overwrite each other's
  // files. They lie in the build tree and stay there after the run, where a failing stream can be
  // inspected.
  void SetUp() override {
    dir_ = fs::path(TAZO_BINARY_DIR) / "tests" / "nrbf" / "interop" / GetParam().label;
    fs::create_directories(dir_);
  }
  fs::path dir_;
};

// Reads in binary mode so the bytes arrive unchanged. A file that can't be opened gives an empty
// string, which then fails the caller's comparison with a description.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Our stream goes to Mono, which decodes it and writes a description of what it found; that text
// must equal our own description of the record.
TEST_P(MonoInterop, MonoReadsOurStream) {
  const Case& c = GetParam();
  nrbf::Bytes ours = ExtensionMethodes::SetToByte(c.record);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // Mono opens it.
  std::ofstream(dir_ / "ours.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(ours.data()), static_cast<std::streamsize>(ours.size()));
  std::string out;
  ASSERT_EQ(
      MonoFixture::Get().run({"decode", (dir_ / "ours.bin").string(), (dir_ / "mono.desc").string()}, &out),
      0)
      << out;
  // Expects intern=1 whatever the case says, because our writer shares equal strings.
  EXPECT_EQ(ReadFile(dir_ / "mono.desc"), Describe(c.record, true));
}

// The other direction: Mono builds the record from our description and serializes it, and our
// reader must give back an equal record.
TEST_P(MonoInterop, WeReadMonoStream) {
  const Case& c = GetParam();
  std::ofstream(dir_ / "case.desc") << Describe(c.record, c.intern);
  std::string out;
  ASSERT_EQ(
      MonoFixture::Get().run({"encode", (dir_ / "case.desc").string(), (dir_ / "mono.bin").string()}, &out),
      0)
      << out;
  std::string bytes = ReadFile(dir_ / "mono.bin");
  // The span only points into the string, so the string has to stay alive and unchanged while the
  // stream is read.
  std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  PlayerDetailInformation read = ExtensionMethodes::ConvertByte(PlayerDetailInformation{}, span);
  EXPECT_EQ(read, c.record);
  EXPECT_EQ(read.googleName.has_value(), c.record.googleName.has_value());
  if (c.intern) {
    // With equal strings shared on both sides, our writer copies the serializer byte for byte.
    nrbf::Bytes ours = ExtensionMethodes::SetToByte(c.record);
    // Equal records aren't enough here. For a case without interning this comparison is skipped,
    // since Mono then writes equal strings as separate objects and our writer doesn't.
    EXPECT_EQ(std::string(ours.begin(), ours.end()), bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Records, MonoInterop, ::testing::ValuesIn(Cases()),
                         [](const auto& p) { return std::string(p.param.label); });

// A well-formed stream of another type must be refused with an error that names the type found,
// not read into an empty record.
TEST(MonoInteropRoot, OtherRootTypeIsRejected) {
  fs::path dir = fs::path(TAZO_BINARY_DIR) / "tests" / "nrbf" / "interop";
  fs::create_directories(dir);
  std::string out;
  ASSERT_EQ(MonoFixture::Get().run({"encode-other", (dir / "other.bin").string()}, &out), 0) << out;
  std::string bytes = ReadFile(dir / "other.bin");
  std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  try {
    ExtensionMethodes::ConvertByte(PlayerDetailInformation{}, span);
    FAIL() << "accepted a stream whose root is OtherRecord";
  } catch (const nrbf::Error& e) {
    EXPECT_NE(std::string(e.what()).find("\"OtherRecord\""), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tazo
