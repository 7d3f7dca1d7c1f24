/*
 * Checks how PNG and JPEG pictures are recognised, decoded, refused and written. The bytes come
 * from small data files, from a PNG writer built here out of checksum, chunk and stored-block
 * helpers, or from JPEGs whose headers are patched. They then go through ReadPictureHeader, which
 * gives size, format and orientation, and DecodePicture, which gives the pixels; a refusal is a
 * PictureError whose text is compared. Further tests encode pixels and read them back, turn photos
 * by their EXIF orientation, and read files from a temporary directory made for each test.
 */
#include "platform/render/picture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using render::DecodePicture;
using render::PictureError;

// Gives an empty vector when the file cannot be opened, so a missing data file shows up as a
// failed check in the test that uses it. Binary mode keeps line-end bytes as they are.
std::vector<std::uint8_t> read_file(const std::string& name) {
  std::ifstream in(std::string(TAZO_SOURCE_DIR) + "/tests/scan/model/data/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- a PNG writer of our own, so that pictures of any size cost only their bytes ----

std::uint32_t crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0) {
  // Inverted on entry and again on return, so the result of one call can be passed as `crc` to go
  // on with further bytes.
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch. The constant is the CRC-32 polynomial of PNG with its bits
    // reversed, to match the shift to the right.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// High byte first, as PNG stores its numbers: 8193 becomes 00 00 20 01.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// The length counts the data alone, while the checksum covers the type and the data; hence the
// joined body. `type` must have at least four characters.
void chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put32(out, crc32(body.data(), body.size()));
}

// A valid 8-bit grey PNG, its pixels stored in uncompressed deflate blocks.
std::vector<std::uint8_t> stored_png(std::uint32_t w, std::uint32_t h, std::uint8_t level) {
  // The uncompressed stream: each row is one filter byte and w grey bytes, h x (w + 1) in all.
  // With w = 0 only the filter bytes remain, and the header is what gets refused.
  std::vector<std::uint8_t> raw;
  for (std::uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);  // no filter
    raw.insert(raw.end(), w, level);
  }
  // The two-byte zlib header that has to come before the deflate blocks.
  std::vector<std::uint8_t> z{0x78, 0x01};
  // The `at == 0` part lets empty data through once, to write a single empty final block; the
  // break below then ends the loop, since `at` would not advance.
  for (std::size_t at = 0; at < raw.size() || at == 0;) {
    // A stored block keeps its length in 16 bits, so 65535 bytes is the most one can hold.
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    // The low bit marks the last block; the type bits above it stay 0, which means stored.
    z.push_back(at + n == raw.size() ? 1 : 0);
    // The length goes low byte first, then its complement in the same order. A 16384 x 1 picture
    // has 16385 = 0x4001 raw bytes, written 01 40 FE BF.
    z.push_back(static_cast<std::uint8_t>(n));
    z.push_back(static_cast<std::uint8_t>(n >> 8));
    z.push_back(static_cast<std::uint8_t>(~n));
    z.push_back(static_cast<std::uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
             raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    if (n == 0) break;
  }
  // Adler-32, which zlib puts at the end. It runs over the uncompressed bytes, not over the
  // blocks, and is stored high byte first, unlike the block lengths.
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, (b << 16) | a);
  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> ihdr;
  put32(ihdr, w);
  put32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});  // 8 bits, grey, deflate, no filter set, no interlace
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});
  return png;
}

// label.jpg (8 x 8) with its frame header claiming another size.
std::vector<std::uint8_t> jpeg_claiming(std::uint16_t w, std::uint16_t h) {
  auto b = read_file("label.jpg");
  // Starts after the two-byte start marker; the bound keeps b[i + 8], the last byte written,
  // inside the data.
  for (std::size_t i = 2; i + 9 < b.size(); ++i) {
    // Frame headers of baseline (C0) and progressive (C2) JPEGs. After the marker come two bytes
    // of length and one of precision, so the height is at i + 5 and the width after it at i + 7.
    if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
      b[i + 5] = static_cast<std::uint8_t>(h >> 8);
      b[i + 6] = static_cast<std::uint8_t>(h);
      b[i + 7] = static_cast<std::uint8_t>(w >> 8);
      b[i + 8] = static_cast<std::uint8_t>(w);
      return b;
    }
  }
  // Makes the test fail rather than pass on unpatched bytes, and still returns something to use.
  ADD_FAILURE() << "label.jpg has no frame header";
  return b;
}

