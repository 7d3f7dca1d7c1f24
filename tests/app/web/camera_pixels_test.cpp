// The camera's YUV frames as BGR: colours under each matrix and range, where each pixel's
// chroma comes from in both plane layouts, and layouts from the page that do not fit.
#include "app/web/camera_pixels.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using tazo::web::FitsIn;
using tazo::web::RgbaToBgr;
using tazo::web::YuvFrame;
using tazo::web::YuvLayout;
using tazo::web::YuvMatrix;
using tazo::web::YuvToBgr;

using Rgb = std::array<int, 3>;
using Yuv = std::array<int, 3>;

// A colour's Y'CbCr under one matrix and range (the standards' forward transforms, rounded),
// and the colour it stands for.
struct ColourCase {
  std::string name;
  YuvMatrix matrix;
  bool full_range;
  Yuv yuv;
  Rgb rgb;
};
void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

// One 2x2 frame of a single colour, in `layout`.
std::vector<std::uint8_t> Solid(YuvLayout layout, Yuv c, YuvFrame& f) {
  f.layout = layout;
  f.width = f.height = 2;
  f.y_offset = 0, f.y_stride = 2;
  f.u_offset = 4, f.u_stride = layout == YuvLayout::Nv12 ? 2 : 1;
  f.v_offset = 5, f.v_stride = 1;
  const auto b = [](int v) { return static_cast<std::uint8_t>(v); };
  // The same bytes either way: I420's one-byte U and V rows, or NV12's one UV pair.
  return {b(c[0]), b(c[0]), b(c[0]), b(c[0]), b(c[1]), b(c[2])};
}

