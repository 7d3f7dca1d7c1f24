#pragma once
// The one reader and writer of PNG and JPEG pictures, for textures and for the recogniser's
// photos alike. The header is read first: a picture larger than the limit is refused before
// anything is decoded or allocated, so a small file cannot ask for gigabytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace render {

// Neither side of a picture may exceed this: an RGBA picture of the largest size is 256 MiB.
inline constexpr int kMaxPictureSide = 8192;
// Picture files larger than this are refused before they are read.
inline constexpr std::uintmax_t kMaxPictureFileBytes = std::uintmax_t{64} << 20;

// Says what is wrong with a picture, without the file's name (callers add it).
class PictureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class PictureFormat { Png, Jpeg };

struct PictureHeader {
  PictureFormat format = PictureFormat::Png;
  int width = 0;  // as stored, before any orientation is applied
  int height = 0;
  int channels = 0;     // 1 grey, 2 grey and alpha, 3 colour, 4 colour and alpha
  int orientation = 1;  // the EXIF orientation of a JPEG (1..8); 1 when it has none
};

// Pixels of 8 bits a channel, rows from the top, tightly packed.
struct Picture {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 grey, 3 RGB, 4 RGBA
  std::vector<std::uint8_t> pixels;
};

struct DecodeOptions {
  int channels = 4;      // 1, 3 or 4: what the picture is converted to
  bool upright = false;  // turn a JPEG as its EXIF orientation says, as a photo viewer shows it
};

// The header alone. Throws PictureError for bytes that are no PNG or JPEG, a damaged header,
// or a picture larger than kMaxPictureSide on either side.
PictureHeader ReadPictureHeader(std::span<const std::uint8_t> bytes);
// The whole picture, checked as ReadPictureHeader checks it first. Throws PictureError.
Picture DecodePicture(std::span<const std::uint8_t> bytes, const DecodeOptions& options = {});

// The bytes of a picture file of at most kMaxPictureFileBytes. Throws PictureError, naming the
// file.
std::vector<std::uint8_t> ReadPictureFile(const std::string& path);

// Tightly packed or `stride` bytes a row; channels 1, 3 (RGB) or 4 (RGBA). Throws PictureError.
std::vector<std::uint8_t> EncodePng(const std::uint8_t* pixels, int width, int height, int channels,
                                    std::size_t stride);
std::vector<std::uint8_t> EncodeJpeg(const std::uint8_t* pixels, int width, int height, int channels,
                                     std::size_t stride, int quality = 95);

}  // namespace render