// Works on its own copy. Half of crate.png still holds the signature and the size, which the
// header test further down relies on.
std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> b) {
  b.resize(b.size() / 2);
  return b;
}

// ---- refusals ----

struct BadPicture {
  // Also the test's name in the report, so it has to be letters, digits or underscores, and unique
  // in the list.
  std::string name;
  std::vector<std::uint8_t> bytes;
  // Only a part of the message has to match.
  std::string says;
  bool in_header = true;  // the header alone is refused
};

class PictureRefused : public ::testing::TestWithParam<BadPicture> {};

TEST_P(PictureRefused, SaysWhatIsWrong) {
  const auto& c = GetParam();
  if (c.in_header) {
    try {
      render::ReadPictureHeader(c.bytes);
      // Does not return, unlike FAIL, so the decoder below is tried as well.
      ADD_FAILURE() << "header accepted";
    } catch (const PictureError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  } else {
    // The damage lies behind the header here: reading the size must still work, and only decoding
    // may refuse.
    EXPECT_NO_THROW(render::ReadPictureHeader(c.bytes));
  }
  try {
    DecodePicture(c.bytes);
    FAIL() << "decoded";
  } catch (const PictureError& e) {
    EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
  }
}

// The size cases show that the limit is on each side, not on the area: 16384 x 1 has only 16384
// pixels and is refused. 8193 is the first width over the limit, and the test after this one reads
// 8192.
INSTANTIATE_TEST_SUITE_P(
    Bytes, PictureRefused,
    ::testing::ValuesIn(std::vector<BadPicture>{
        {"Empty", {}, "no picture data"},
        {"Text", {'h', 'e', 'l', 'l', 'o'}, "not a PNG or JPEG picture"},
        {"GifSignature", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, "not a PNG or JPEG picture"},
        {"PngSignatureOnly", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, "damaged PNG header"},
        {"PngOfNoWidth", stored_png(0, 4, 0), "damaged PNG header"},
        {"TruncatedPng", truncated(read_file("crate.png")), "damaged PNG picture", false},
        {"TruncatedJpegHeader", std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0, 16},
         "damaged JPEG header"},
        // Valid pictures, refused from their header: a few kilobytes must not make us decode
        // hundreds of megabytes.
        {"WidePng", stored_png(16384, 1, 7), "PNG picture of 16384 x 1 pixels is too large"},
        {"TallPng", stored_png(1, 16384, 7), "PNG picture of 1 x 16384 pixels is too large"},
        {"PngJustOver", stored_png(8193, 1, 7), "8193 x 1 pixels is too large: at most 8192"},
        {"HugeJpeg", jpeg_claiming(16384, 16384), "JPEG picture of 16384 x 16384 pixels is too large"},
    }),
    [](const auto& c) { return c.param.name; });

TEST(Picture, LargestSideIsRead) {
  // One channel keeps the grey bytes as they are, so the result must be 8192 x 2 bytes of 99.
  const auto p = DecodePicture(stored_png(8192, 2, 99), {.channels = 1});
  EXPECT_EQ(p.width, 8192);
  EXPECT_EQ(p.height, 2);
  EXPECT_EQ(p.pixels, std::vector<std::uint8_t>(8192 * 2, 99));
}

