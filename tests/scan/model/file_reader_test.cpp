/*
 * Checks the reader that turns OBJ and MTL text into records, or into a ModelError holding the
 * file, line and reason. Tables pair a text with its expected dump or error, and the OBJ tables
 * run through each entry of read_modes, so that text cut into ranges must give the same record and
 * the same error line as text read in one go. Later tests write real files to cover read blocks,
 * missing files and size limits, and one pins the thread to a processor to check how many reader
 * threads are chosen.
 */
#include "scan/model/file_reader.hpp"

#include "testing/temp_folder.hpp"

#include "scan/model/line_blocks.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using tazo::FileReader;
using tazo::ModelError;

// A compact text form of a record, so that a table can state a whole expected result.
std::string dump(const FileReader::ObjectFile& f) {
  std::ostringstream s;
  s << "o=" << f.o << " mtllib=" << f.mtllib << " usemtl=[";
  for (std::size_t i = 0; i < f.usemtl.size(); ++i) s << (i ? "," : "") << f.usemtl[i];
  s << "] v=" << f.v.size() << " vn=" << f.vn.size() << " vt=" << f.vt.size() << " vc=" << f.vc.size()
    << " f=[";
  // Bars part the material groups. There can be one more group than there are usemtl names,
  // because faces before the first usemtl get a group of their own: FacesBeforeTheFirstUsemtl
  // expects usemtl=[a] with two groups. A usemtl without faces still leaves an empty group, which
  // keeps names and groups in step.
  for (std::size_t g = 0; g < f.f.size(); ++g) {
    s << (g ? "|" : "");
    for (std::size_t k = 0; k < f.f[g].size(); ++k) {
      const auto& c = f.f[g][k];
      s << (k ? " " : "") << c[0] << "/" << c[1] << "/" << c[2];
    }
  }
  s << "]";
  return s.str();
}

// Big files are cut into ranges that are read apart and joined; every way of reading must
// give what a front-to-back read gives. Short texts cut into ranges of a line or two.
struct ReadMode {
  const char* name;
  tazo::detail::ReadOptions options;
};

std::vector<ReadMode> read_modes() {
  // The two size limits are set so low that even a text of a few lines is cut, into at most the
  // given number of parts. Two of the modes read their ranges on the calling thread, which
  // separates a fault in cutting and joining from one that needs real threads.
  const auto cut = [](unsigned parts, bool threads) {
    tazo::detail::ReadOptions o;
    o.parallel_min_bytes = 0;
    o.min_range_bytes = 1;
    o.max_threads = parts;
    o.ranges_on_calling_thread = !threads;
    return o;
  };
  return {{"front to back", {}},
          {"2 ranges", cut(2, false)},
          {"5 ranges", cut(5, false)},
          {"3 threads", cut(3, true)}};
}

// The name becomes part of the test's name, where GoogleTest takes only letters, digits and
// underscores, and no two rows may share one.
struct ParseCase {
  std::string name;
  std::string text;
  std::string expected;
};

class ObjectFileParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ObjectFileParse, GivesTheRecord) {
  // The public entry point is checked first, then the inner one with each set of options.
  EXPECT_EQ(dump(FileReader::ParseObjectFile(GetParam().text)), GetParam().expected);
  for (const auto& mode : read_modes()) {
    EXPECT_EQ(dump(tazo::detail::parse_object_text(GetParam().text, "<text>", mode.options)),
              GetParam().expected)
        << mode.name;
  }
}

const std::string kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

