/*
 * Turns a folder of stills, a video file or a camera into a `FrameSource`. Folder frames are
 * listed and sorted when the source is opened, then decoded one per call. Videos and cameras go
 * through the function table of a capture plug-in, which `Plugin` loads on first use;
 * `CaptureSource` holds that table with the plug-in's capture handle, copies each frame out and
 * closes the handle in its destructor. A failed open, load or read raises `ImageError` with the
 * folder, video or camera in the message.
 */
#include "platform/vision/frame_source.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/vision/capture_plugin.hpp"
#include "platform/vision/detail/capture_loader.hpp"

namespace vision {
namespace {

namespace fs = std::filesystem;

bool IsFrameFile(const fs::path& p) {
  std::string ext = p.extension().string();
  // Each byte goes in as unsigned char, because `std::tolower` is undefined for the negative
  // values that non-ASCII bytes give where char is signed.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

class FolderSource : public FrameSource {
 public:
  explicit FolderSource(std::vector<std::string> files) : files_(std::move(files)) {}
  std::optional<Image> next() override {
    if (next_ >= files_.size()) return std::nullopt;
    // The index moves on before the file is decoded, so a damaged file throws once and the
    // following call goes on with the next one.
    return ReadImage(files_[next_++]);
  }

 private:
  std::vector<std::string> files_;
  std::size_t next_ = 0;
};

class CaptureSource : public FrameSource {
 public:
  CaptureSource(const TazoCaptureApi& api, void* capture, std::string what, bool live)
      : api_(api), capture_(capture), what_(std::move(what)), live_(live) {}
  ~CaptureSource() override { api_.close(capture_); }
  // A copy would close the same capture a second time.
  CaptureSource(const CaptureSource&) = delete;
  CaptureSource& operator=(const CaptureSource&) = delete;

  std::optional<Image> next() override {
    TazoCaptureFrame f{};
    char error[256] = "";
    const int got = api_.read(capture_, &f, error, sizeof error);
    if (got < 0) throw ImageError(what_ + ": " + error);
    if (got == 0 || !f.data || f.width <= 0 || f.height <= 0) {
      // A video ends when no frame comes; a camera has no end, so there the same result is a
      // failure.
      if (live_) throw ImageError(what_ + ": no frame from the camera");
      return std::nullopt;  // end of the video
    }
    Image out;
    out.width = f.width;
    out.height = f.height;
    out.format = PixelFormat::Bgr8;
    out.pixels.resize(out.stride() * static_cast<std::size_t>(f.height));
    // Row by row, since the plug-in's rows may be padded: at width 638 a packed row is 1914 bytes,
    // and with a plug-in stride of 1920 row 2 is read from byte 3840 and written at byte 3828.
    for (int y = 0; y < f.height; ++y) {
      std::memcpy(out.pixels.data() + out.stride() * static_cast<std::size_t>(y),
                  f.data + f.stride * static_cast<std::size_t>(y), out.stride());
    }
    return out;
  }

 private:
  const TazoCaptureApi& api_;
  void* capture_;
  std::string what_;
  bool live_;
};

// Empty when the link cannot be read; `PluginCandidates` then leaves this place out instead of
// looking in the root folder.
std::string ProgramFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

// Beside the program first (an installed copy), then where the build put it.
std::vector<std::string> PluginCandidates() {
  std::vector<std::string> paths;
  if (const std::string folder = ProgramFolder(); !folder.empty()) {
    paths.push_back(folder + "/" + kTazoCapturePluginName);
  }
#ifdef TAZO_CAPTURE_PLUGIN_PATH
  paths.emplace_back(TAZO_CAPTURE_PLUGIN_PATH);
#endif
  return paths;
}

// Opened once, on the first video or camera, and kept for the life of the process.
const TazoCaptureApi& Plugin(const std::string& what) {
  static std::mutex mutex;
  static const TazoCaptureApi* api = nullptr;
  std::lock_guard lock(mutex);
  // A failed load leaves `api` null, so the next open tries the candidates again.
  if (!api) {
    try {
      api = &detail::LoadCapturePlugin(PluginCandidates());
    } catch (const ImageError& e) {
      throw ImageError(what + ": " + e.what());
    }
  }
  return *api;
}

}  // namespace

std::vector<std::string> ListFrameFiles(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw ImageError("frame folder " + folder + ": " + ec.message());
  std::vector<std::string> files;
  for (const auto& e : it) {
    if (e.is_regular_file(ec) && IsFrameFile(e.path())) files.push_back(e.path().string());
  }
  // Directory order is unspecified. The sort compares text, so frame10.png comes before
  // frame2.png; numbers padded with zeros keep their order.
  std::sort(files.begin(), files.end());
  return files;
}

std::unique_ptr<FrameSource> OpenFolderSource(const std::string& folder) {
  auto files = ListFrameFiles(folder);
  if (files.empty()) throw ImageError("frame folder " + folder + ": no PNG or JPEG frames");
  return std::make_unique<FolderSource>(std::move(files));
}

namespace detail {

const TazoCaptureApi& LoadCapturePlugin(const std::vector<std::string>& candidates) {
#ifdef __EMSCRIPTEN__
  // The browser build links statically (its dlopen would abort the program), and its camera
  // comes through the browser.
  (void)candidates;
  throw ImageError(std::string("video files and cameras need the capture plug-in ") + kTazoCapturePluginName +
                   ", which the browser build has not");
#else
  std::string why;
  // The first candidate that passes is taken; the reasons for refusing the ones before it gather
  // in `why` and are shown only if none passes.
  for (const auto& path : candidates) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
      why += (why.empty() ? "" : "; ") + path + ": no such file";
      continue;
    }
    // Kept open for good: its code runs until the process ends.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      // `dlerror` forgets its message once it is read, so it is called once and the result kept.
      const char* e = ::dlerror();
      why += (why.empty() ? "" : "; ") + std::string(e ? e : path + ": cannot be opened");
      continue;
    }
    using Entry = const TazoCaptureApi* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, "tazo_capture_api"));
    const TazoCaptureApi* api = entry ? entry() : nullptr;
    // The version is compared first: a table of another version may be laid out differently, so
    // its function pointers are looked at only after a match.
    if (!api || api->version != kTazoCaptureApiVersion || !api->open_file || !api->open_camera ||
        !api->read || !api->close) {
      ::dlclose(handle);
      why += (why.empty() ? "" : "; ") + path + ": not a capture plug-in of this build";
      continue;
    }
    return *api;
  }
  throw ImageError(std::string("video files and cameras need the capture plug-in ") + kTazoCapturePluginName +
                   ", which cannot be loaded (" + (why.empty() ? "no place to look for it" : why) + ")");
#endif
}

}  // namespace detail

std::unique_ptr<FrameSource> OpenVideoSource(const std::string& path) {
  const std::string what = "video " + path;
  std::error_code ec;
  // Checked before the plug-in is loaded, so a wrong path is reported as such even where no
  // plug-in is installed.
  if (!fs::is_regular_file(path, ec)) throw ImageError(what + ": no such file");
  const TazoCaptureApi& api = Plugin(what);
  char error[256] = "";
  void* capture = api.open_file(path.c_str(), error, sizeof error);
  if (!capture) throw ImageError(what + ": " + error);
  return std::make_unique<CaptureSource>(api, capture, what, false);
}

std::unique_ptr<FrameSource> OpenCameraSource(int index, int width, int height) {
  const std::string what = "camera " + std::to_string(index);
  if (index < 0) throw ImageError(what + ": no such camera");
  const TazoCaptureApi& api = Plugin(what);
  char error[256] = "";
  void* capture = api.open_camera(index, width, height, error, sizeof error);
  if (!capture) throw ImageError(what + ": " + error);
  return std::make_unique<CaptureSource>(api, capture, what, true);
}

}  // namespace vision