TEST(Picture, HeaderGivesSizeAndFormatWithoutDecoding) {
  // Half the file cannot be decoded, as the TruncatedPng case shows, so a size obtained here came
  // from the header alone.
  const auto png = render::ReadPictureHeader(truncated(read_file("crate.png")));
  EXPECT_EQ(png.format, render::PictureFormat::Png);
  EXPECT_EQ(png.width, 4);
  EXPECT_EQ(png.height, 2);
  const auto jpeg = render::ReadPictureHeader(read_file("label.jpg"));
  EXPECT_EQ(jpeg.format, render::PictureFormat::Jpeg);
  EXPECT_EQ(jpeg.width, 8);
  EXPECT_EQ(jpeg.height, 8);
  // 1 is the EXIF value for a picture that needs no turning.
  EXPECT_EQ(jpeg.orientation, 1);
}

// ---- writing and reading back ----

struct EncodeCase {
  std::string name;
  int channels;
  std::size_t padding;  // bytes after each row
};

class PngRoundTrip : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(PngRoundTrip, GivesThePixelsBack) {
  const int w = 5, h = 3, c = GetParam().channels;
  // Bytes from one row's start to the next: the RgbPadded case has 5 x 3 + 7 = 22.
  const std::size_t stride = static_cast<std::size_t>(w * c) + GetParam().padding;
  // The filler stays in the padding after each row. `packed` holds the same pixels without it, so
  // an encoder that ignored the stride would give other bytes back.
  std::vector<std::uint8_t> pixels(stride * h, 0xEE);
  std::vector<std::uint8_t> packed;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w * c; ++x) {
      // Neighbouring bytes differ by 17 and rows by 61, so swapped channels, columns or rows would
      // show. The cast wraps at 256: x = 19, y = 2 gives 445, stored as 189.
      const auto v = static_cast<std::uint8_t>(17 * x + 61 * y);
      pixels[stride * static_cast<std::size_t>(y) + static_cast<std::size_t>(x)] = v;
      packed.push_back(v);
    }
  }
  const auto png = render::EncodePng(pixels.data(), w, h, c, stride);
  const auto back = DecodePicture(png, {.channels = c});
  EXPECT_EQ(back.width, w);
  EXPECT_EQ(back.height, h);
  EXPECT_EQ(back.pixels, packed);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PngRoundTrip,
    ::testing::ValuesIn(std::vector<EncodeCase>{
        {"Grey", 1, 0}, {"Rgb", 3, 0}, {"Rgba", 4, 0}, {"RgbPadded", 3, 7}, {"GreyPadded", 1, 3}}),
    [](const auto& c) { return c.param.name; });

TEST(Picture, EncodeRefusesWhatCannotBeAPicture) {
  // 64 bytes cover 4 x 4 pixels even at four channels, so it is the arguments that are refused,
  // not a buffer too short for them.
  const std::vector<std::uint8_t> px(64, 0);
  EXPECT_THROW(render::EncodePng(px.data(), 0, 4, 3, 0), PictureError);
  // The stride of 8 fits 4 x 2 bytes, so the channel count is what is wrong here.
  EXPECT_THROW(render::EncodePng(px.data(), 4, 4, 2, 8), PictureError);
  EXPECT_THROW(render::EncodeJpeg(px.data(), 4, 4, 3, 11), PictureError);  // stride shorter than a row
  EXPECT_THROW(render::EncodePng(nullptr, 4, 4, 3, 12), PictureError);
}

// ---- EXIF orientation ----

// A 32 x 16 picture of four coloured quadrants: red, green on top; blue, white below.
struct Rgb {
  int r, g, b;
};
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

std::vector<std::uint8_t> quadrant_jpeg() {
  std::vector<std::uint8_t> px;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 32; ++x) {
      // The sides differ, so a swap of width and height is noticed, and four different colours
      // tell every turn and mirroring apart. The borders fall on multiples of 8, the side of a
      // JPEG block.
      const Rgb c = y < 8 ? (x < 16 ? kRed : kGreen) : (x < 16 ? kBlue : kWhite);
      px.insert(px.end(), {static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
                           static_cast<std::uint8_t>(c.b)});
    }
  }
  return render::EncodeJpeg(px.data(), 32, 16, 3, 32 * 3, 100);
}