// Two rules are easy to miss in these rows. A vertex has a colour only with exactly seven tokens,
// the keyword included: "v 0 0 0 1 0 0" has one, six or eight tokens give none. And a face may use
// data that comes later: TokensAfterTheListedOnesAreIgnored has "f 1/1/1" before the only vt and
// vn lines, so indices can be checked against the counts only when the whole text is known.
INSTANTIATE_TEST_SUITE_P(
    Subset, ObjectFileParse,
    ::testing::ValuesIn(std::vector<ParseCase>{
        {"ThreeVertexFile", kTriangle + "f 1 2 3\n",
         "o= mtllib= usemtl=[] v=3 vn=0 vt=0 vc=0 f=[1/0/0 2/0/0 3/0/0]"},
        {"QuadKeepsFirstTriangle", kTriangle + "v 1 1 0\nf 1 2 3 4\n",
         "o= mtllib= usemtl=[] v=4 vn=0 vt=0 vc=0 f=[1/0/0 2/0/0 3/0/0]"},
        {"EmptyTexturePart", kTriangle + "vt 0 0\nvn 0 0 1\nvn 0 1 0\nvn 1 0 0\nf 1//3 2/1/1 3/1/2\n",
         "o= mtllib= usemtl=[] v=3 vn=3 vt=1 vc=0 f=[1/0/3 2/1/1 3/1/2]"},
        {"SkippedAndIgnoredLines", "# comment\n\ng group\ns 1\nvx 1 2 3\nl 1 2\n" + kTriangle + "f 1 2 3\n",
         "o= mtllib= usemtl=[] v=3 vn=0 vt=0 vc=0 f=[1/0/0 2/0/0 3/0/0]"},
        {"LeadingSpaceMakesAnEmptyKeyword", " v 1 2 3\no kept\n",
         "o=kept mtllib= usemtl=[] v=0 vn=0 vt=0 vc=0 f=[]"},
        {"TabsPageBreaksAndUtf8AreText", "o caf\xc3\xa9\t\f\v\n" + kTriangle,
         "o=caf\xc3\xa9\t\f\v mtllib= usemtl=[] v=3 vn=0 vt=0 vc=0 f=[]"},
        {"WindowsLineEnds", "o box\r\nv 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n",
         "o=box mtllib= usemtl=[] v=3 vn=0 vt=0 vc=0 f=[1/0/0 2/0/0 3/0/0]"},
        {"NoFinalNewline", kTriangle + "f 3 2 1",
         "o= mtllib= usemtl=[] v=3 vn=0 vt=0 vc=0 f=[3/0/0 2/0/0 1/0/0]"},
        {"TokensAfterTheListedOnesAreIgnored",
         "v 0 0 0 extra\nv 1 0 0\nv 0 1 0\nf 1/1/1 2/1/1 3/1/1 x y\nvt 1 1 1\nvn 0 0 1 0\n",
         "o= mtllib= usemtl=[] v=3 vn=1 vt=1 vc=0 f=[1/1/1 2/1/1 3/1/1]"},
        {"LastNameWins", "o first\no second thing\nmtllib a.mtl\nmtllib b.mtl\n",
         "o=second mtllib=b.mtl usemtl=[] v=0 vn=0 vt=0 vc=0 f=[]"},
        {"GroupsPerUsemtl", kTriangle + "usemtl a\nf 1 2 3\nf 3 2 1\nusemtl b\nf 2 3 1\n",
         "o= mtllib= usemtl=[a,b] v=3 vn=0 vt=0 vc=0 f=[1/0/0 2/0/0 3/0/0 3/0/0 2/0/0 1/0/0|2/0/0 3/0/0 "
         "1/0/0]"},
        {"FacesBeforeTheFirstUsemtl", kTriangle + "f 1 2 3\nusemtl a\nf 3 2 1\n",
         "o= mtllib= usemtl=[a] v=3 vn=0 vt=0 vc=0 f=[1/0/0 2/0/0 3/0/0|3/0/0 2/0/0 1/0/0]"},
        {"UsemtlWithoutFacesLeavesAnEmptyGroup", kTriangle + "usemtl a\nusemtl b\nf 1 2 3\nusemtl c\n",
         "o= mtllib= usemtl=[a,b,c] v=3 vn=0 vt=0 vc=0 f=[|1/0/0 2/0/0 3/0/0|]"},
        {"ExtraCornerPartsAreIgnored", kTriangle + "f 1/0/0/7 2 3\n",
         "o= mtllib= usemtl=[] v=3 vn=0 vt=0 vc=0 f=[1/0/0 2/0/0 3/0/0]"},
        {"SevenTokensCarryAColour", "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\n",
         "o= mtllib= usemtl=[] v=2 vn=0 vt=0 vc=2 f=[]"},
        {"SixTokensCarryNoColour", "v 0 0 0 1 0\nv 1 0 0 0 1\n",
         "o= mtllib= usemtl=[] v=2 vn=0 vt=0 vc=0 f=[]"},
        {"EightTokensCarryNoColour", "v 0 0 0 1 0 0 1\nv 1 0 0 0 1 0 1\n",
         "o= mtllib= usemtl=[] v=2 vn=0 vt=0 vc=0 f=[]"},
        {"TrailingSpaceIsAnEmptyToken", "v 0 0 0 \n", "o= mtllib= usemtl=[] v=1 vn=0 vt=0 vc=0 f=[]"},
    }),
    [](const auto& c) { return c.param.name; });

