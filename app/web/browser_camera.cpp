#include "app/web/browser_camera.hpp"

#include "app/web/camera_pixels.hpp"
#include "app/web/new_pictures_only.hpp"
#include "platform/ar/camera.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/permissions/permissions.hpp"
#include "platform/vision/image_recognition.hpp"
#include "platform/vision/vision_source.hpp"

#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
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
EM_JS(void, tazo_camera_request_js, (int max_side), {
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
    const c = { video: video, canvas: canvas, context: null, stream: stream, time: -1, frames: null };
    Module.tazoCamera = c;
    stream.getVideoTracks().forEach(function(track) {
      track.addEventListener("ended", function() { answer(3, "the camera went away"); });
    });
    // Where the browser has WebCodecs' track reader, the camera's own frames (YUV, in the
    // page's memory) are copied out as they come: drawing the video on a canvas and reading
    // that back costs ten times as much and holds up the page's frame while it waits.
    if (typeof MediaStreamTrackProcessor === "function") {
      try {
        const reader = new MediaStreamTrackProcessor({ track: stream.getVideoTracks()[0] }).readable.getReader();
        c.frames = { ready: null, spare: null, fresh: false };
        const stop = function(why) {
          if (!c.frames) return;
          c.frames = null;
          reader.cancel().catch(function() {});
          console.log("camera: " + why + "; the picture is read from the video instead");
        };
        const pump = function() {
          reader.read().then(function(r) {
            if (r.done) return;
            const f = r.value;
            if (!c.frames) { f.close(); return; }
            const rect = f.visibleRect;
            const format = f.format;
            const w = rect ? rect.width : 0, h = rect ? rect.height : 0;
            if ((format !== "I420" && format !== "NV12") || f.rotation || f.flip || w < 1 || h < 1 ||
                Math.max(w, h) > max_side) {
              f.close();
              stop("frames of " + format + " " + w + "x" + h + (f.rotation ? " turned" : ""));
              return;
            }
            const space = f.colorSpace || {};
            const bytes = f.allocationSize();
            const buffer = c.frames.spare && c.frames.spare.length >= bytes ? c.frames.spare : new Uint8Array(bytes);
            f.copyTo(buffer).then(function(layout) {
              f.close();
              if (!c.frames) return;
              c.frames.spare = c.frames.ready ? c.frames.ready.data : null;
              c.frames.ready = { data: buffer, bytes: bytes, layout: layout, nv12: format === "NV12", width: w,
                                 height: h, bt709: space.matrix === "bt709", full: space.fullRange === true };
              c.frames.fresh = true;
              pump();
            }, function(e) { f.close(); stop("a frame could not be copied"); });
          }, function(e) { stop("the frame reader failed"); });
        };
        pump();
      } catch (e) {
        c.frames = null;
      }
    }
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
  if (c && c.frames) {
    const r = c.frames.ready;
    return !r ? 0 : !c.frames.fresh ? -1 : r.width * 65536 + r.height;
  }
  if (!c || c.video.readyState < 2 || !c.video.videoWidth) return 0;
  if (c.video.currentTime === c.time) return -1;
  const scale = Math.min(1, max_side / Math.max(c.video.videoWidth, c.video.videoHeight));
  const w = Math.max(1, Math.floor(c.video.videoWidth * scale));
  const h = Math.max(1, Math.floor(c.video.videoHeight * scale));
  return w * 65536 + h;
});

