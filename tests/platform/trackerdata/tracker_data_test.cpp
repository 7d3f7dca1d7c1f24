/*
 * Pins the tracker file format from both ends. Sample makes valid data and Bytes serializes it;
 * the tests then parse the bytes back, or cut them short or overwrite fields at known offsets and
 * expect a TrackerDataError. The offsets hold only while the sample's name stays 10 bytes long and
 * the header keeps its order, so a change to either must move them too. The file tests go through
 * WriteTrackerData and ReadTrackerData in a temporary folder and check what is on disk after a
 * success and after a failure.
 */
#include "platform/trackerdata/tracker_data.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

namespace {

namespace fs = std::filesystem;

// The values stay within what the parser accepts: x reaches at most 319 * 1.5 = 478.5 in a picture
// 480 wide, y 359, the angle 350 and the octave 7. With count 0 the descriptor kind and size keep
// their defaults and the thumbnail is empty.
trackerdata::TrackerData Sample(std::size_t count) {
  trackerdata::TrackerData d;
  d.name = "R_Tazo_2_5";
  d.width = 480;
  d.height = 360;
  if (count > 0) {
    d.kind = trackerdata::DescriptorKind::Orb;
    d.descriptor_size = 32;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const float f = static_cast<float>(i);
    d.keypoints.push_back({static_cast<float>(i % 320) * 1.5f, static_cast<float>(i % 360), 31.0f,
                           static_cast<float>(i % 36) * 10.0f, 0.001f * f, static_cast<int>(i % 8)});
  }
  // Steps of 7 run through all 256 byte values before repeating, so bytes shifted by a few places
  // show up in a comparison.
  for (std::size_t i = 0; i < count * 32; ++i) d.descriptors.push_back(static_cast<std::uint8_t>(i * 7));
  if (count > 0) {
    d.thumbnail_width = 4;
    d.thumbnail_height = 3;
    d.thumbnail = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  }
  return d;
}

std::vector<std::byte> Bytes(const trackerdata::TrackerData& d) {
  return trackerdata::SerializeTrackerData(d);
}

// Overwrites in place, lowest byte first; the vector must already reach at + 4.
void PutU32At(std::vector<std::byte>& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
}

void PutF32At(std::vector<std::byte>& b, std::size_t at, float v) {
  PutU32At(b, at, std::bit_cast<std::uint32_t>(v));
}

// Offsets in a file of Sample(n): name "R_Tazo_2_5" is 10 bytes.
constexpr std::size_t kWidthAt = 22, kKindAt = 30, kSizeAt = 34, kCountAt = 38, kFirstKeypointAt = 42;

TEST(TrackerData, RoundTripsWithAndWithoutKeypoints) {
  for (std::size_t count : {0u, 1u, 1500u}) {
    const trackerdata::TrackerData d = Sample(count);
    const auto bytes = Bytes(d);
    // The header takes 42 bytes: magic, version and name length 12, the name 10, then width,
    // height, kind, descriptor size and count 20. Each keypoint adds 24 and its descriptor 32, the
    // thumbnail's two sizes 8 and its pixels 12, so one keypoint gives 118 bytes.
    EXPECT_EQ(bytes.size(), kFirstKeypointAt + count * (24 + 32) + 8 + (count > 0 ? 12 : 0));
    EXPECT_EQ(trackerdata::ParseTrackerData(bytes), d) << count;
  }
}

TEST(TrackerData, LayoutIsLittleEndianWithMagic) {
  const auto b = Bytes(Sample(1));
  EXPECT_EQ(std::memcmp(b.data(), "TZTD", 4), 0);
  EXPECT_EQ(b[4], std::byte{1});
  EXPECT_EQ(b[8], std::byte{10});
  // 480 is 0x01E0: 0xE0 comes first, then 0x01.
  EXPECT_EQ(b[kWidthAt], std::byte{480 & 0xFF});
  EXPECT_EQ(b[kWidthAt + 1], std::byte{480 >> 8});
}

// Three keypoints make 230 bytes, and each shorter length from 0 to 229 must be refused. That
// includes a cut right after the descriptors, where only the thumbnail part is gone.
TEST(TrackerData, EveryTruncationIsRejected) {
  const auto full = Bytes(Sample(3));
  for (std::size_t n = 0; n < full.size(); ++n) {
    std::span<const std::byte> prefix(full.data(), n);
    EXPECT_THROW(trackerdata::ParseTrackerData(prefix), trackerdata::TrackerDataError) << "length " << n;
  }
}

struct MalformedCase {
  const char* label;
  // Changes good bytes in place, or makes them longer or shorter. Bad data cannot simply be
  // serialized, as SerializeTrackerData refuses it.
  std::function<void(std::vector<std::byte>&)> damage;
  const char* message;  // part of the error text
};

class TrackerDataMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(TrackerDataMalformed, IsRejectedWithClearMessage) {
  auto bytes = Bytes(Sample(2));
  GetParam().damage(bytes);
  // FAIL records the failure and returns without throwing, so the handler below cannot take it for
  // a parser error.
  try {
    trackerdata::ParseTrackerData(bytes);
    FAIL() << "accepted";
  } catch (const trackerdata::TrackerDataError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}

// NaN compares false with everything, so a check written as "below the least or above the most"
// would let it through.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Offsets from 24 past the first keypoint pick fields of keypoint 1: + 24 is its x, + 32 its size,
// + 44 its octave. The thumbnail's fields are counted from the end, where 12 pixels follow them:
// width at -20, height at -16. CountBeyondData asks for 3 * 56 = 168 bytes where 132 are left, so
// the thumbnail's bytes cannot pass for a third keypoint. JustPastTheMargin puts x at 601, one
// past the 600 that still reads back.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackerDataMalformed,
    ::testing::ValuesIn(std::vector<MalformedCase>{
        {"BadMagic", [](auto& b) { b[0] = std::byte{'X'}; }, "bad magic"},
        {"FutureVersion", [](auto& b) { PutU32At(b, 4, 2); }, "unsupported version 2"},
        {"EmptyName", [](auto& b) { PutU32At(b, 8, 0); }, "name length 0"},
        {"NameTooLong", [](auto& b) { PutU32At(b, 8, 256); }, "name length 256"},
        {"NameRunsPastEnd", [](auto& b) { PutU32At(b, 8, 250); }, "truncated"},
        {"ZeroWidth", [](auto& b) { PutU32At(b, kWidthAt, 0); }, "picture size 0x360"},
        {"HugeHeight", [](auto& b) { PutU32At(b, kWidthAt + 4, 70000); }, "out of range"},
        {"UnknownKind", [](auto& b) { PutU32At(b, kKindAt, 9); }, "unknown descriptor kind 9"},
        {"WrongDescriptorSize", [](auto& b) { PutU32At(b, kSizeAt, 64); }, "must be 32"},
        {"NoneKindWithKeypoints", [](auto& b) { PutU32At(b, kKindAt, 0); }, "kind none"},
        {"CountTooLarge", [](auto& b) { PutU32At(b, kCountAt, 0xFFFFFFFF); }, "above 1000000"},
        {"CountBeyondData", [](auto& b) { PutU32At(b, kCountAt, 3); }, "truncated keypoints"},
        {"TrailingBytes", [](auto& b) { b.push_back(std::byte{0}); }, "1 unexpected bytes"},
        {"ThumbnailTooWide", [](auto& b) { PutU32At(b, b.size() - 20, 513); }, "thumbnail size 513x3"},
        {"ThumbnailHalfEmpty", [](auto& b) { PutU32At(b, b.size() - 16, 0); }, "thumbnail size 4x0"},
        {"ThumbnailCut", [](auto& b) { b.pop_back(); }, "truncated thumbnail"},
        {"NaNCoordinate", [](auto& b) { PutF32At(b, kFirstKeypointAt + 24, kNaN); }, "keypoint 1"},
        // Finite values no picture's keypoint has (the picture is 480 x 360).
        {"FarLeft", [](auto& b) { PutF32At(b, kFirstKeypointAt, -1e9f); }, "keypoint 0 at (-1000000000"},
        {"JustPastTheMargin", [](auto& b) { PutF32At(b, kFirstKeypointAt + 24, 480 + 121); },
         "outside the 480x360"},
        {"FarBelow", [](auto& b) { PutF32At(b, kFirstKeypointAt + 4, 1e6f); }, "outside the 480x360 picture"},
        {"NegativeSize", [](auto& b) { PutF32At(b, kFirstKeypointAt + 8, -31); }, "keypoint 0 has size -31"},
        {"ZeroSize", [](auto& b) { PutF32At(b, kFirstKeypointAt + 32, 0); }, "keypoint 1 has size 0"},
        {"HugeSize", [](auto& b) { PutF32At(b, kFirstKeypointAt + 8, 1e7f); }, "has size 10000000"},
        {"AngleOverATurn", [](auto& b) { PutF32At(b, kFirstKeypointAt + 12, 720); }, "angle 720"},
        {"NegativeAngle", [](auto& b) { PutF32At(b, kFirstKeypointAt + 12, -5); }, "angle -5"},
        {"OctaveTwoToThe31", [](auto& b) { PutU32At(b, kFirstKeypointAt + 20, 0x80000000u); },
         "octave -2147483648 outside 0..31"},
        {"OctaveNegative", [](auto& b) { PutU32At(b, kFirstKeypointAt + 20, 0xFFFFFFFFu); }, "octave -1"},
        {"OctaveTooDeep", [](auto& b) { PutU32At(b, kFirstKeypointAt + 44, 32); },
         "keypoint 1 has octave 32"},
    }),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(TrackerData, PlausibleEdgesReadBack) {
  trackerdata::TrackerData d = Sample(2);
  // The margin is the same 120 on both axes, so y may reach 360 + 120 = 480.
  d.keypoints[0] = {-120, 480, 960, -1, -0.5f, 0};  // a quarter of 480 outside; size twice the side; no angle
  // The opposite corner of the allowed area, 480 + 120 = 600 across, with the highest octave.
  d.keypoints[1] = {600, -120, 0.01f, 360, 0, 31};
  EXPECT_EQ(trackerdata::ParseTrackerData(Bytes(d)), d);
}

TEST(TrackerData, SerializeRefusesInconsistentData) {
  trackerdata::TrackerData d = Sample(2);
  d.keypoints[1].octave = 40;
  EXPECT_THROW(Bytes(d), trackerdata::TrackerDataError);  // a written file always reads back
  d = Sample(2);
  // Leaves 63 bytes for two keypoints, where 2 * 32 = 64 are needed.
  d.descriptors.pop_back();
  EXPECT_THROW(Bytes(d), trackerdata::TrackerDataError);
  d = Sample(2);
  d.thumbnail.pop_back();
  EXPECT_THROW(Bytes(d), trackerdata::TrackerDataError);
  d = Sample(0);
  d.name.clear();
  EXPECT_THROW(Bytes(d), trackerdata::TrackerDataError);
}

class TrackerDataFiles : public ::testing::Test {
 protected:
  tazo::testing::TempFolder folder_{"tazo-trackerdata"};
  // Declared after folder_ because members are initialised in order and this one reads it.
  const fs::path dir_ = folder_.path();
};

TEST_F(TrackerDataFiles, WriteReplacesAndLeavesNoTemporary) {
  const std::string path = (dir_ / "a.tztd").string();
  // The longer file goes first, 342 bytes and then 50. A write that left the old tail in place
  // would fail the read below with unexpected bytes.
  trackerdata::WriteTrackerData(path, Sample(5));
  trackerdata::WriteTrackerData(path, Sample(0));
  EXPECT_EQ(trackerdata::ReadTrackerData(path), Sample(0));
  std::size_t files = 0;
  // A temporary file left beside the target would make this two.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(TrackerDataFiles, InvalidDataDoesNotTouchTheExistingFile) {
  const std::string path = (dir_ / "a.tztd").string();
  trackerdata::WriteTrackerData(path, Sample(5));
  trackerdata::TrackerData bad = Sample(1);
  bad.width = 0;
  // The zero width must be refused before the old file is replaced, so the five keypoints written
  // earlier are still there.
  EXPECT_THROW(trackerdata::WriteTrackerData(path, bad), trackerdata::TrackerDataError);
  EXPECT_EQ(trackerdata::ReadTrackerData(path), Sample(5));
}

TEST_F(TrackerDataFiles, ReadErrorsNameThePath) {
  const std::string missing = (dir_ / "missing.tztd").string();
  const std::string garbage = (dir_ / "garbage.tztd").string();
  // The stream is a temporary and closes at the end of this statement, so the text is written out
  // before the file is read.
  std::ofstream(garbage) << "not a tracker file at all";
  for (const std::string& path : {missing, garbage}) {
    try {
      trackerdata::ReadTrackerData(path);
      ADD_FAILURE() << path << " accepted";
    } catch (const trackerdata::TrackerDataError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
  // The folder "no" does not exist, and the writer reports that instead of creating it.
  EXPECT_THROW(trackerdata::WriteTrackerData((dir_ / "no" / "dir.tztd").string(), Sample(0)),
               trackerdata::TrackerDataError);
}

}  // namespace