// Covers the values that dump leaves out. All the fractions here are exact in binary, so comparing
// with == is sound, and "2e1" and ".5" stand for the less usual ways to write a number.
TEST(ObjectFileValues, VertexAttributesAndColoursInFileOrder) {
  const auto f =
      FileReader::ParseObjectFile("v 1 2 3 0.25 0.5 0.75\nv -1.5 2e1 .5 1 0 0\nvn 0 -1 0\nvt 0.125 1\n");
  ASSERT_EQ(f.v.size(), 2u);
  EXPECT_EQ(f.v[0], (engine::Vec3{1, 2, 3}));
  EXPECT_EQ(f.v[1], (engine::Vec3{-1.5f, 20, 0.5f}));
  ASSERT_EQ(f.vc.size(), 2u);
  EXPECT_EQ(f.vc[0], (engine::Vec3{0.25f, 0.5f, 0.75f}));
  EXPECT_EQ(f.vc[1], (engine::Vec3{1, 0, 0}));
  EXPECT_EQ(f.vn.at(0), (engine::Vec3{0, -1, 0}));
  EXPECT_EQ(f.vt.at(0), (engine::Vec2{0.125f, 1}));
}

// The reader's own fast path for short decimals must round exactly as a full parser does.
class NumberParse : public ::testing::TestWithParam<std::string> {};

TEST_P(NumberParse, MatchesTheCLocaleParser) {
  // The number goes into the first coordinate and a fixed 0 follows, since a vt line needs at
  // least two numbers.
  const auto f = FileReader::ParseObjectFile("vt " + GetParam() + " 0\n");
  ASSERT_EQ(f.vt.size(), 1u);
  const std::string plain = GetParam()[0] == '+' ? GetParam().substr(1) : GetParam();
  EXPECT_EQ(f.vt[0].x, std::strtof(plain.c_str(), nullptr)) << GetParam();
}

// Many of these sit on an edge of float. 16777216 is 2^24, the end of the range where each whole
// number has its own float, so 16777217 has to be rounded, and 16.777217 has those same digits
// behind a decimal point. 3.4028234e38 and 1.17549435e-38 are near the largest and the smallest
// normal value, and the twenty nines do not fit in 64 bits.
INSTANTIATE_TEST_SUITE_P(Numbers, NumberParse,
                         ::testing::Values("0", "-0", "1", "-0.5", "0.1", "0.123456", "-12.345678",
                                           "16.777216", "16.777217", "16777217", "0.3333333333",
                                           "0.33333333333", "123456789.123", "1e3", "-2.5E-3", "+2.5", ".5",
                                           "5.", "3.4028234e38", "1.17549435e-38", "7.038531e-26",
                                           "0.0000000001", "99999999999999999999"));

// Lines count from 1, and blank lines and comments count too.
struct ErrorCase {
  std::string name;
  std::string text;
  std::size_t line;
  std::string reason;  // a part of the reason
};

