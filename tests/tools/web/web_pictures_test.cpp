// The page's pictures: shrunk by area to what the page shows, JPEG unless transparency must
// be kept, and readable by the app's own decoder.
#include "tools/web/web_pictures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tazo::tools {
namespace {

render::Picture Filled(int w, int h, int channels, auto colour) {
  render::Picture p{w, h, channels, {}};
  p.pixels.resize(static_cast<std::size_t>(w) * h * channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < channels; ++k)
        p.pixels[(static_cast<std::size_t>(y) * w + x) * channels + k] =
            static_cast<std::uint8_t>(colour(x, y, k));
  return p;
}

const std::uint8_t* At(const render::Picture& p, int x, int y) {
  return p.pixels.data() + (static_cast<std::size_t>(y) * p.width + x) * p.channels;
}

TEST(ShrinkToFit, AveragesTheAreaEachPixelCovers) {
  // Columns alternate 0 and 200: halving gives 100 everywhere; a third gives the weighted mix
  // of one and a half columns of each on either side.
  const auto stripes = Filled(6, 4, 3, [](int x, int, int) { return x % 2 ? 200 : 0; });
  const render::Picture half = ShrinkToFit(stripes, 3);
  ASSERT_EQ(half.width, 3);
  ASSERT_EQ(half.height, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(At(half, x, y)[0], 100) << x << "," << y;

  // 6 -> 4: 1.5 source columns each, [0, 1.5) [1.5, 3) [3, 4.5) [4.5, 6).
  const render::Picture third = ShrinkToFit(stripes, 4);
  ASSERT_EQ(third.width, 4);
  EXPECT_EQ(third.height, 3);
  const int expected[] = {67, 67, 133, 133};  // 200 over a third or two thirds of the area
  for (int x = 0; x < 4; ++x) EXPECT_EQ(At(third, x, 1)[0], expected[x]) << x;
}

TEST(ShrinkToFit, KeepsThePictureThatFitsAndTheAspect) {
  const auto wide = Filled(40, 10, 3, [](int, int, int k) { return k * 50; });
  EXPECT_EQ(ShrinkToFit(wide, 40).pixels, wide.pixels);
  const render::Picture small = ShrinkToFit(wide, 8);
  EXPECT_EQ(small.width, 8);
  EXPECT_EQ(small.height, 2);
}

TEST(ShrinkToFit, TransparentPixelsLendNoColour) {
  // Red where opaque, green where fully transparent: the mix is red, half opaque.
  const auto edge = Filled(2, 2, 4, [](int x, int, int k) {
    if (k == 3) return x == 0 ? 255 : 0;
    return x == 0 ? (k == 0 ? 255 : 0) : (k == 1 ? 255 : 0);
  });
  const render::Picture one = ShrinkToFit(edge, 1);
  ASSERT_EQ(one.width, 1);
  EXPECT_EQ(At(one, 0, 0)[0], 255);
  EXPECT_EQ(At(one, 0, 0)[1], 0);
  EXPECT_NEAR(At(one, 0, 0)[3], 128, 1);
}

struct FormCase {
  const char* name;
  int channels;  // of the source PNG
  int alpha;     // of every pixel, when it has alpha
  int side;
  const char* extension;
  int width;  // of the result
};
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class WebPictureForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(WebPictureForm, IsReadByTheAppsDecoderAtItsSize) {
  const FormCase& c = GetParam();
  // A smooth ramp, where JPEG at quality 90 is close.
  const auto source =
      Filled(64, 64, c.channels, [&](int x, int y, int k) { return k == 3 ? c.alpha : x * 2 + y + k * 20; });
  const auto png = render::EncodePng(source.pixels.data(), 64, 64, c.channels, 64 * c.channels);
  const WebPicture out = MakeWebPicture(png, c.side, 90);
  EXPECT_EQ(out.extension, c.extension);
  const render::Picture back = render::DecodePicture(out.bytes, {4, false});
  EXPECT_EQ(back.width, c.width);
  EXPECT_EQ(back.height, c.width);
  if (c.width == 64) {
    // Close to the source, colour by colour (JPEG is lossy, but not that lossy at 90).
    int worst = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        for (int k = 0; k < 3; ++k)
          worst = std::max(worst, std::abs(At(back, x, y)[k] - At(source, x, y)[k]));
    EXPECT_LT(worst, 8);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, WebPictureForm,
                         ::testing::Values(FormCase{"ColourBecomesJpeg", 3, 255, 760, ".jpg", 64},
                                           FormCase{"OpaqueAlphaBecomesJpeg", 4, 255, 760, ".jpg", 64},
                                           FormCase{"TransparencyStaysPng", 4, 100, 760, ".png", 64},
                                           FormCase{"LargerThanShownIsShrunk", 3, 255, 32, ".jpg", 32},
                                           FormCase{"TransparentAndLargerIsShrunkPng", 4, 100, 16, ".png",
                                                    16}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(MakeWebPicture, BytesThatAreNoPictureAreAnError) {
  const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  EXPECT_THROW(MakeWebPicture(junk, 760, 90), render::PictureError);
  auto png = render::EncodePng(std::vector<std::uint8_t>(16 * 16 * 3, 9).data(), 16, 16, 3, 48);
  png.resize(png.size() / 2);  // cut short
  EXPECT_THROW(MakeWebPicture(png, 760, 90), render::PictureError);
}

}  // namespace
}  // namespace tazo::tools
