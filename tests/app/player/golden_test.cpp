// The app's key screens drawn by the `tazo` program on llvmpipe at half resolution (540 x 960),
// each compared with its reference picture in tests/app/player/golden. The references are made
// by scripts/update-golden.sh and looked at before they are committed; a test never writes one.
// On a mismatch the actual picture and a diff (differing pixels in red) are written to
// build/<preset>/golden-diff/.
#include "tests/app/player/picture_compare.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Antialiased edges and text may move by a unit here and there between CPUs; a change that
// matters (a missing button, a wrong picture, a character off its medallion) spans thousands
// of pixels, and a changed digit of a count several hundred.
constexpr int kChannelTolerance = 16;
constexpr double kMaxDifferingShare = 0.0005;

class GoldenPicture : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenPicture, MatchesItsReference) {
  const std::string state = GetParam();
  const fs::path reference = fs::path(TAZO_SOURCE_DIR) / "tests/app/player/golden" / (state + ".png");
  ASSERT_TRUE(fs::exists(reference)) << "no reference picture " << reference
                                     << ": make it with scripts/update-golden.sh and look at it first";
  tazo::testing::TempFolder tmp("tazo-golden-");
  const std::string actual_path = tmp.str(state + ".png");
  const auto run = tazo::testing::RunProgram(std::string(TAZO_BINARY_DIR) + "/app/tazo render " + state + " '" +
                                             actual_path + "' --width 540");
  ASSERT_EQ(run.status, 0) << run.output;

  std::string error;
  const render::Bitmap actual = render::ReadPng(actual_path, error);
  ASSERT_FALSE(actual.empty()) << error;
  const render::Bitmap expected = render::ReadPng(reference.string(), error);
  ASSERT_FALSE(expected.empty()) << error;
  const auto d = tazo::testing::ComparePictures(actual, expected, kChannelTolerance);
  ASSERT_TRUE(d.same_size) << actual.width << " x " << actual.height << " against the reference's " << expected.width
                           << " x " << expected.height;
  if (d.share() > kMaxDifferingShare) {
    const fs::path out = fs::path(TAZO_BINARY_DIR) / "golden-diff";
    fs::create_directories(out);
    fs::copy_file(actual_path, out / (state + ".png"), fs::copy_options::overwrite_existing);
    render::WritePng((out / (state + "-diff.png")).string(), d.diff, error);
    ADD_FAILURE() << state << ": " << d.differing << " of " << d.pixels << " pixels differ by more than "
                  << kChannelTolerance << " (largest " << d.largest << "); see " << out.string();
  }
}

INSTANTIATE_TEST_SUITE_P(KeyScreens, GoldenPicture,
                         ::testing::Values("main-menu", "character-deck", "medallion-deck", "rarity-chooser", "scan",
                                           "unlock-popup"),
                         [](const auto& p) {
                           std::string n = p.param;
                           std::erase(n, '-');
                           return n;
                         });

// The comparison itself: what it lets through and what it catches.
struct CompareCase {
  const char* name;
  int changed_pixels;  // set off by `by` in every channel
  int by;
  bool passes;
};

class PictureCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(PictureCompare, CountsOnlyPixelsBeyondTheTolerance) {
  const CompareCase& c = GetParam();
  render::Bitmap ref;
  ref.width = 100;
  ref.height = 100;
  ref.rgb.assign(100 * 100 * 3, 120);
  render::Bitmap actual = ref;
  for (int i = 0; i < c.changed_pixels; ++i)
    for (int k = 0; k < 3; ++k) actual.rgb[static_cast<std::size_t>(i * 3 + k)] = static_cast<std::uint8_t>(120 + c.by);
  const auto d = tazo::testing::ComparePictures(actual, ref, kChannelTolerance);
  ASSERT_TRUE(d.same_size);
  EXPECT_EQ(d.share() <= kMaxDifferingShare, c.passes) << d.differing << " differing";
  if (c.by > kChannelTolerance && c.changed_pixels > 0) {
    EXPECT_EQ(d.diff.rgb[0], 255);  // a differing pixel is red in the diff
    EXPECT_EQ(d.diff.rgb[1], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureCompare,
                         ::testing::Values(CompareCase{"Identical", 0, 0, true},
                                           CompareCase{"EveryPixelWithinTolerance", 10000, kChannelTolerance, true},
                                           CompareCase{"FewPixelsBeyond", 5, 80, true},
                                           CompareCase{"ABlockBeyond", 400, 80, false},
                                           CompareCase{"EveryPixelJustBeyond", 10000, kChannelTolerance + 1, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(PictureCompare, PicturesOfAnotherSizeNeverMatch) {
  render::Bitmap a, b;
  a.width = 10, a.height = 10, a.rgb.assign(300, 0);
  b.width = 10, b.height = 11, b.rgb.assign(330, 0);
  EXPECT_FALSE(tazo::testing::ComparePictures(a, b, kChannelTolerance).same_size);
}

}  // namespace
