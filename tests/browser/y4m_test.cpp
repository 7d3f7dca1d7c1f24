// The fake camera's clips: the bytes Chromium reads (header, planes, studio-range BT.601), the
// clip read back, bad streams refused, and a medallion the recogniser still finds after the
// trip through 4:2:0.
#include "tools/vision/y4m.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "platform/vision/detector.hpp"
#include "platform/vision/tracker_builder.hpp"
#include "tools/vision/picture_generator.hpp"

namespace {

// A picture of one colour, with three bytes per pixel in the order red, green, blue.
vision::Image Flat(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  vision::Image im{w, h, vision::PixelFormat::Rgb8, {}};
  for (int i = 0; i < w * h; ++i) im.pixels.insert(im.pixels.end(), {r, g, b});
  return im;
}

// A source colour and the plane values it must become. For red, luma is 16 + 65.5, about 81; Cb is
// 128 - 37.8, about 90; and Cr is 128 + 112 = 240.
struct ColourCase {
  const char* name;
  std::uint8_t r, g, b;
  int y, cb, cr;  // BT.601 studio range, as every player decodes a 4:2:0 y4m
};

class Y4mColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(Y4mColour, PlanesHoldStudioRangeBt601) {
  const ColourCase& c = GetParam();
  std::ostringstream out;
  // A 4 x 2 frame is small enough to check byte by byte: 8 luma bytes, then a 2 x 1 plane for each
  // of Cb and Cr, 12 bytes in all after the header.
  tools::WriteY4m(out, {Flat(4, 2, c.r, c.g, c.b)}, 30);
  const std::string header = "YUV4MPEG2 W4 H2 F30:1 Ip A1:1 C420jpeg\nFRAME\n";
  const std::string s = out.str();
  ASSERT_EQ(s.size(), header.size() + 8 + 2 + 2);  // Y, then Cb, then Cr at half size each way
  EXPECT_EQ(s.substr(0, header.size()), header);
  const auto at = [&](std::size_t i) {
    // Goes through unsigned char because plain char may be signed, and a luma of 235 would then
    // read as -21.
    return static_cast<int>(static_cast<unsigned char>(s[header.size() + i]));
  };
  for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(at(i), c.y, 1) << "luma " << i;
  for (std::size_t i = 8; i < 10; ++i) EXPECT_NEAR(at(i), c.cb, 1) << "Cb " << i;
  for (std::size_t i = 10; i < 12; ++i) EXPECT_NEAR(at(i), c.cr, 1) << "Cr " << i;