// The JPEG with an APP1 EXIF block, in either byte order, carrying `orientation`.
std::vector<std::uint8_t> with_orientation(std::vector<std::uint8_t> jpeg, int orientation, bool motorola) {
  std::vector<std::uint8_t> tiff;
  // Writes in the byte order under test; u32 builds on it and also swaps the order of the two
  // halves.
  const auto u16 = [&](unsigned v) {
    if (motorola) tiff.insert(tiff.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    else tiff.insert(tiff.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
  };
  const auto u32 = [&](unsigned v) {
    if (motorola) {
      u16(v >> 16);
      u16(v & 0xFFFF);
    } else {
      u16(v & 0xFFFF);
      u16(v >> 16);
    }
  };
  tiff.insert(tiff.end(), motorola ? std::initializer_list<std::uint8_t>{'M', 'M'}
                                   : std::initializer_list<std::uint8_t>{'I', 'I'});
  // The TIFF header: the byte order mark, the fixed number 42 and the offset of the first
  // directory. That offset is 8, as the directory follows directly after these 2 + 2 + 4 bytes.
  u16(42);
  u32(8);
  u16(2);  // two entries: an unrelated tag first
  u16(0x010F), u16(2), u32(1), u32(0);
  // Tag 0x0112 is the orientation, type 3 a 16-bit number, count 1. A value this short sits at the
  // front of its four-byte field, so it is written as two u16; a single u32 would put it in the
  // wrong half in big-endian order.
  u16(0x0112), u16(3), u32(1), u16(static_cast<unsigned>(orientation)), u16(0);
  // No further directory follows.
  u32(0);
  std::vector<std::uint8_t> app1{0xFF, 0xE1};
  // The segment length counts its own two bytes, the six of the Exif mark and the block, but not
  // the marker: 2 + 6 + 38 = 46. It is stored high byte first in both byte orders, as that choice
  // applies only inside the block.
  const std::size_t length = 2 + 6 + tiff.size();
  app1.push_back(static_cast<std::uint8_t>(length >> 8));
  app1.push_back(static_cast<std::uint8_t>(length));
  app1.insert(app1.end(), {'E', 'x', 'i', 'f', 0, 0});
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  // Directly after the two-byte start marker, ahead of the other segments.
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

struct OrientationCase {
  int orientation;
  bool motorola;
  // Size and corner colours once the photo is upright; the stored picture is the same in each
  // case.
  int width, height;
  Rgb top_left, top_right, bottom_left, bottom_right;
};

class Orientation : public ::testing::TestWithParam<OrientationCase> {};

void expect_colour(const render::Picture& p, int x, int y, Rgb want, const char* where) {
  // Works only for pictures decoded to three channels. The wide tolerance of 40 allows for JPEG
  // loss and still tells 0 from 255.
  const auto* px = &p.pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) + x) * 3];
  EXPECT_NEAR(px[0], want.r, 40) << where;
  EXPECT_NEAR(px[1], want.g, 40) << where;
  EXPECT_NEAR(px[2], want.b, 40) << where;
}

TEST_P(Orientation, TurnsThePhotoAsAViewerShowsIt) {
  const auto& c = GetParam();
  const auto jpeg = with_orientation(quadrant_jpeg(), c.orientation, c.motorola);
  EXPECT_EQ(render::ReadPictureHeader(jpeg).orientation, c.orientation);
  const auto p = DecodePicture(jpeg, {.channels = 3, .upright = true});
  ASSERT_EQ(p.width, c.width);
  ASSERT_EQ(p.height, c.height);
  // A quarter of each side is the middle of a quadrant, as far as possible from the borders where
  // JPEG blurs colours. For 32 x 16 the first sample is (8, 4).
  const int qx = p.width / 4, qy = p.height / 4;
  expect_colour(p, qx, qy, c.top_left, "top left");
  expect_colour(p, 3 * qx, qy, c.top_right, "top right");
  expect_colour(p, qx, 3 * qy, c.bottom_left, "bottom left");
  expect_colour(p, 3 * qx, 3 * qy, c.bottom_right, "bottom right");

  // Textures take the pixels as stored.
  const auto stored = DecodePicture(jpeg, {.channels = 3});
  ASSERT_EQ(stored.width, 32);
  expect_colour(stored, 8, 4, kRed, "stored top left");
  expect_colour(stored, 24, 12, kWhite, "stored bottom right");
}