class Colours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(Colours, DecodeToTheirRgbInBothLayouts) {
  const ColourCase& c = GetParam();
  for (YuvLayout layout : {YuvLayout::I420, YuvLayout::Nv12}) {
    YuvFrame f;
    f.matrix = c.matrix;
    f.full_range = c.full_range;
    const auto data = Solid(layout, c.yuv, f);
    std::vector<std::uint8_t> bgr(12, 7);
    ASSERT_TRUE(YuvToBgr(data.data(), data.size(), f, bgr.data()));
    for (int p = 0; p < 4; ++p) {
      for (int ch = 0; ch < 3; ++ch) {
        // Rounding on the way in and out: within 3 steps.
        EXPECT_NEAR(bgr[static_cast<std::size_t>(p * 3 + ch)], c.rgb[static_cast<std::size_t>(2 - ch)], 3)
            << (layout == YuvLayout::Nv12 ? "NV12" : "I420") << " pixel " << p << " channel " << ch;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    MatricesAndRanges, Colours,
    ::testing::ValuesIn(std::vector<ColourCase>{
        {"Bt601StudioBlack", YuvMatrix::Bt601, false, {16, 128, 128}, {0, 0, 0}},
        {"Bt601StudioWhite", YuvMatrix::Bt601, false, {235, 128, 128}, {255, 255, 255}},
        {"Bt601StudioRed", YuvMatrix::Bt601, false, {81, 90, 240}, {255, 0, 0}},
        {"Bt601StudioGreen", YuvMatrix::Bt601, false, {145, 54, 34}, {0, 255, 0}},
        {"Bt601StudioBlue", YuvMatrix::Bt601, false, {41, 240, 110}, {0, 0, 255}},
        {"Bt601StudioOrange", YuvMatrix::Bt601, false, {138, 68, 183}, {230, 120, 20}},
        // Below black and above white in studio range: clamped, not wrapped.
        {"Bt601StudioBelowBlack", YuvMatrix::Bt601, false, {0, 128, 128}, {0, 0, 0}},
        {"Bt601StudioAboveWhite", YuvMatrix::Bt601, false, {255, 128, 128}, {255, 255, 255}},
        {"Bt601FullBlack", YuvMatrix::Bt601, true, {0, 128, 128}, {0, 0, 0}},
        {"Bt601FullWhite", YuvMatrix::Bt601, true, {255, 128, 128}, {255, 255, 255}},
        {"Bt601FullRed", YuvMatrix::Bt601, true, {76, 85, 255}, {255, 0, 0}},
        {"Bt601FullGreen", YuvMatrix::Bt601, true, {150, 44, 21}, {0, 255, 0}},
        {"Bt601FullOrange", YuvMatrix::Bt601, true, {141, 59, 191}, {230, 120, 20}},
        {"Bt709StudioRed", YuvMatrix::Bt709, false, {63, 102, 240}, {255, 0, 0}},
        {"Bt709StudioGreen", YuvMatrix::Bt709, false, {173, 42, 26}, {0, 255, 0}},
        {"Bt709StudioBlue", YuvMatrix::Bt709, false, {32, 240, 118}, {0, 0, 255}},
        {"Bt709StudioOrange", YuvMatrix::Bt709, false, {133, 73, 180}, {230, 120, 20}},
        {"Bt709FullRed", YuvMatrix::Bt709, true, {54, 99, 255}, {255, 0, 0}},
        {"Bt709FullGreen", YuvMatrix::Bt709, true, {182, 30, 12}, {0, 255, 0}},
        {"Bt709FullOrange", YuvMatrix::Bt709, true, {136, 65, 188}, {230, 120, 20}},
    }),
    [](const auto& info) { return info.param.name; });

// Each pixel takes the chroma of its own 2x2 block: a frame whose blocks differ, in either
// layout, with rows padded past their width, and of odd size (the last block is partial).
struct PlacementCase {
  std::string name;
  YuvLayout layout;
  int width, height;
  std::size_t padding;  // bytes after each row of each plane
};
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, EachPixelTakesItsBlocksChroma) {
  const PlacementCase& c = GetParam();
  const int cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
  YuvFrame f;
  f.layout = c.layout;
  f.width = c.width;
  f.height = c.height;
  f.y_stride = static_cast<std::size_t>(c.width) + c.padding;
  const bool nv12 = c.layout == YuvLayout::Nv12;
  f.u_stride = static_cast<std::size_t>(nv12 ? 2 * cw : cw) + c.padding;
  f.v_stride = static_cast<std::size_t>(cw) + c.padding;
  f.u_offset = f.y_stride * static_cast<std::size_t>(c.height);
  f.v_offset = f.u_offset + f.u_stride * static_cast<std::size_t>(ch);
  std::vector<std::uint8_t> data(f.v_offset + (nv12 ? 0 : f.v_stride * static_cast<std::size_t>(ch)), 0xEE);
  // Luma mid-grey; each block's Cb and Cr its own (distinct from every other block's).
  const auto cb = [&](int bx, int by) { return 60 + 20 * bx + 50 * by; };
  const auto cr = [&](int bx, int by) { return 200 - 25 * bx - 45 * by; };
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      data[static_cast<std::size_t>(y) * f.y_stride + static_cast<std::size_t>(x)] = 126;
  for (int by = 0; by < ch; ++by) {
    for (int bx = 0; bx < cw; ++bx) {
      const std::size_t bxs = static_cast<std::size_t>(bx), bys = static_cast<std::size_t>(by);
      if (nv12) {
        data[f.u_offset + bys * f.u_stride + 2 * bxs] = static_cast<std::uint8_t>(cb(bx, by));
        data[f.u_offset + bys * f.u_stride + 2 * bxs + 1] = static_cast<std::uint8_t>(cr(bx, by));
      } else {
        data[f.u_offset + bys * f.u_stride + bxs] = static_cast<std::uint8_t>(cb(bx, by));
        data[f.v_offset + bys * f.v_stride + bxs] = static_cast<std::uint8_t>(cr(bx, by));
      }
    }
  }
  std::vector<std::uint8_t> bgr(static_cast<std::size_t>(c.width * c.height * 3));
  ASSERT_TRUE(YuvToBgr(data.data(), data.size(), f, bgr.data()));
  // The same block's colour decoded from a 2x2 frame of its own.
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      YuvFrame one;
      const auto solid = Solid(YuvLayout::I420, {126, cb(x / 2, y / 2), cr(x / 2, y / 2)}, one);
      std::array<std::uint8_t, 12> want{};
      ASSERT_TRUE(YuvToBgr(solid.data(), solid.size(), one, want.data()));
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(bgr[static_cast<std::size_t>((y * c.width + x) * 3 + k)], want[static_cast<std::size_t>(k)])
            << "pixel " << x << "," << y << " channel " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Placement,
                         ::testing::ValuesIn(std::vector<PlacementCase>{
                             {"I420", YuvLayout::I420, 6, 4, 0},
                             {"Nv12", YuvLayout::Nv12, 6, 4, 0},
                             {"I420PaddedRows", YuvLayout::I420, 6, 4, 5},
                             {"Nv12PaddedRows", YuvLayout::Nv12, 6, 4, 3},
                             {"I420OddSize", YuvLayout::I420, 5, 3, 0},
                             {"Nv12OddSize", YuvLayout::Nv12, 5, 3, 1},
                         }),
                         [](const auto& info) { return info.param.name; });

// Layouts that reach past the copied bytes are refused before a byte is read or written.
struct FitCase {
  std::string name;
  YuvFrame frame;
  std::size_t bytes;
  bool fits;
};
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

// A packed 4x4 I420 frame: 16 + 4 + 4 bytes.
YuvFrame I420Of4x4() {
  YuvFrame f;
  f.width = f.height = 4;
  f.y_stride = 4, f.u_offset = 16, f.u_stride = 2, f.v_offset = 20, f.v_stride = 2;
  return f;
}
YuvFrame With(YuvFrame f, void (*change)(YuvFrame&)) {
  change(f);
  return f;
}

class Fits : public ::testing::TestWithParam<FitCase> {};

TEST_P(Fits, OnlyLayoutsInsideTheBuffer) {
  const FitCase& c = GetParam();
  EXPECT_EQ(FitsIn(c.frame, c.bytes), c.fits);
  std::vector<std::uint8_t> data(c.bytes + 64, 128);  // readable either way: the check decides
  const std::size_t out_bytes = c.frame.width > 0 && c.frame.height > 0
                                    ? static_cast<std::size_t>(c.frame.width * c.frame.height * 3)
                                    : 3;
  std::vector<std::uint8_t> bgr(out_bytes, 7);
  EXPECT_EQ(YuvToBgr(data.data(), c.bytes, c.frame, bgr.data()), c.fits);
  if (!c.fits) {
    for (std::uint8_t b : bgr) ASSERT_EQ(b, 7) << "written although refused";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Fits,
    ::testing::ValuesIn(std::vector<FitCase>{
        {"Exact", I420Of4x4(), 24, true},
        {"OneByteShort", I420Of4x4(), 23, false},
        {"VPlanePastTheEnd", With(I420Of4x4(), [](YuvFrame& f) { f.v_offset = 23; }), 24, false},
        {"LumaStrideBelowWidth", With(I420Of4x4(), [](YuvFrame& f) { f.y_stride = 3; }), 24, false},
        {"ChromaStrideBelowWidth", With(I420Of4x4(), [](YuvFrame& f) { f.u_stride = 1; }), 24, false},
        {"OffsetBeyondTheBuffer", With(I420Of4x4(), [](YuvFrame& f) { f.u_offset = 1000; }), 24, false},
        {"HugeStride", With(I420Of4x4(), [](YuvFrame& f) { f.y_stride = static_cast<std::size_t>(-1) / 2; }),
         24, false},
        {"HugeOffset", With(I420Of4x4(), [](YuvFrame& f) { f.v_offset = static_cast<std::size_t>(-1) - 1; }),
         24, false},
        {"Nv12Exact",
         With(I420Of4x4(),
              [](YuvFrame& f) {
                f.layout = YuvLayout::Nv12;
                f.u_stride = 4;
              }),
         24, true},
        {"Nv12ChromaRowShort",
         With(I420Of4x4(),
              [](YuvFrame& f) {
                f.layout = YuvLayout::Nv12;
                f.u_stride = 3;
              }),
         24, false},
        {"NoWidth", With(I420Of4x4(), [](YuvFrame& f) { f.width = 0; }), 24, false},
        {"NegativeHeight", With(I420Of4x4(), [](YuvFrame& f) { f.height = -4; }), 24, false},
    }),
    [](const auto& info) { return info.param.name; });

TEST(RgbaToBgr, SwapsRedAndBlueAndDropsAlpha) {
  const std::vector<std::uint8_t> rgba{1, 2, 3, 4, 250, 251, 252, 253};
  std::vector<std::uint8_t> bgr(6);
  RgbaToBgr(rgba.data(), 2, bgr.data());
  EXPECT_EQ(bgr, (std::vector<std::uint8_t>{3, 2, 1, 252, 251, 250}));
}

}  // namespace
