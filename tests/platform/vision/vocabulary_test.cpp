/*
 * Checks the stored vocabulary of a picture pack: that it finds what a tree trained at load finds,
 * that it is used only for pictures it covers, and that damaged files are refused. The fixture
 * builds four pictures and the vocabulary's bytes once per suite; tests that spoil the bytes work
 * on a copy. The malformed cases patch fields at known offsets and usually renew the checksum, so
 * that the parser reaches the check they aim at. The last tests go through real files, with the
 * recogniser falling back to training when a file is bad and the pack tool writing a good one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/engine/log.hpp"
#include "platform/trackerdata/tracker_data.hpp"
#include "platform/vision/detail/pack_vocabulary.hpp"
#include "platform/vision/detector.hpp"
#include "tools/vision/pack_assets.hpp"
#include "platform/vision/pack_vocabulary.hpp"
#include "platform/vision/recognizer.hpp"
#include "tools/vision/synthetic_scene.hpp"
#include "testing/temp_folder.hpp"
#include "tests/platform/vision/fixture.hpp"

namespace {

using namespace tazo_test;

class PackVocabularyTest : public ::testing::Test {
 protected:
  // Runs again for MalformedVocabulary, which inherits it and is a suite of its own. Hence the
  // teardown both frees these objects and resets the pointers.
  static void SetUpTestSuite() {
    pics_ = new Pictures(4);
    bytes_ = new std::vector<std::byte>(v::BuildPackVocabulary(pics_->data));
  }
  static void TearDownTestSuite() {
    delete pics_;
    delete bytes_;
    pics_ = nullptr;
    bytes_ = nullptr;
  }
  // `ids` are positions in the fixture's pictures. The seed fixes the random placement, so a test
  // sees the same scene on each run; the mild tilt and the widths of 30 to 40 percent keep the
  // pictures easy to find.
  static tools::SceneFrame Scene(std::vector<int> ids, unsigned seed) {
    std::mt19937 rng(seed);
    tools::SceneOptions o;
    o.max_tilt_degrees = 20;
    o.min_width_fraction = 0.3f;
    o.max_width_fraction = 0.4f;
    return tools::ComposeScene(pics_->pointers, ids, pics_->background, rng, o);
  }
  static Pictures* pics_;
  static std::vector<std::byte>* bytes_;
};
Pictures* PackVocabularyTest::pics_ = nullptr;
std::vector<std::byte>* PackVocabularyTest::bytes_ = nullptr;

TEST_F(PackVocabularyTest, SearchesLikeATreeTrainedAtLoad) {
  const auto vocabulary = v::ParsePackVocabulary(*bytes_);
  EXPECT_EQ(v::PictureCount(*vocabulary), 4u);
  // Over the same pictures in the same order, the stored tree is the one training gives.
  const auto stored = v::BuildPictureIndex(pics_->data, vocabulary.get());
  const auto trained = v::BuildPictureIndex(pics_->data);
  ASSERT_TRUE(v::UsesPackVocabulary(*stored));
  EXPECT_FALSE(v::UsesPackVocabulary(*trained));
  const auto scene = Scene({0, 3}, 21);
  v::Detector a, b;
  a.load(stored);
  b.load(trained);
  const auto got = a.detect(scene.frame.view());
  const auto want = b.detect(scene.frame.view());
  // Checked before the comparison, since two detectors that both find nothing would agree as well.
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name);
    // Equal to the last bit, with no tolerance: the same tree must lead to the same matches and so
    // to the same corners.
    EXPECT_EQ(got[i].corners[0].x, want[i].corners[0].x);
    EXPECT_EQ(got[i].inliers, want[i].inliers);
  }
}

TEST_F(PackVocabularyTest, CoversASubsetButNotChangedOrUnknownPictures) {
  const auto vocabulary = v::ParsePackVocabulary(*bytes_);
  // In another order than the file, which holds 0, 1, 2, 3: coverage must not depend on a
  // picture's position.
  const auto subset = pics_->subset({3, 1});
  EXPECT_TRUE(v::Covers(*vocabulary, subset));
  const auto index = v::BuildPictureIndex(subset, vocabulary.get());
  EXPECT_TRUE(v::UsesPackVocabulary(*index));
  v::Detector d;
  d.load(index);
  const auto found = d.detect(Scene({1, 0}, 22).frame.view());
  ASSERT_EQ(found.size(), 1u);  // picture 0 is in the vocabulary, but not loaded
  EXPECT_EQ(found[0].name, pics_->data[1].name);

  auto changed = subset;
  // One flipped bit in one descriptor is enough to lose coverage, because the stored leaves were
  // assigned for the old descriptors.
  changed[0].descriptors[5] ^= 0x10;
  auto renamed = subset;
  renamed[1].name = "Rare_Stranger_0_1";
  auto name_only = subset;
  // A picture without keypoints or descriptors, under a name the vocabulary does not know.
  name_only.push_back(trackerdata::TrackerData{
      "Rare_Flat_0_1", 64, 64, trackerdata::DescriptorKind::None, 0, {}, {}, 0, 0, {}});
  EXPECT_FALSE(v::Covers(*vocabulary, changed));
  EXPECT_FALSE(v::Covers(*vocabulary, renamed));
  EXPECT_TRUE(v::Covers(*vocabulary, name_only));  // nothing to search in it
  // A vocabulary that does not cover the pictures is passed over without an error; the index
  // trains its own tree, and the detection below shows that this one works.
  const auto fallback = v::BuildPictureIndex(renamed, vocabulary.get());
  EXPECT_FALSE(v::UsesPackVocabulary(*fallback));
  d.load(fallback);
  EXPECT_EQ(d.detect(Scene({1}, 23).frame.view()).size(), 1u);
}

// Byte offsets of the fixture's file: header 12, then nodes of 36 bytes plus 4 per child.
struct Layout {
  std::size_t pictures_at = 0;  // the picture count
  // Where the first picture's leaf numbers begin, four bytes for each of its keypoints.
  std::size_t first_leaf_at = 0;
};

std::uint32_t Get32(const std::vector<std::byte>& b, std::size_t at);

Layout Parse(const std::vector<std::byte>& b) {
  auto u32 = [&](std::size_t at) { return Get32(b, at); };
  Layout l;
  std::size_t at = 12;
  // A node's child count lies 32 bytes into it, so a node with 8 children takes 36 + 4 * 8 = 68
  // bytes. Nodes differ in length, so the walk has to pass each one to find the end.
  for (std::uint32_t n = 0, nodes = u32(8); n < nodes; ++n) at += 36 + 4 * std::size_t{u32(at + 32)};
  l.pictures_at = at;
  // Skips the picture count (4), the name's length (4), the name, the keypoint count (4) and 8
  // bytes more. With the count at 1000 and a name of 13 bytes, the leaves start at 1033.
  l.first_leaf_at = at + 4 + 4 + u32(at + 4) + 4 + 8;
  return l;
}

// Copied with memcpy because names of any length come before some fields, so an offset need not be
// a multiple of four.
void Put32(std::vector<std::byte>& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
std::uint32_t Get32(const std::vector<std::byte>& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// A file that a faulty writer made: wrong inside, with a checksum that agrees.
void Reseal(std::vector<std::byte>& b) {
  // The "Empty" case leaves no room for a checksum, and size() - 4 would wrap round to a huge
  // number.
  if (b.size() < 4) return;
  // The checksum is the file's last four bytes and covers everything before them.
  const std::uint32_t crc = v::detail::Crc32(std::span(b).first(b.size() - 4));
  std::memcpy(b.data() + b.size() - 4, &crc, 4);
}

// One way to spoil a good file, and a part of the message it must give.
struct BadCase {
  const char* label;
  void (*spoil)(std::vector<std::byte>&);
  const char* message;
  // False keeps the old checksum: for damage the checksum itself must catch, and for the first
  // version, which must be refused by its number before the checksum is compared.
  bool reseal = true;
};

class MalformedVocabulary : public PackVocabularyTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(MalformedVocabulary, IsAClearError) {
  std::vector<std::byte> b = *bytes_;
  GetParam().spoil(b);
  if (GetParam().reseal) Reseal(b);
  try {
    v::ParsePackVocabulary(b);
    FAIL() << "accepted";
  } catch (const v::VocabularyError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}

// Offsets 4 and 8 are the version and node count; the root starts at 12, with its child count at
// 12 + 32 and its children from 12 + 36. Resealing overwrites the last four bytes whatever they
// are. After cutting three bytes, the new checksum therefore replaces three bytes of the last
// picture, giving "truncated"; after adding one, a byte of the old checksum is left over, giving
// "1 bytes between".
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedVocabulary,
    ::testing::ValuesIn(std::vector<BadCase>{
        {"Empty", [](auto& b) { b.clear(); }, "truncated"},
        {"BadMagic", [](auto& b) { b[0] = std::byte{'X'}; }, "bad magic"},
        {"NewerVersion", [](auto& b) { Put32(b, 4, 3); },
         "unsupported version 3 (this build reads version 2)"},
        {"FirstVersion", [](auto& b) { Put32(b, 4, 1); }, "unsupported version 1", false},
        {"FlippedCentreBit", [](auto& b) { b[12 + 5] ^= std::byte{0x10}; }, "checksum mismatch", false},
        {"FlippedLeaf", [](auto& b) { b[Parse(b).first_leaf_at] ^= std::byte{1}; }, "checksum mismatch",
         false},
        {"FlippedChecksum", [](auto& b) { b.back() ^= std::byte{0x80}; }, "checksum mismatch", false},
        {"TruncatedUnsealed", [](auto& b) { b.resize(b.size() - 1); }, "checksum mismatch", false},
        {"NoNodes", [](auto& b) { Put32(b, 8, 0); }, "no nodes"},
        {"HugeNodeCount", [](auto& b) { Put32(b, 8, 0xFFFFFFFF); }, "node count"},
        {"TooManyChildren", [](auto& b) { Put32(b, 12 + 32, 65); }, "child count"},
        {"ChildBeforeParent", [](auto& b) { Put32(b, 12 + 36, 0); }, "out of order"},
        {"TwoParents", [](auto& b) { Put32(b, 12 + 40, Get32(b, 12 + 36)); },
         "two parents"},  // root's children
        {"LeafOutOfRange", [](auto& b) { Put32(b, Parse(b).first_leaf_at, 1u << 30); }, "not in the tree"},
        {"DuplicateName",
         [](auto& b) {
           // The second picture's name is the first's (the fixture's names differ in one digit).
           const Layout l = Parse(b);
           const std::uint32_t len = Get32(b, l.pictures_at + 4), kps = Get32(b, l.pictures_at + 8 + len);
           // Steps over the first picture's whole record: length, name, keypoint count, 8 bytes
           // and its leaves.
           const std::size_t second = l.pictures_at + 4 + 4 + len + 4 + 8 + 4 * std::size_t{kps};
           // Overwrites the name but not its length, which works only while both names are equally
           // long.
           std::memcpy(b.data() + second + 4, b.data() + l.pictures_at + 8, len);
         },
         "listed twice"},
        {"Truncated", [](auto& b) { b.resize(b.size() - 3); }, "truncated"},
        {"TrailingBytes", [](auto& b) { b.push_back(std::byte{0}); }, "1 bytes between the last picture"},
    }),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// Every change of one byte is found, whatever the byte: a damaged file is never taken for a
// vocabulary that finds the wrong pictures.
TEST_F(PackVocabularyTest, EveryChangedByteIsFound) {
  const std::size_t size = bytes_->size();
  // About 600 places are tried beyond the first 64 bytes, which go one by one as they hold the
  // header and the root's fixed part. A file of 60000 bytes gives a step of 100; the minimum of 1
  // keeps a file under 600 bytes from looping for ever.
  const std::size_t step = std::max<std::size_t>(1, size / 600);
  for (std::size_t at = 0; at < size; at += (at < 64 || at + 64 > size) ? 1 : step) {
    // The lowest bit, the highest bit and the whole byte. None is zero, so the byte really
    // changes.
    for (const std::byte flip : {std::byte{0x01}, std::byte{0x80}, std::byte{0xFF}}) {
      std::vector<std::byte> b = *bytes_;
      b[at] ^= flip;
      EXPECT_THROW(v::ParsePackVocabulary(b), v::VocabularyError) << "byte " << at;
    }
  }
}

TEST_F(PackVocabularyTest, RecognizerFallsBackToTrainingOnABadFile) {
  tazo::testing::TempFolder folder("tazo-vocabulary");
  const std::string good = folder.str("good.tzvoc");
  v::WritePackVocabulary(good, pics_->data);
  EXPECT_TRUE(v::Covers(*v::ReadPackVocabulary(good), pics_->data));
  // The four bytes after the magic are read as the version, here the text " but". That is why this
  // short file is reported as an unsupported version and not as truncated.
  const std::string bad = folder.write_text("bad.tzvoc", "TZVC but nothing more");
  // The good file with one byte changed, and the good file as the first version wrote it.
  auto bytes = *bytes_;
  bytes[bytes.size() / 2] ^= std::byte{0x04};
  const std::string damaged = folder.write_text(
      "damaged.tzvoc", std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  bytes = *bytes_;
  Put32(bytes, 4, 1);
  // Drops the checksum, which the first version's file did not have.
  bytes.resize(bytes.size() - 4);
  const std::string old =
      folder.write_text("old.tzvoc", std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const auto scene = Scene({2}, 24);

  struct Load {
    std::string file;
    const char* logged;  // empty: nothing
  };
  for (const Load& l :
       {Load{good, ""}, Load{bad, "unsupported version"}, Load{damaged, "checksum mismatch"},
        Load{old, "unsupported version 1"}, Load{folder.str("missing.tzvoc"), "cannot be opened"}}) {
    // One capture spans both modes, so it gathers the lines of two recognisers.
    engine::LogCapture log;
    for (auto mode : {v::DetectionMode::Inline, v::DetectionMode::Background}) {
      v::RecognizerOptions o;
      o.mode = mode;
      v::Recognizer rec(o);
      rec.load(pics_->data, l.file);
      rec.wait_idle();
      // In background mode a frame's result may not be ready when its own call returns. The wait
      // and the second call pick it up, and do no harm in inline mode.
      rec.process(scene.frame.view());
      rec.wait_idle();
      const auto got = rec.process(scene.frame.view());
      ASSERT_EQ(got.size(), 1u) << l.file;
      EXPECT_EQ(got[0].name, pics_->data[2].name);
    }
    // Looks at the first character: an empty string means a good file, which must log nothing.
    if (*l.logged) {
      // One line for each of the two recognisers: what is wrong, and that it trains instead.
      ASSERT_EQ(log.lines().size(), 2u) << l.file;
      EXPECT_TRUE(log.contains_substring(l.logged)) << l.file;
      EXPECT_TRUE(log.contains_substring("trained at load instead")) << l.file;
    } else {
      // The text after << is built only if the check fails, that is when there is a line for
      // front() to return.
      EXPECT_TRUE(log.lines().empty()) << log.texts().front();
    }
  }
}

TEST(PackAssets, BuildWritesAVocabularyCoveringThePack) {
  tazo::testing::TempFolder folder("tazo-pack-assets");
  const std::vector<tools::PackEntry> entries{{"Rare_Pack_0_1", "pictures/a.png", "trackers/a.tztd"},
                                          {"Rare_Pack_0_2", "pictures/b.png", "trackers/b.tztd"}};
  tools::BuildPackAssets(entries, folder.str());
  // Read back in the opposite order to the entries, as a program may load a pack's pictures in any
  // order.
  std::vector<trackerdata::TrackerData> loaded{trackerdata::ReadTrackerData(folder.str("trackers/b.tztd")),
                                               trackerdata::ReadTrackerData(folder.str("trackers/a.tztd"))};
  const auto vocabulary = v::ReadPackVocabulary(folder.str(v::kPackVocabularyPath));
  EXPECT_EQ(v::PictureCount(*vocabulary), 2u);
  EXPECT_TRUE(v::Covers(*vocabulary, loaded));
}

}  // namespace