class ObjectFileError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ObjectFileError, NamesTheLineAndTheFault) {
  for (const auto& mode : read_modes()) {
    try {
      tazo::detail::parse_object_text(GetParam().text, "model.obj", mode.options);
      // Records the failure without leaving the test, so the remaining modes still run and show
      // whether only one of them accepts the text.
      ADD_FAILURE() << "no error, " << mode.name;
    } catch (const ModelError& e) {
      EXPECT_EQ(e.file(), "model.obj");
      EXPECT_EQ(e.line(), GetParam().line) << e.what() << ", " << mode.name;
      EXPECT_NE(e.reason().find(GetParam().reason), std::string::npos) << e.what() << ", " << mode.name;
      EXPECT_NE(std::string(e.what()).find("model.obj line " + std::to_string(GetParam().line)),
                std::string::npos);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Violations, ObjectFileError,
    ::testing::ValuesIn(std::vector<ErrorCase>{
        {"TwoNumbers", "# c\nv 1 2\n", 2, "fewer than three numbers"},
        {"NoNumbers", "v\n", 1, "without numbers"},
        {"Letters", "v 1 x 2\n", 1, "cannot read the number \"x\""},
        {"CommaDecimal", "v 1,5 0 0\n", 1, "cannot read the number \"1,5\""},
        {"DoubleSpace", "v  1 2 3\n", 1, "cannot read the number \"\""},
        {"NotANumber", "v nan 0 0\n", 1, "cannot read the number"},
        {"Overflow", "v 1 2 1e39\n", 1, "cannot read the number"},
        {"OneTexCoord", "vt 1\n", 1, "fewer than two numbers"},
        {"TwoCorners", kTriangle + "\nf 1 2\n", 5, "fewer than three corners"},
        {"BareF", "f\n", 1, "fewer than three corners"},
        {"IndexZero", kTriangle + "f 1 2 0\n", 4, "without a position index"},
        {"EmptyCorner", kTriangle + "f 1  2\n", 4, "without a position index"},
        {"IndexPastTheEnd", kTriangle + "f 1 2 4\n", 4, "position index 4 out of range"},
        {"NegativeIndex", kTriangle + "f -1 2 3\n", 4, "negative"},
        {"HugeIndex", kTriangle + "f 99999999999 2 3\n", 4, "out of range"},
        {"LetterInIndex", kTriangle + "f 1/a 2 3\n", 4, "cannot read the index \"a\""},
        {"TexCoordPastTheEnd", kTriangle + "vt 0 0\nf 1/2 2/1 3/1\n", 5, "texture-coordinate index 2"},
        {"MissingTexCoordPart", kTriangle + "vt 0 0\nf 1 2/1 3/1\n", 5, "texture-coordinate part"},
        {"MissingNormalPart", kTriangle + "vn 0 0 1\nf 1/0 2//1 3//1\n", 5, "normal part"},
        {"EmptyNormalPart", kTriangle + "vn 0 0 1\nf 1// 2//1 3//1\n", 5, "normal index 0"},
        {"ColourThenNone", "v 0 0 0 1 1 1\nv 0 0 0\n", 2, "without a colour"},
        {"NoneThenColour", "v 0 0 0\nv 0 0 0 1 1 1\n", 2, "with a colour"},
        {"ColourChangesLaterOn", "v 0 0 0 1 1 1\n# a\n# b\n# c\n# d\nv 0 0 0\nv 0 0 0 1 1 1\n", 6,
         "without a colour"},
        {"FirstOfTwoFaults", "v 0 0 0\n# a\n# b\n# c\n# d\nv 0 0 0 1 1 1\nv x 0 0\n", 6, "with a colour"},
        {"BadColour", "v 0 0 0 1 x 1\n", 1, "cannot read the number \"x\""},
        {"SevenTokensWithAnEmptyOne", "v 0 0 0 1 0 \n", 1, "cannot read the number \"\""},
        {"UsemtlWithoutName", "usemtl\n", 1, "without a name"},
        {"NulByte", kTriangle + "f 1 2 3" + std::string(1, '\0') + "\n", 4,
         "a byte 0x00 that no text file holds"},
        {"NulBytesOnly", std::string(300, '\0'), 1, "0x00"},
        {"ControlByteInAComment", kTriangle + "# \x01\n", 4, "a byte 0x01"},
        {"EscapeAfterManyLines",
         [] {
           std::string text;
           for (int i = 0; i < 50; ++i) text += "v 0 0 0\n";
           return text + "o \x1b[2J\n";
         }(),
         51, "a byte 0x1B"},
        {"MtllibWithoutName", "\r\nmtllib\r\n", 2, "without a name"},
    }),
    [](const auto& c) { return c.param.name; });

// Input that is no OBJ model: refused, not read as an empty model. Every way of reading says
// the same.
struct NotAModelCase {
  std::string name;
  std::string text;
  std::string reason;
};

class NotAModel : public ::testing::TestWithParam<NotAModelCase> {};

TEST_P(NotAModel, IsRefused) {
  std::size_t line = 0;
  try {
    FileReader::ParseObjectFile(GetParam().text, "model.obj");
    FAIL() << "accepted";
  } catch (const ModelError& e) {
    EXPECT_NE(e.reason().find(GetParam().reason), std::string::npos) << e.what();
    line = e.line();
  }
  for (const auto& mode : read_modes()) {
    try {
      tazo::detail::parse_object_text(GetParam().text, "model.obj", mode.options);
      ADD_FAILURE() << "accepted, " << mode.name;
    } catch (const ModelError& e) {
      EXPECT_EQ(e.line(), line) << e.what() << ", " << mode.name;
    }
  }
}

// A linear congruential generator with a fixed start, so each run gets the same bytes and a
// failure can be repeated. The multiplication wraps at 32 bits, which is defined for unsigned
// values. The top byte is used because the low bits of such a generator repeat after short
// periods. The first byte comes out as 0x05.
std::string random_bytes(std::size_t n) {
  std::string out;
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    out += static_cast<char>(x >> 24);
  }
  return out;
}

// Lines with unknown keywords are skipped when a model follows, but a text made only of them is
// refused. A complete model does not excuse what comes after it: binary data behind a good face
// still fails the whole text.
INSTANTIATE_TEST_SUITE_P(
    Input, NotAModel,
    ::testing::ValuesIn(std::vector<NotAModelCase>{
        {"Empty", "", "no model data"},
        {"CommentsAndBlankLines", "# exported by nothing\n\n# at all\n", "no model data"},
        {"OnlyIgnoredKeywords", "g group\ns off\nl 1 2\nvx 1 2 3\n", "no model data"},
        {"PlainText", "Dear reader,\nthis is a letter.\n", "no model data"},
        {"RandomBytes", random_bytes(100000), "that no text file holds"},
        {"RandomBytesAfterAModel", kTriangle + "f 1 2 3\n" + random_bytes(70000), "that no text file holds"},
    }),
    [](const auto& c) { return c.param.name; });

TEST(MaterialFileParse, BinaryInputIsAnError) {
  try {
    // The E is written as \x45 because a plain E after \x7f would be read as another hex digit.
    // The zero byte is added as a string of length one, since inside the literal it would end the
    // text early. The error names 0x02, the byte that stands before that zero.
    FileReader::ParseMaterialFile("newmtl a\nmap_Kd a.png\n\x7f\x45LF\x02" + std::string(1, '\0') + "\n",
                                  "m.mtl");
    FAIL() << "no error";
  } catch (const ModelError& e) {
    EXPECT_EQ(e.line(), 3u);
    EXPECT_NE(e.reason().find("0x02"), std::string::npos) << e.what();
  }
}

class FileReaderFiles : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    return folder_.write_text(name, text);
  }
  // Must stay above dir_, which is initialised from it: members are set up in the order they are
  // declared.
  tazo::testing::TempFolder folder_{"tazo_model_reader"};
  const std::filesystem::path dir_ = folder_.path();
};

