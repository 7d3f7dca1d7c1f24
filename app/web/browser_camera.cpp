#include "app/web/browser_camera.hpp"

#include "platform/ar/camera.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/permissions/permissions.hpp"
#include "platform/vision/image_recognition.hpp"
#include "platform/vision/vision_source.hpp"

#include <emscripten.h>

#include <cstdint>
#include <vector>

namespace tazo::web {
namespace {

CameraState g_state = CameraState::Asking;

// The largest picture taken from the browser: a camera that ignores the size asked for is
// read at most at this size.
constexpr int kMaxSide = 1920;

}  // namespace
}  // namespace tazo::web

// clang-format off
EM_JS(void, tazo_camera_request_js, (), {
  const answer = function(state, why) { _tazo_camera_answer(state); if (why) console.log("camera: " + why); };
  if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
    answer(3, "this page can have no camera (it needs https or localhost)");
    return;
  }
  navigator.mediaDevices.getUserMedia({
    audio: false,
    video: { width: { ideal: 640 }, height: { ideal: 480 }, facingMode: { ideal: "environment" } },
  }).then(function(stream) {
    const video = document.createElement("video");
    video.muted = true;
    video.playsInline = true;
    video.setAttribute("playsinline", "");
    video.srcObject = stream;
    const canvas = document.createElement("canvas");
    Module.tazoCamera = { video: video, canvas: canvas, context: null, stream: stream, time: -1 };
    stream.getVideoTracks().forEach(function(track) {
      track.addEventListener("ended", function() { answer(3, "the camera went away"); });
    });
    video.play().then(function() { answer(1, ""); }, function(e) { answer(1, ""); });
  }, function(e) {
    const refused = e && (e.name === "NotAllowedError" || e.name === "SecurityError");
    answer(refused ? 2 : 3, (e && e.name) || "no camera");
  });
});

// The size of the camera's current picture as read (its long side at most max_side) as
// w * 65536 + h; 0 when there is no picture yet, -1 when it is the one read last (the camera
// gives fewer pictures a second than the page draws frames).
EM_JS(int, tazo_camera_size_js, (int max_side), {
  const c = Module.tazoCamera;
  if (!c || c.video.readyState < 2 || !c.video.videoWidth) return 0;
  if (c.video.currentTime === c.time) return -1;
  const scale = Math.min(1, max_side / Math.max(c.video.videoWidth, c.video.videoHeight));
  const w = Math.max(1, Math.floor(c.video.videoWidth * scale));
  const h = Math.max(1, Math.floor(c.video.videoHeight * scale));
  return w * 65536 + h;
});

// Copies the camera's current picture, w x h RGBA, into `out`.
EM_JS(void, tazo_camera_grab_js, (std::uint8_t* out, int w, int h), {
  const c = Module.tazoCamera;
  if (c.canvas.width !== w || c.canvas.height !== h || !c.context) {
    c.canvas.width = w;
    c.canvas.height = h;
    c.context = c.canvas.getContext("2d", { willReadFrequently: true });
  }
  c.time = c.video.currentTime;
  c.context.drawImage(c.video, 0, 0, w, h);
  HEAPU8.set(c.context.getImageData(0, 0, w, h).data, out);
});
// clang-format on

extern "C" EMSCRIPTEN_KEEPALIVE void tazo_camera_answer(int state) {
  using tazo::web::CameraState;
  const auto s = state == 1 ? CameraState::On : state == 2 ? CameraState::Refused : CameraState::Missing;
  if (s == tazo::web::g_state) return;
  tazo::web::g_state = s;
  engine::log_info(std::string("Browser camera: ") + (s == CameraState::On        ? "on"
                                                      : s == CameraState::Refused ? "refused"
                                                                                  : "not available"));
  tazo::web::ApplyBrowserCameraState();
}

namespace tazo::web {
namespace {

class BrowserFrames : public vision::FrameSource {
 public:
  std::optional<vision::Image> next() override {
    if (g_state == CameraState::Refused || g_state == CameraState::Missing) return std::nullopt;
    const int size = g_state == CameraState::On ? tazo_camera_size_js(kMaxSide) : 0;
    if (size < 0 && !last_.empty()) return last_;
    if (size <= 0) {
      // Black until the browser hands over its first picture.
      if (last_.empty()) {
        last_.width = 640, last_.height = 480;
        last_.format = vision::PixelFormat::Bgr8;
        last_.pixels.assign(640u * 480u * 3u, 0);
      }
      return last_;
    }
    vision::Image frame;
    frame.width = size / 65536;
    frame.height = size % 65536;
    frame.format = vision::PixelFormat::Bgr8;
    const std::size_t n = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
    rgba_.resize(n * 4);
    tazo_camera_grab_js(rgba_.data(), frame.width, frame.height);
    frame.pixels.resize(n * 3);
    const std::uint8_t* in = rgba_.data();
    std::uint8_t* out = frame.pixels.data();
    for (std::size_t i = 0; i < n; ++i, in += 4, out += 3) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
    last_ = frame;
    return frame;
  }

 private:
  std::vector<std::uint8_t> rgba_;
  vision::Image last_;
};

class BrowserRecognition : public ar::ImageRecognition {
 public:
  std::shared_ptr<ar::RecognitionSource> open_camera(int index) override {
    if (index != 0) throw std::runtime_error("camera " + std::to_string(index) + ": the page has one camera");
    return std::make_shared<vision::VisionSource>(OpenBrowserCamera());
  }
  ar::PictureFeed open_pictures(const std::string& path, bool folder) override {
    return opencv_->open_pictures(path, folder);
  }
  ar::CameraDevice::FolderSourceFactory folder_source_factory() override {
    return opencv_->folder_source_factory();
  }

 private:
  std::shared_ptr<ar::ImageRecognition> opencv_ = vision::MakeImageRecognition();
};

}  // namespace

CameraState BrowserCameraState() { return g_state; }

void RequestBrowserCamera() { tazo_camera_request_js(); }

void ApplyBrowserCameraState() {
  if (!engine::Engine::current_or_null()) return;
  auto& camera = ar::CameraDevice::instance();
  switch (g_state) {
    case CameraState::Asking:
    case CameraState::On: camera.set_present(true); break;
    case CameraState::Refused:
      // Also when the prompt was answered after the app took the camera as granted: the next
      // start of the camera then reports PermissionNotGranted instead of a dark picture.
      permissions::Permissions::instance().set_state(permissions::kCamera, permissions::Result::Denied);
      break;
    case CameraState::Missing: camera.set_present(false); break;
  }
}

std::unique_ptr<vision::FrameSource> OpenBrowserCamera() { return std::make_unique<BrowserFrames>(); }

std::shared_ptr<ar::ImageRecognition> MakeBrowserImageRecognition() {
  return std::make_shared<BrowserRecognition>();
}

}  // namespace tazo::web
