#include "platform/vision/image.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/vision/detail/cv_image.hpp"

namespace vision {

int ChannelCount(PixelFormat format) {
  switch (format) {
    case PixelFormat::Gray8: return 1;
    case PixelFormat::Bgr8:
    case PixelFormat::Rgb8: return 3;
    case PixelFormat::Rgba8: return 4;
  }
  return 1;
}

Image ReadImage(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) throw ImageError("image " + path + ": no such file");
  cv::Mat m;
  try {
    m = cv::imread(path, cv::IMREAD_COLOR);
  } catch (const cv::Exception& e) {
    throw ImageError("image " + path + ": " + e.what());
  }
  if (m.empty()) throw ImageError("image " + path + ": cannot read or decode");
  return detail::FromMat(m);
}

Image DecodeImage(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) throw ImageError("image: no bytes");
  cv::Mat m;
  try {
    m = cv::imdecode(bytes, cv::IMREAD_COLOR);
  } catch (const cv::Exception& e) {
    throw ImageError(std::string("image: ") + e.what());
  }
  if (m.empty()) throw ImageError("image: cannot decode");
  return detail::FromMat(m);
}

void WriteImage(const std::string& path, const ImageView& image) {
  const std::string ext = std::filesystem::path(path).extension().string();
  cv::Mat bgr = detail::ToBgr(image);
  std::vector<std::uint8_t> bytes;
  try {
    if (!cv::imencode(ext.empty() ? ".png" : ext, bgr, bytes)) {
      throw ImageError("image " + path + ": cannot encode");
    }
  } catch (const cv::Exception& e) {
    throw ImageError("image " + path + ": " + e.what());
  }
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) throw ImageError("image " + path + ": cannot create " + tmp);
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    throw ImageError("image " + path + ": write failed");
  }
}

namespace detail {

cv::Mat Wrap(const ImageView& v) {
  if (!v.data || v.width <= 0 || v.height <= 0) throw ImageError("image: empty view");
  const int type = CV_8UC(ChannelCount(v.format));
  return cv::Mat(v.height, v.width, type, const_cast<std::uint8_t*>(v.data), v.stride);
}

cv::Mat ToGray(const ImageView& v) {
  cv::Mat src = Wrap(v);
  cv::Mat gray;
  switch (v.format) {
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
  if (m.depth() != CV_8U) m.convertTo(m, CV_8U);
  if (m.channels() == 4) cv::cvtColor(m, m, cv::COLOR_BGRA2BGR);
  Image out;
  out.width = m.cols;
  out.height = m.rows;
  out.format = m.channels() == 1 ? PixelFormat::Gray8 : PixelFormat::Bgr8;
  out.pixels.resize(out.stride() * static_cast<std::size_t>(out.height));
  cv::Mat dst(m.rows, m.cols, m.type(), out.pixels.data(), out.stride());
  m.copyTo(dst);
  return out;
}

}  // namespace detail
}  // namespace vision