// Orientations 5 to 8 swap the sides. With 6, a quarter turn clockwise brings the stored bottom
// left, blue, to the top left, and red from there to the top right. The byte orders alternate, so
// both are read.
INSTANTIATE_TEST_SUITE_P(Exif, Orientation,
                         ::testing::ValuesIn(std::vector<OrientationCase>{
                             {1, false, 32, 16, kRed, kGreen, kBlue, kWhite},
                             {2, true, 32, 16, kGreen, kRed, kWhite, kBlue},   // mirrored
                             {3, false, 32, 16, kWhite, kBlue, kGreen, kRed},  // half a turn
                             {4, true, 32, 16, kBlue, kWhite, kRed, kGreen},   // upside down, mirrored
                             {5, false, 16, 32, kRed, kBlue, kGreen, kWhite},  // transposed
                             {6, true, 16, 32, kBlue, kRed, kWhite, kGreen},   // a quarter turn clockwise
                             {7, false, 16, 32, kWhite, kGreen, kBlue, kRed},  // transverse
                             {8, true, 16, 32, kGreen, kWhite, kRed, kBlue},   // a quarter turn back
                         }),
                         [](const auto& c) {
                           return "Orientation" + std::to_string(c.param.orientation) +
                                  (c.param.motorola ? "BigEndian" : "LittleEndian");
                         });

TEST(Picture, DamagedExifLeavesThePhotoAsStored) {
  auto jpeg = with_orientation(quadrant_jpeg(), 6, false);
  // The offset field starts after the start marker (2), the segment's marker and length (4), the
  // Exif mark (6) and the byte order and 42 (4). Little-endian puts the low bytes first, so the
  // offset becomes 65535 in a block of 38 bytes. Had orientation 6 been applied, the size would be
  // 16 x 32.
  jpeg[2 + 4 + 6 + 4] = 0xFF;  // the first directory's offset points past the block
  jpeg[2 + 4 + 6 + 5] = 0xFF;
  const auto p = DecodePicture(jpeg, {.channels = 3, .upright = true});
  EXPECT_EQ(p.width, 32);
  EXPECT_EQ(p.height, 16);
}

// ---- files ----

class PictureFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named after the running test, so tests of this fixture do not share a directory when they
    // run at the same time.
    dir_ = std::filesystem::temp_directory_path() /
           ("tazo-picture-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an earlier run may have left when it ended before TearDown.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(PictureFiles, ReadsAFileAndRefusesWhatIsNoPictureFile) {
  const auto png = read_file("crate.png");
  const auto path = dir_ / "crate.png";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is read below.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  EXPECT_EQ(render::ReadPictureFile(path.string()), png);

  struct Case {
    std::filesystem::path path;
    const char* says;
  };
  const auto big = dir_ / "big.png";
  std::ofstream(big, std::ios::binary).put('x');
  // One byte over is the smallest size that must be refused. The file is made first because
  // resize_file needs it to exist.
  std::filesystem::resize_file(big, render::kMaxPictureFileBytes + 1);  // sparse: costs no disk
  for (const Case& c : {Case{dir_ / "missing.png", "no such file"}, Case{dir_, "not a file"},
                        Case{big, "over the 64 MiB a picture file may have"}}) {
    try {
      render::ReadPictureFile(c.path.string());
      ADD_FAILURE() << c.path << " accepted";
    } catch (const PictureError& e) {
      // The message must give the path and then the reason, so that a user can tell which file was
      // refused.
      EXPECT_NE(std::string(e.what()).find(c.path.string() + ": " + c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
