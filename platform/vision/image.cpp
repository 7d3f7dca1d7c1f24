/*
 * Moves pictures between files, `Image` buffers and OpenCV matrices. Reading decodes to RGB and
 * swaps in place to BGR; writing converts a view to RGB or leaves it grey, encodes it in memory
 * and only then replaces the file. `Wrap` borrows the view's pixels, while `ToGray`, `ToBgr` and
 * `FromMat` return pixels of their own. Codec errors leave as `ImageError`.
 */
#include "platform/vision/image.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <opencv2/imgproc.hpp>

#include "platform/engine/settings.hpp"
#include "platform/render/picture.hpp"

#include "platform/vision/detail/cv_image.hpp"

namespace vision {

int ChannelCount(PixelFormat format) {
  switch (format) {
    case PixelFormat::Gray8: return 1;
    case PixelFormat::Bgr8:
    case PixelFormat::Rgb8: return 3;
    case PixelFormat::Rgba8: return 4;
  }
  // Reached only by a value outside the enum.
  return 1;
}

namespace {

// The shared decoder gives RGB; the recogniser works on BGR, as OpenCV's own code expects.
Image FromPicture(render::Picture&& p) {
  Image out;
  out.width = p.width;
  out.height = p.height;
  out.format = PixelFormat::Bgr8;
  out.pixels = std::move(p.pixels);
  // Written as `i + 2 < size` because `size - 2` would wrap round for an empty buffer. With six
  // bytes, 0 changes places with 2 and 3 with 5.
  for (std::size_t i = 0; i + 2 < out.pixels.size(); i += 3) std::swap(out.pixels[i], out.pixels[i + 2]);
  return out;
}

// Photos are taken as a viewer shows them: turned as their EXIF orientation says.
constexpr render::DecodeOptions kPhoto{.channels = 3, .upright = true};

}  // namespace

Image ReadImage(const std::string& path) {
  try {
    return FromPicture(render::DecodePicture(render::ReadPictureFile(path), kPhoto));
  } catch (const render::PictureError& e) {
    // For a.png, both "truncated" and "a.png: truncated" come out as "image a.png: truncated".
    const std::string what = e.what();
    // File errors name the file already.
    throw ImageError("image " + (what.starts_with(path + ": ") ? what : path + ": " + what));
  }
}

Image DecodeImage(const std::vector<std::uint8_t>& bytes) {
  try {
    return FromPicture(render::DecodePicture(bytes, kPhoto));
  } catch (const render::PictureError& e) {
    throw ImageError(std::string("image: ") + e.what());
  }
}

void WriteImage(const std::string& path, const ImageView& image) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool jpeg = ext == ".jpg" || ext == ".jpeg";
  // A name without an extension is written as PNG; one such as .bmp is refused before anything is
  // encoded.
  if (!jpeg && ext != ".png" && !ext.empty())
    throw ImageError("image " + path + ": only .png and .jpg are written");
  // RGB for the encoder; grey stays grey.
  cv::Mat rgb;
  // Alpha is not written: `ToBgr` drops it, so four-channel views are encoded with three.
  const int channels = image.format == PixelFormat::Gray8 ? 1 : 3;
  if (channels == 1) {
    rgb = detail::Wrap(image);
  } else {
    cv::cvtColor(detail::ToBgr(image), rgb, cv::COLOR_BGR2RGB);
  }
  std::vector<std::uint8_t> bytes;
  try {
    // The matrix's own step is passed, since a wrapped grey view may have padded rows.
    bytes = jpeg ? render::EncodeJpeg(rgb.data, rgb.cols, rgb.rows, channels, rgb.step[0])
                 : render::EncodePng(rgb.data, rgb.cols, rgb.rows, channels, rgb.step[0]);
  } catch (const render::PictureError& e) {
    throw ImageError("image " + path + ": " + e.what());
  }
  try {
    engine::write_file_atomic(path, std::string(bytes.begin(), bytes.end()));
  } catch (const std::exception& e) {
    throw ImageError("image " + path + ": " + e.what());
  }
}

namespace detail {

cv::Mat Wrap(const ImageView& v) {
  if (!v.data || v.width <= 0 || v.height <= 0) throw ImageError("image: empty view");
  const int type = CV_8UC(ChannelCount(v.format));
  // Nothing is copied: the view's memory must outlive the matrix, and because the const is cast
  // away nothing may write through it. A stride of 0 is OpenCV's `AUTO_STEP`, which means packed
  // rows.
  return cv::Mat(v.height, v.width, type, const_cast<std::uint8_t*>(v.data), v.stride);
}

cv::Mat ToGray(const ImageView& v) {
  cv::Mat src = Wrap(v);
  cv::Mat gray;
  switch (v.format) {
    // Cloned because `src` only borrows; the result then outlasts the view, as in the converted
    // cases.
    case PixelFormat::Gray8: gray = src.clone(); break;
    case PixelFormat::Bgr8: cv::cvtColor(src, gray, cv::COLOR_BGR2GRAY); break;
    case PixelFormat::Rgb8: cv::cvtColor(src, gray, cv::COLOR_RGB2GRAY); break;
    case PixelFormat::Rgba8: cv::cvtColor(src, gray, cv::COLOR_RGBA2GRAY); break;
  }
  return gray;
}

cv::Mat ToBgr(const ImageView& v) {
  cv::Mat src = Wrap(v);
  cv::Mat bgr;
  switch (v.format) {
    case PixelFormat::Gray8: cv::cvtColor(src, bgr, cv::COLOR_GRAY2BGR); break;
    case PixelFormat::Bgr8: bgr = src.clone(); break;
    case PixelFormat::Rgb8: cv::cvtColor(src, bgr, cv::COLOR_RGB2BGR); break;
    case PixelFormat::Rgba8: cv::cvtColor(src, bgr, cv::COLOR_RGBA2BGR); break;
  }
  return bgr;
}

Image FromMat(const cv::Mat& mat) {
  cv::Mat m = mat;
  // Values are rounded and clamped to 0..255, not scaled: 300.0 gives 255 and 0.2 gives 0. The
  // result goes to new memory, so the caller's matrix stays as it was.
  if (m.depth() != CV_8U) m.convertTo(m, CV_8U);
  if (m.channels() == 4) cv::cvtColor(m, m, cv::COLOR_BGRA2BGR);
  Image out;
  out.width = m.cols;
  out.height = m.rows;
  out.format = m.channels() == 1 ? PixelFormat::Gray8 : PixelFormat::Bgr8;
  out.pixels.resize(out.stride() * static_cast<std::size_t>(out.height));
  // A header over `out.pixels`. Its size and type already match, so `copyTo` writes there instead
  // of allocating, and any row padding of the source is left behind.
  cv::Mat dst(m.rows, m.cols, m.type(), out.pixels.data(), out.stride());
  m.copyTo(dst);
  return out;
}

}  // namespace detail
}  // namespace vision