TEST_F(FileReaderFiles, FileAndTextGiveTheSameRecordAcrossReadBlocks) {
  // Far more than one read block, with a name longer than the block itself.
  std::string text = "o " + std::string(600000, 'n') + "\n";
  for (int i = 0; i < 40000; ++i) {
    text += "v " + std::to_string(i) + ".5 -" + std::to_string(i % 97) + " 0.25\n";
  }
  text += "usemtl m\n";
  // The first corner runs 1, 4, 7 up to 39997, which makes 13333 faces and 39999 corners. The last
  // vertex is in no face.
  for (int i = 1; i + 2 <= 40000; i += 3) {
    text += "f " + std::to_string(i) + " " + std::to_string(i + 1) + " " + std::to_string(i + 2) + "\n";
  }
  const auto path = write("big.obj", text);
  const auto from_file = FileReader::ReadObjectFile(path);
  const auto from_text = FileReader::ParseObjectFile(text);
  EXPECT_EQ(dump(from_file), dump(from_text));
  tazo::detail::ReadOptions threads;
  // Allows up to six ranges of 64 KiB or more. The name on the first line is by itself longer than
  // a sixth of the text, so the ranges cannot simply be equal shares.
  threads.parallel_min_bytes = 0;
  threads.min_range_bytes = 64 << 10;
  threads.max_threads = 6;
  const auto in_ranges = tazo::detail::read_object_file(path, threads);
  EXPECT_EQ(dump(in_ranges), dump(from_text));
  // The dump holds only the number of positions, so this comparison is what shows that the joined
  // ranges kept their values and order.
  EXPECT_EQ(in_ranges.v, from_text.v);
  EXPECT_EQ(from_file.o.size(), 600000u);
  ASSERT_EQ(from_file.v.size(), 40000u);
  EXPECT_EQ(from_file.v[39999], (engine::Vec3{39999.5f, -(39999 % 97), 0.25f}));
  EXPECT_EQ(from_file.f.at(0).size(), 3u * 13333);
}

TEST_F(FileReaderFiles, ErrorLineCountsAcrossReadBlocks) {
  std::string text;
  // Each line is 29 bytes, 870000 in all, so the bad line lies beyond the first read block and its
  // number must carry over from block to block.
  for (int i = 0; i < 30000; ++i) text += "v 0.000000 1.000000 2.000000\n";
  text += "v 0 0 zero\n";
  try {
    FileReader::ReadObjectFile(write("bad.obj", text));
    FAIL() << "no error";
  } catch (const ModelError& e) {
    EXPECT_EQ(e.line(), 30001u);
  }
}