// Copies the camera's current picture, w x h, into `out` (`capacity` bytes): 0 for RGBA from
// the canvas; 1 (I420) or 2 (NV12) for a camera frame, its planes' offsets and strides, its
// matrix (1: BT.709), range (1: full) and size in bytes in layout[0..8]; -1 for nothing (the
// frame is not of that size, or larger than `out`).
EM_JS(int, tazo_camera_grab_js, (std::uint8_t* out, int capacity, int w, int h, int* layout), {
  const c = Module.tazoCamera;
  if (c.frames) {
    const r = c.frames.ready;
    if (!r || r.width !== w || r.height !== h || r.bytes > capacity) return -1;
    c.frames.fresh = false;
    HEAPU8.set(r.data.subarray(0, r.bytes), out);
    const l = r.layout;
    const values = [l[0].offset, l[0].stride, l[1].offset, l[1].stride, r.nv12 ? 0 : l[2].offset,
                    r.nv12 ? 0 : l[2].stride, r.bt709 ? 1 : 0, r.full ? 1 : 0, r.bytes];
    for (let i = 0; i < values.length; ++i) HEAP32[(layout >> 2) + i] = values[i];
    return r.nv12 ? 2 : 1;
  }
  if (c.canvas.width !== w || c.canvas.height !== h || !c.context) {
    c.canvas.width = w;
    c.canvas.height = h;
    c.context = c.canvas.getContext("2d", { willReadFrequently: true });
  }
  c.time = c.video.currentTime;
  c.context.drawImage(c.video, 0, 0, w, h);
  HEAPU8.set(c.context.getImageData(0, 0, w, h).data, out);
  return 0;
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
    if (size <= 0) return last_or_black();
    vision::Image frame;
    frame.width = size / 65536;
    frame.height = size % 65536;
    frame.format = vision::PixelFormat::Bgr8;
    const std::size_t n = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
    // RGBA, or a YUV frame of the same size (1.5 bytes a pixel).
    copied_.resize(n * 4);
    std::array<int, 9> layout{};
    const int kind = tazo_camera_grab_js(copied_.data(), static_cast<int>(copied_.size()), frame.width,
                                         frame.height, layout.data());
    if (kind < 0) return last_or_black();
    frame.pixels.resize(n * 3);
    if (kind == 0) {
      RgbaToBgr(copied_.data(), n, frame.pixels.data());
    } else {
      const auto at = [&](std::size_t i) { return static_cast<std::size_t>(std::max(0, layout[i])); };
      YuvFrame f;
      f.layout = kind == 2 ? YuvLayout::Nv12 : YuvLayout::I420;
      f.matrix = layout[6] ? YuvMatrix::Bt709 : YuvMatrix::Bt601;
      f.full_range = layout[7] != 0;
      f.width = frame.width;
      f.height = frame.height;
      f.y_offset = at(0), f.y_stride = at(1), f.u_offset = at(2), f.u_stride = at(3), f.v_offset = at(4),
      f.v_stride = at(5);
      if (!YuvToBgr(copied_.data(), std::min(at(8), copied_.size()), f, frame.pixels.data()))
        throw std::runtime_error("the camera's frame does not fit its own layout");
    }
    last_ = frame;
    return frame;
  }

 private:
  // The picture read last; black until the browser hands over its first one.
  const vision::Image& last_or_black() {
    if (last_.empty()) {
      last_.width = 640, last_.height = 480;
      last_.format = vision::PixelFormat::Bgr8;
      last_.pixels.assign(640u * 480u * 3u, 0);
    }
    return last_;
  }

  std::vector<std::uint8_t> copied_;
  vision::Image last_;
};

class BrowserRecognition : public ar::ImageRecognition {
 public:
  std::shared_ptr<ar::RecognitionSource> open_camera(int index) override {
    if (index != 0) throw std::runtime_error("camera " + std::to_string(index) + ": the page has one camera");
    return std::make_shared<NewPicturesOnly>(std::make_shared<vision::VisionSource>(OpenBrowserCamera()),
                                             BrowserCameraHasNewPicture);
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

void RequestBrowserCamera() { tazo_camera_request_js(kMaxSide); }

bool BrowserCameraHasNewPicture() {
  // Refused or gone: the source hears of it (and ends) on its next read.
  if (g_state == CameraState::Refused || g_state == CameraState::Missing) return true;
  return g_state == CameraState::On && tazo_camera_size_js(kMaxSide) > 0;
}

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
