#include "platform/vision/frame_source.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

#include "platform/vision/detail/cv_image.hpp"

namespace vision {
namespace {

namespace fs = std::filesystem;

bool IsFrameFile(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

class FolderSource : public FrameSource {
 public:
  explicit FolderSource(std::vector<std::string> files) : files_(std::move(files)) {}
  std::optional<Image> next() override {
    if (next_ >= files_.size()) return std::nullopt;
    return ReadImage(files_[next_++]);
  }

 private:
  std::vector<std::string> files_;
  std::size_t next_ = 0;
};

class CaptureSource : public FrameSource {
 public:
  CaptureSource(std::unique_ptr<cv::VideoCapture> capture, std::string what, bool live)
      : capture_(std::move(capture)), what_(std::move(what)), live_(live) {}
  std::optional<Image> next() override {
    cv::Mat m;
    bool ok = false;
    try {
      ok = capture_->read(m);
    } catch (const cv::Exception& e) {
      throw ImageError(what_ + ": " + e.what());
    }
    if (!ok || m.empty()) {
      if (live_) throw ImageError(what_ + ": no frame from the camera");
      return std::nullopt;  // end of the video
    }
    return detail::FromMat(m);
  }

 private:
  std::unique_ptr<cv::VideoCapture> capture_;
  std::string what_;
  bool live_;
};

}  // namespace

std::vector<std::string> ListFrameFiles(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw ImageError("frame folder " + folder + ": " + ec.message());
  std::vector<std::string> files;
  for (const auto& e : it) {
    if (e.is_regular_file(ec) && IsFrameFile(e.path())) files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::unique_ptr<FrameSource> OpenFolderSource(const std::string& folder) {
  auto files = ListFrameFiles(folder);
  if (files.empty()) throw ImageError("frame folder " + folder + ": no PNG or JPEG frames");
  return std::make_unique<FolderSource>(std::move(files));
}

std::unique_ptr<FrameSource> OpenVideoSource(const std::string& path) {
  if (!fs::is_regular_file(path)) throw ImageError("video " + path + ": no such file");
  auto cap = std::make_unique<cv::VideoCapture>();
  try {
    // GPHOTO2 takes a file name for a camera's and probes every USB device for it, and
    // libgphoto2 leaks the device lists it makes; a file is for the other back ends.
    for (const auto api : cv::videoio_registry::getStreamBackends()) {
      if (api != cv::CAP_GPHOTO2 && cap->open(path, api)) break;
    }
  } catch (const cv::Exception& e) {
    throw ImageError("video " + path + ": " + e.what());
  }
  if (!cap->isOpened()) throw ImageError("video " + path + ": cannot open");
  return std::make_unique<CaptureSource>(std::move(cap), "video " + path, false);
}

std::unique_ptr<FrameSource> OpenCameraSource(int index, int width, int height) {
  if (index < 0) throw ImageError("camera " + std::to_string(index) + ": no such camera");
  auto cap = std::make_unique<cv::VideoCapture>();
  // Each capture back end warns on its own when there is no such camera; the error below
  // says it once.
  const auto level = cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
  try {
    cap->open(index);
  } catch (const cv::Exception& e) {
    cv::utils::logging::setLogLevel(level);
    throw ImageError("camera " + std::to_string(index) + ": " + e.what());
  }
  cv::utils::logging::setLogLevel(level);
  if (!cap->isOpened()) throw ImageError("camera " + std::to_string(index) + ": cannot open");
  cap->set(cv::CAP_PROP_FRAME_WIDTH, width);
  cap->set(cv::CAP_PROP_FRAME_HEIGHT, height);
  return std::make_unique<CaptureSource>(std::move(cap), "camera " + std::to_string(index), true);
}

}  // namespace vision