TEST_F(FileReaderFiles, MissingFileIsAnError) {
  const auto path = (dir_ / "absent.obj").string();
  try {
    FileReader::ReadObjectFile(path);
    FAIL() << "no error";
  } catch (const ModelError& e) {
    EXPECT_EQ(e.file(), path);
    EXPECT_EQ(e.line(), 0u);
    EXPECT_EQ(e.reason(), "file not found");
  }
  EXPECT_THROW(FileReader::ReadMaterialFile(dir_.string()), ModelError);  // a folder
}

TEST_F(FileReaderFiles, LargeFilesAreRefusedBeforeTheyAreRead) {
  struct Case {
    std::string file;
    std::uint64_t bytes;
    bool material;
    std::string reason;
  };
  // The first two files are a single byte over their limits, which pins the exact point of refusal
  // for each kind of file.
  for (const Case& c : {Case{"huge.obj", FileReader::kMaxObjectFileBytes + 1, false, "over the 512 MiB"},
                        Case{"huge.mtl", FileReader::kMaxMaterialFileBytes + 1, true, "over the 64 MiB"},
                        // A file of zero bytes at the size limit: refused at its first byte.
                        Case{"zeros.obj", FileReader::kMaxObjectFileBytes, false, "a byte 0x00"}}) {
    const auto path = (dir_ / c.file).string();
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before its size is changed.
    std::ofstream(path).put('\0');
    std::filesystem::resize_file(path, c.bytes);  // sparse: costs no disk
    try {
      if (c.material) {
        FileReader::ReadMaterialFile(path);
      } else {
        FileReader::ReadObjectFile(path);
      }
      ADD_FAILURE() << c.file << " accepted";
    } catch (const ModelError& e) {
      EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
    }
  }
}

// A model is read with as many threads as the process has processors to run them on, which a
// container or `taskset` makes fewer than the machine has.
TEST(ReaderThreads, FollowTheProcessorsTheProcessMayRunOn) {
#if !defined(__linux__)
  GTEST_SKIP() << "no affinity masks here";
#else
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  const unsigned usable = static_cast<unsigned>(CPU_COUNT(&all));
  EXPECT_EQ(tazo::detail::usable_processors(), usable);
  // Without a set maximum the count stops at eight: 4 usable processors give 4 threads, 12 give 8.
  EXPECT_EQ(tazo::detail::reader_threads({}), std::min(usable, 8u));
  // Takes a processor from the current mask and not simply number 0, which the process may not be
  // allowed to use. Asking for such a processor alone would make the call below fail.
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  // The counts are taken while the thread is pinned but compared only after the old mask is back,
  // so the tests that follow are not left on one processor.
  const unsigned pinned = tazo::detail::usable_processors();
  const unsigned threads = tazo::detail::reader_threads({});
  tazo::detail::ReadOptions four;
  // A maximum set by the caller is taken as it is: four threads even with one usable processor.
  four.max_threads = 4;
  const unsigned asked = tazo::detail::reader_threads(four);
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(pinned, 1u);
  EXPECT_EQ(threads, 1u);
  EXPECT_EQ(asked, 4u);
#endif
}

TEST(MaterialFileParse, PairsByPositionAndIgnoresOtherKeywords) {
  // The map_Kd lines stand in the wrong blocks: pairing is by position all the same.
  const auto m = FileReader::ParseMaterialFile(
      "# two materials\nnewmtl first\nKd 1 1 1\nnewmtl second\nmap_Kd one.png\nillum 2\n"
      "map_Kd two.jpg\r\n");
  EXPECT_EQ(m.newmtl, (std::vector<std::string>{"first", "second"}));
  // Entry i of one list belongs to entry i of the other, so one.png goes with first although it
  // stands under second. The carriage return after two.jpg is not part of the name.
  EXPECT_EQ(m.mapKd, (std::vector<std::string>{"one.png", "two.jpg"}));
}

// The second line has the keyword but no file name. It is an error at that line, not an empty
// entry, which would hide the gap in a list paired by position.
TEST(MaterialFileParse, NameMissingIsAnError) {
  try {
    FileReader::ParseMaterialFile("newmtl a\nmap_Kd\n", "m.mtl");
    FAIL() << "no error";
  } catch (const ModelError& e) {
    EXPECT_EQ(e.line(), 2u);
  }
}

}  // namespace
