#pragma once
// Plain pixel buffers, so that users of the recogniser need no image library of their own.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vision {

enum class PixelFormat { Gray8, Bgr8, Rgb8, Rgba8 };

int ChannelCount(PixelFormat format);

struct Point2 {
  float x = 0;
  float y = 0;
};

// A borrowed image: rows of `stride` bytes, top row first.
struct ImageView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  PixelFormat format = PixelFormat::Bgr8;
};

// An owned, tightly packed image.
struct Image {
  int width = 0;
  int height = 0;
  PixelFormat format = PixelFormat::Bgr8;
  std::vector<std::uint8_t> pixels;

  bool empty() const { return width <= 0 || height <= 0; }
  std::size_t stride() const { return static_cast<std::size_t>(width) * ChannelCount(format); }
  ImageView view() const { return {pixels.data(), width, height, stride(), format}; }
};

class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// PNG or JPEG (anything the platform's codecs read), as BGR. Throws ImageError.
Image ReadImage(const std::string& path);
Image DecodeImage(const std::vector<std::uint8_t>& bytes);
// The format follows the extension (.png, .jpg). Replaces the file atomically.
void WriteImage(const std::string& path, const ImageView& image);

}  // namespace vision