  // The same bytes are read back to check the reverse conversion. The tolerance is wider here
  // because rounding happens on the way out and again on the way in.
  std::istringstream in(s);
  const tools::Y4mClip clip = tools::ReadY4m(in);
  ASSERT_EQ(clip.frames.size(), 1u);
  const auto& px = clip.frames[0].pixels;  // Bgr8
  EXPECT_NEAR(px[0], c.b, 2);
  EXPECT_NEAR(px[1], c.g, 2);
  EXPECT_NEAR(px[2], c.r, 2);
}

INSTANTIATE_TEST_SUITE_P(Colours, Y4mColour,
                         ::testing::Values(ColourCase{"Black", 0, 0, 0, 16, 128, 128},
                                           ColourCase{"White", 255, 255, 255, 235, 128, 128},
                                           ColourCase{"Red", 255, 0, 0, 81, 90, 240},
                                           ColourCase{"Green", 0, 255, 0, 145, 54, 34},
                                           ColourCase{"Blue", 0, 0, 255, 41, 240, 110}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Y4m, ChromaIsTheMeanOfEachTwoByTwoBlockAndLumaStaysSharp) {
  // Left half black, right half white, on a 4 x 2 frame: the edge falls between blocks.
  vision::Image im = Flat(4, 2, 0, 0, 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 2; x < 4; ++x)
      for (int k = 0; k < 3; ++k) im.pixels[static_cast<std::size_t>((y * 4 + x) * 3 + k)] = 255;
  // and one red pixel in the left block
  im.pixels[0] = 255;
  std::ostringstream out;
  tools::WriteY4m(out, {im}, 30);
  std::istringstream in(out.str());
  const auto clip = tools::ReadY4m(in);
  // Pixels come back as blue, green, red, so x * 3 + 2 is the red of pixel x in the top row. The
  // left block holds one red and three black pixels, so its mean Cr is (240 + 3 * 128) / 4 = 156.
  // The black pixel at x = 1 takes on some red from that, but its green stays near 0.
  const auto& px = clip.frames[0].pixels;
  EXPECT_GT(px[2 * 3 + 0], 240);  // the white half stays white
  EXPECT_LT(px[1 * 3 + 1], 20);   // a black pixel of the left block: a little red from its neighbour only
  EXPECT_GT(px[0 * 3 + 2], 40);   // the red pixel keeps some red
}

TEST(Y4m, SeveralFramesInOrder) {
  std::ostringstream out;
  // Three clearly different greys, so a swapped or repeated frame would show. The whole-number
  // rate of 25 is read back as the fraction 25/1.
  tools::WriteY4m(out, {Flat(2, 2, 10, 10, 10), Flat(2, 2, 200, 200, 200), Flat(2, 2, 90, 90, 90)}, 25);
  std::istringstream in(out.str());
  const auto clip = tools::ReadY4m(in);
  ASSERT_EQ(clip.frames.size(), 3u);
  EXPECT_EQ(clip.fps_numerator, 25);
  EXPECT_EQ(clip.fps_denominator, 1);
  EXPECT_NEAR(clip.frames[0].pixels[0], 10, 2);
  EXPECT_NEAR(clip.frames[1].pixels[0], 200, 2);
  EXPECT_NEAR(clip.frames[2].pixels[0], 90, 2);
}

// A damaged stream and the name its test runs under.
struct BadStream {
  const char* name;
  std::string bytes;
};

class Y4mBadStream : public ::testing::TestWithParam<BadStream> {};

TEST_P(Y4mBadStream, IsRefusedWithAnError) {
  std::istringstream in(GetParam().bytes);
  // The second argument limits the number of frames. Only the TooManyFrames stream, with its five,
  // goes past 4.
  EXPECT_THROW(tools::ReadY4m(in, 4), tools::Y4mError);
}

// A complete frame for a 2 x 2 clip: the marker line, then 4 luma bytes and one each of Cb and Cr.
// Streams that end with it have their fault in the header, not in the frame data.
const std::string kGoodFrame = "FRAME\n" + std::string(6, '\x80');

// ShortFrame carries 2 of the 6 bytes its header calls for. OddWidth cannot be halved for the
// chroma planes. NumberOverflow has a width too large for a 32-bit integer, which must be refused
// and not wrapped to some smaller size.
INSTANTIATE_TEST_SUITE_P(
    Streams, Y4mBadStream,
    ::testing::Values(BadStream{"Empty", ""}, BadStream{"NotY4m", "RIFF....WAVEfmt \n"},
                      BadStream{"NoNewline", "YUV4MPEG2 W2 H2 F30:1" + std::string(400, ' ')},
                      BadStream{"OddWidth", "YUV4MPEG2 W3 H2 F30:1\n" + kGoodFrame},
                      BadStream{"HugeSize", "YUV4MPEG2 W99999 H99999 F30:1\n"},
                      BadStream{"NumberOverflow", "YUV4MPEG2 W2222222222222222 H2 F30:1\n"},
                      BadStream{"NoFrameRate", "YUV4MPEG2 W2 H2\n" + kGoodFrame},
                      BadStream{"FourFourFour", "YUV4MPEG2 W2 H2 F30:1 C444\n" + kGoodFrame},
                      BadStream{"NoFrames", "YUV4MPEG2 W2 H2 F30:1\n"},
                      BadStream{"ShortFrame", "YUV4MPEG2 W2 H2 F30:1\nFRAME\n\x80\x80"},
                      BadStream{"NoFrameMarker", "YUV4MPEG2 W2 H2 F30:1\nFRAMX\n" + std::string(6, '\x80')},
                      BadStream{"TooManyFrames", "YUV4MPEG2 W2 H2 F30:1\n" + kGoodFrame + kGoodFrame +
                                                     kGoodFrame + kGoodFrame + kGoodFrame}),
    [](const auto& p) { return std::string(p.param.name); });

// In order: no frames at all, an odd width, frames of different sizes in one clip, and a frame
// rate of zero.
TEST(Y4m, WriterRefusesWhatHasNoFourTwoZeroForm) {
  std::ostringstream out;
  EXPECT_THROW(tools::WriteY4m(out, {}, 30), tools::Y4mError);
  EXPECT_THROW(tools::WriteY4m(out, {Flat(3, 2, 0, 0, 0)}, 30), tools::Y4mError);
  EXPECT_THROW(tools::WriteY4m(out, {Flat(2, 2, 0, 0, 0), Flat(4, 2, 0, 0, 0)}, 30), tools::Y4mError);
  EXPECT_THROW(tools::WriteY4m(out, {Flat(2, 2, 0, 0, 0)}, 0), tools::Y4mError);
}

// A medallion of the pack in a clip, through 4:2:0 and back, as the browser's camera gives it.
class MedallionClip : public ::testing::Test {
 protected:
  // The marker name also seeds the picture, so the clip and the tracker data built in the tests
  // show the same image.
  static constexpr const char* kMarker = "Uncommon_Arka_0_1";
  vision::Image picture = tools::GeneratePicture(tools::PictureSeed(kMarker));

  tools::Y4mClip RoundTrip(const tools::ClipOptions& o) {
    std::stringstream s;
    // The tools:: prefix is needed, because inside this fixture the bare name MedallionClip means
    // the fixture class itself.
    tools::WriteY4m(s, tools::MedallionClip(picture, o), 30);
    return tools::ReadY4m(s);
  }
};

TEST_F(MedallionClip, IsFoundWhereItWasPlacedAfterTheTrip) {
  tools::ClipOptions o;
  o.frames = 4;
  o.motion_pixels = 12;
  o.motion_degrees = 4;
  const auto clip = RoundTrip(o);
  ASSERT_EQ(clip.frames.size(), 4u);
  EXPECT_EQ(clip.width, 640);
  EXPECT_EQ(clip.height, 480);
  vision::Detector detector;
  // A second medallion is loaded that does not appear in the clip. Exactly one result then shows
  // that the detector tells the two apart.
  detector.load({vision::BuildTrackerData(kMarker, picture.view()),
                 vision::BuildTrackerData(
                     "Rare_Other_1_1", tools::GeneratePicture(tools::PictureSeed("Rare_Other_1_1")).view())});
  // Frame 1 is a quarter round: the centre has moved 12 pixels down from the frame's.
  const auto found = detector.detect(clip.frames[1].view());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, kMarker);
  // The mean of the four corners is the centre of the medallion. The frame's own centre is (320,
  // 240), and the motion of 12 pixels brings it to (320, 252).
  float cx = 0, cy = 0;
  for (const auto& c : found[0].corners) cx += c.x / 4, cy += c.y / 4;
  EXPECT_NEAR(cx, 320, 2);
  EXPECT_NEAR(cy, 252, 2);
  // No width_fraction is set above, so this relies on the default of 0.45, which is 288 pixels in
  // a 640 pixel frame. The tolerance also covers the slight turn.
  EXPECT_NEAR(found[0].corners[1].x - found[0].corners[0].x, 0.45 * 640, 8);
}

TEST_F(MedallionClip, StillClipRepeatsOneFrameAndAMovingOneLoops) {
  tools::ClipOptions still;
  still.frames = 3;
  const auto a = RoundTrip(still);
  EXPECT_EQ(a.frames[0].pixels, a.frames[2].pixels);
  tools::ClipOptions moving = still;
  moving.frames = 8;
  moving.motion_pixels = 6;
  const auto b = RoundTrip(moving);
  // Frames 0 and 4 of 8 are half a round apart.
  EXPECT_NE(b.frames[0].pixels, b.frames[4].pixels);
  // The motion is one whole round over the clip, whatever its length, so the loop has no jump:
  // frame k of 8 is frame 2k of 16.
  moving.frames = 16;
  const auto c = RoundTrip(moving);
  // The pixels are compared exactly, so a frame may depend only on its share of the round: 3/8 and
  // 6/16 must give the same picture to the last byte.
  for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(b.frames[k].pixels, c.frames[2 * k].pixels) << k;
}

struct BadClip {
  const char* name;
  tools::ClipOptions options;
};

class MedallionClipOptions : public ::testing::TestWithParam<BadClip> {};

TEST_P(MedallionClipOptions, OutOfRangeIsRefused) {
  const auto picture = tools::GeneratePicture(1, 64, 64);
  EXPECT_THROW(tools::MedallionClip(picture, GetParam().options), tools::Y4mError);
}

// Starts from the default options and lets f change them, so each case below has a single setting
// out of range. Lambdas that capture nothing convert to the plain function pointer.
tools::ClipOptions With(void (*f)(tools::ClipOptions&)) {
  tools::ClipOptions o;
  f(o);
  return o;
}

// NaN has a case of its own because each comparison with it is false, so a check that only asks
// whether the value is too small or too large would let it pass.
INSTANTIATE_TEST_SUITE_P(
    Options, MedallionClipOptions,
    ::testing::Values(BadClip{"OddHeight", With([](auto& o) { o.height = 479; })},
                      BadClip{"NoFrames", With([](auto& o) { o.frames = 0; })},
                      BadClip{"TinyMedallion", With([](auto& o) { o.width_fraction = 0.01f; })},
                      BadClip{"NanMedallion", With([](auto& o) { o.width_fraction = std::nanf(""); })},
                      BadClip{"WildMotion", With([](auto& o) { o.motion_pixels = 1000; })},
                      BadClip{"WildTurn", With([](auto& o) { o.motion_degrees = 90; })}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
