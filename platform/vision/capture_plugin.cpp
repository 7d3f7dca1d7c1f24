// The video and camera plug-in: OpenCV's capture behind the C interface of capture_plugin.hpp.
// No exception leaves it: every failure becomes a message.
#include "platform/vision/capture_plugin.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>
#include <string>

namespace {

struct Capture {
  cv::VideoCapture capture;
  cv::Mat frame;
  cv::Mat bgr;
};

void Say(char* error, size_t size, const std::string& text) {
  if (error && size > 0) std::snprintf(error, size, "%s", text.c_str());
}

void* OpenFile(const char* path, char* error, size_t error_size) {
  try {
    auto c = std::make_unique<Capture>();
    // GPHOTO2 takes a file name for a camera's and probes every USB device for it, and
    // libgphoto2 leaks the device lists it makes; a file is for the other back ends.
    for (const auto api : cv::videoio_registry::getStreamBackends()) {
      if (api != cv::CAP_GPHOTO2 && c->capture.open(path, api)) break;
    }
    if (!c->capture.isOpened()) {
      Say(error, error_size, "cannot open");
      return nullptr;
    }
    return c.release();
  } catch (const std::exception& e) {
    Say(error, error_size, e.what());
    return nullptr;
  }
}

void* OpenCamera(int index, int width, int height, char* error, size_t error_size) {
  // Each capture back end warns on its own when there is no such camera; the caller's error
  // says it once.
  const auto level = cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
  try {
    auto c = std::make_unique<Capture>();
    c->capture.open(index);
    cv::utils::logging::setLogLevel(level);
    if (!c->capture.isOpened()) {
      Say(error, error_size, "cannot open");
      return nullptr;
    }
    c->capture.set(cv::CAP_PROP_FRAME_WIDTH, width);
    c->capture.set(cv::CAP_PROP_FRAME_HEIGHT, height);
    return c.release();
  } catch (const std::exception& e) {
    cv::utils::logging::setLogLevel(level);
    Say(error, error_size, e.what());
    return nullptr;
  }
}

int Read(void* handle, TazoCaptureFrame* out, char* error, size_t error_size) {
  auto* c = static_cast<Capture*>(handle);
  try {
    if (!c->capture.read(c->frame) || c->frame.empty()) return 0;
    cv::Mat m = c->frame;
    if (m.depth() != CV_8U) m.convertTo(m, CV_8U);
    if (m.channels() == 1) {
      cv::cvtColor(m, c->bgr, cv::COLOR_GRAY2BGR);
    } else if (m.channels() == 4) {
      cv::cvtColor(m, c->bgr, cv::COLOR_BGRA2BGR);
    } else if (m.channels() == 3) {
      c->bgr = m;
    } else {
      Say(error, error_size, "frame of " + std::to_string(m.channels()) + " channels");
      return -1;
    }
    *out = {c->bgr.data, c->bgr.cols, c->bgr.rows, c->bgr.step[0]};
    return 1;
  } catch (const std::exception& e) {
    Say(error, error_size, e.what());
    return -1;
  }
}

void Close(void* handle) { delete static_cast<Capture*>(handle); }

constexpr TazoCaptureApi kApi{kTazoCaptureApiVersion, OpenFile, OpenCamera, Read, Close};

}  // namespace

extern "C" __attribute__((visibility("default"))) const TazoCaptureApi* tazo_capture_api(void) {
  return &kApi;
}
