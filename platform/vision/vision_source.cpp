#include "platform/vision/vision_source.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/vision/pack_vocabulary.hpp"

namespace vision {
namespace {

// Enough for an hour of a live camera; later frames are not timed.
constexpr std::size_t kMaxTimedFrames = 200000;

float MillisecondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void Record(std::vector<float>& samples, float ms) {
  if (samples.size() < kMaxTimedFrames) samples.push_back(ms);
}

// The camera picture as the AR layer shows it: RGB, large frames thinned to at most 1920
// pixels on their long side so that a photo of a big sensor costs no more than a screen.
std::shared_ptr<const ar::CameraImage> ToCameraImage(const Image& frame) {
  const int channels = ChannelCount(frame.format);
  const int step = std::max(1, (std::max(frame.width, frame.height) + 1919) / 1920);
  auto out = std::make_shared<ar::CameraImage>();
  out->width = frame.width / step;
  out->height = frame.height / step;
  out->rgb.resize(static_cast<std::size_t>(out->width) * static_cast<std::size_t>(out->height) * 3);
  const bool bgr = frame.format == PixelFormat::Bgr8;
  std::uint8_t* o = out->rgb.data();
  for (int y = 0; y < out->height; ++y) {
    const std::uint8_t* row = frame.pixels.data() + static_cast<std::size_t>(y * step) * frame.stride();
    for (int x = 0; x < out->width; ++x, o += 3) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x * step * channels);
      if (channels == 1) {
        o[0] = o[1] = o[2] = p[0];
      } else {
        o[0] = bgr ? p[2] : p[0];
        o[1] = p[1];
        o[2] = bgr ? p[0] : p[2];
      }
    }
  }
  return out;
}

}  // namespace

ar::Sighting ToSighting(const Recognition& recognition, float picture_width) {
  ar::Sighting s;
  s.name = recognition.name;
  // S * P * S with S = diag(1, -1, 1, 1): every element with exactly one index on the y axis
  // changes sign.
  for (int col = 0; col < 4; ++col) {
    for (int row = 0; row < 4; ++row) {
      float v = recognition.pose[static_cast<std::size_t>(col * 4 + row)];
      if ((row == 1) != (col == 1)) v = -v;
      s.pose.at(row, col) = v;
    }
  }
  for (int row = 0; row < 3; ++row) s.pose.at(row, 3) *= picture_width;
  return s;
}

VisionSource::VisionSource(std::unique_ptr<FrameSource> frames, VisionSourceOptions options)
    : frames_(std::move(frames)), options_(options), recognizer_(options.recognizer) {}

void VisionSource::set_pictures(std::vector<trackerdata::TrackerData> loaded) {
  std::string vocabulary = options_.vocabulary_file;
  if (vocabulary.empty()) {
    if (const auto* e = engine::Engine::current_or_null(); e && !e->packed_assets_folder().empty()) {
      const auto path = std::filesystem::path(e->packed_assets_folder()) / kPackVocabularyPath;
      std::error_code ec;
      if (std::filesystem::is_regular_file(path, ec)) vocabulary = path.string();
    }
  }
  recognizer_.load(std::move(loaded), vocabulary);
}

void VisionSource::reset() { recognizer_.reset(); }

ar::CameraFrame VisionSource::next_frame() {
  ar::CameraFrame out;
  if (finished_ || !frames_) return out;
  try {
    const auto t0 = std::chrono::steady_clock::now();
    std::optional<Image> frame = frames_->next();
    const float read_ms = MillisecondsSince(t0);
    if (!frame) {
      finished_ = true;
      return out;
    }
    Record(stats_.read_ms, read_ms);
    out.width = frame->width;
    out.height = frame->height;
    if (ar::CameraDevice::instance().pictures_wanted() && !frame->empty()) out.image = ToCameraImage(*frame);
    const auto t1 = std::chrono::steady_clock::now();
    std::vector<Recognition> found = recognizer_.process(frame->view());
    Record(stats_.recognise_ms, MillisecondsSince(t1));
    ++stats_.frames;
    errors_in_row_ = 0;
    for (const Recognition& r : found) {
      // A degenerate fit has no pose (its last element is 0); the name alone would put the
      // character nowhere, so the frame does without it.
      if (r.pose[15] == 0) continue;
      out.in_view.push_back(ToSighting(r, options_.picture_width));
    }
    if (!out.in_view.empty()) ++stats_.frames_with_sighting;
  } catch (const std::exception& e) {
    ++stats_.errors;
    // A camera that went away fails every frame: one line for a run of failures.
    if (errors_in_row_++ == 0) engine::log_error(std::string("Camera: ") + e.what());
    if (errors_in_row_ >= options_.give_up_after_errors) {
      engine::log_error("Camera: " + std::to_string(errors_in_row_) +
                        " frames in a row failed; the camera stops");
      finished_ = true;
    }
  }
  return out;
}

std::unique_ptr<VisionSource> OpenVisionSource(const std::string& path, VisionSourceOptions options) {
  std::error_code ec;
  std::unique_ptr<FrameSource> frames =
      std::filesystem::is_directory(path, ec) ? OpenFolderSource(path) : OpenVideoSource(path);
  return std::make_unique<VisionSource>(std::move(frames), options);
}

ar::CameraDevice::FolderSourceFactory MakeFolderSourceFactory(VisionSourceOptions options) {
  return [options](const std::string& folder, std::string& error) -> std::unique_ptr<ar::RecognitionSource> {
    try {
      return std::make_unique<VisionSource>(OpenFolderSource(folder), options);
    } catch (const std::exception& e) {
      error = e.what();
      return nullptr;
    }
  };
}

}  // namespace vision
