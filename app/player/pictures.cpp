/*
 * Draws the app's screen to a PNG after each step and gathers an HTML report in memory, which
 * finish() writes out. A log sink collects lines from any thread under a mutex until step() takes
 * them for its entry. CameraPictures lends a painter to the process-wide camera device and takes
 * it back when destroyed. Without TAZO_HAVE_RENDER, constructing Pictures throws, while
 * CameraPictures and the text helpers work as usual.
 */
#include "app/player/pictures.hpp"

#include "platform/ar/camera.hpp"
#include "platform/render/camera_view.hpp"
#include "platform/render/picture_library.hpp"
#ifdef TAZO_HAVE_RENDER
#include "platform/render/frame_renderer.hpp"
#endif

#include <filesystem>
#include <mutex>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tazo::player {

// A run of other characters becomes one dash, and a trailing run leaves none. Step 12 with the
// command wait 0.5 "a/b" gives 012-wait-0.5-a-b.png. The number in front keeps names apart when
// commands repeat.
std::string StepFileName(int step, const std::string& command) {
  char number[16];
  std::snprintf(number, sizeof number, "%03d", step);
  std::string name = number;
  bool dash = true;
  // Read as unsigned because std::isalnum is undefined for negative values other than EOF, which
  // bytes of non-ASCII text may be as plain char.
  for (unsigned char c : command) {
    // One pass can add a dash and a character, so a name of 59 may grow to 61 before this stops
    // it; the extension comes on top.
    if (name.size() >= 60) break;
    if (std::isalnum(c) || c == '_' || c == '.') {
      if (dash) name += '-';
      name += static_cast<char>(c);
      dash = false;
    } else {
      dash = true;
    }
  }
  return name + ".png";
}

// Works in one pass over the input, so the ampersand of an inserted entity is not escaped again.
// Both kinds of quote are replaced as well, which lets the result stand inside attribute values.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The view's callback looks names up in `medallions`, so that member is declared first: it is
// built before the view and destroyed after it. The callback also holds this object's address, so
// an Impl must stay where it was made.
struct CameraPictures::Impl {
  render::PictureLibrary medallions;
  render::SimulatedCameraView view;
  explicit Impl(const std::string& assets)
      : medallions({(fs::path(assets) / "pictures").string()}),
        view([this](const std::string& name) { return medallions.find(name); }) {}
};

CameraPictures::CameraPictures(const std::string& assets_dir) : impl_(std::make_unique<Impl>(assets_dir)) {}

CameraPictures::~CameraPictures() {
  // The camera outlives the session; it must not call into a painter that is gone.
  auto& camera = ar::CameraDevice::instance();
  camera.set_view_painter(nullptr);
  camera.set_pictures_wanted(false);
}

void CameraPictures::attach() {
  auto& camera = ar::CameraDevice::instance();
  camera.set_view_painter(impl_->view.painter());
  camera.set_pictures_wanted(true);
}

#ifdef TAZO_HAVE_RENDER

struct Pictures::Impl {
  PictureOptions options;
  std::unique_ptr<render::FrameRenderer> renderer;
  std::unique_ptr<CameraPictures> camera;
  std::ostringstream entries;
  int steps = 0, failures = 0;
  std::string write_error;
  // The log lines of the step that runs, from any thread; a step that logs without end keeps
  // its first lines and a count.
  static constexpr std::size_t kMaxStepLines = 2000;
  std::mutex mutex;
  std::vector<engine::LogLine> lines;
  std::size_t dropped = 0;
  int sink = -1;

  // Registered after the members exist, because another thread may log at once. Collection starts
  // here, so the first step's entry also holds lines logged before that step, such as those of the
  // start-up.
  Impl() {
    sink = engine::add_log_sink([this](const engine::LogLine& l) {
      std::lock_guard lock(mutex);
      if (lines.size() < kMaxStepLines) lines.push_back(l);
      else ++dropped;
    });
  }

  // Runs before the members are destroyed, so the sink is gone before the mutex and the list it
  // uses.
  ~Impl() { engine::remove_log_sink(sink); }
};

bool Pictures::Available() { return true; }

Pictures::Pictures(const PictureOptions& options, const std::string& assets_dir, int screen_width,
                   int screen_height)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  const int w = std::clamp(options.width, 16, 4096);
  // The height follows the screen's shape: a width of 540 on a 1080 by 1920 screen gives 960. The
  // screen width must not be zero. The minimum of 16 keeps very flat shapes drawable.
  const int h = std::max(16, static_cast<int>(std::lround(static_cast<double>(w) * screen_height / screen_width)));
  render::RendererOptions ro;
  ro.width = w;
  ro.height = h;
  try {
    impl_->renderer = render::FrameRenderer::Offscreen(ro);
  } catch (const render::RenderUnavailable& e) {
    throw std::runtime_error(std::string("cannot draw pictures: ") + e.what());
  }
  if (!options.screenshots_dir.empty()) {
    std::error_code ec;
    fs::create_directories(options.screenshots_dir, ec);
    if (ec) throw std::runtime_error("cannot make the folder " + options.screenshots_dir + ": " + ec.message());
    report_path_ = (fs::path(options.screenshots_dir) / "report.html").string();
  }
  impl_->camera = std::make_unique<CameraPictures>(assets_dir);
}

void Pictures::attach_camera() { impl_->camera->attach(); }

// Defaulted here rather than in the header because the unique_ptr needs the complete Impl to
// delete it.
Pictures::~Pictures() = default;

void Pictures::step(int line, const std::string& command, bool ok, const std::string& message,
                    const std::string& screen_text) {
  Impl& im = *impl_;
  std::vector<engine::LogLine> logs;
  std::size_t dropped = 0;
  {
    // The lines are swapped out under the lock, and the slow drawing and writing happen after it
    // is released, so logging threads are not held up. This comes before the early return so that
    // a session with just a final picture does not pile up old lines.
    std::lock_guard lock(im.mutex);
    logs.swap(im.lines);
    std::swap(dropped, im.dropped);
  }
  if (im.options.screenshots_dir.empty()) return;
  const int n = ++im.steps;
  if (!ok) ++im.failures;
  const std::string file = StepFileName(n, command);
  std::string error;
  im.renderer->draw();
  const bool written =
      render::WritePng((fs::path(im.options.screenshots_dir) / file).string(), im.renderer->read_back(), error,
                       im.options.compression);
  // The first failure is kept for finish() to report; the session goes on and the entry says why
  // it has no picture.
  if (!written && im.write_error.empty()) im.write_error = error;
  auto& o = im.entries;
  o << "<section class=\"step" << (ok ? "" : " failed") << "\" id=\"step" << n << "\">\n"
    << "<h2><span class=\"n\">" << n << "</span> <code>" << HtmlEscape(command) << "</code> <small>line " << line
    << (ok ? "" : " &mdash; FAILED") << "</small></h2>\n<div class=\"body\">\n";
  // The link is the bare file name, so the report and its pictures have to stay in the same
  // folder. The name needs no escaping after StepFileName().
  if (written) o << "<a href=\"" << file << "\"><img src=\"" << file << "\" alt=\"step " << n << "\"></a>\n";
  else o << "<p class=\"nopic\">no picture: " << HtmlEscape(error) << "</p>\n";
  o << "<div class=\"text\">\n";
  if (!message.empty()) o << "<pre class=\"message\">" << HtmlEscape(message) << "</pre>\n";
  if (!logs.empty()) {
    o << "<ul class=\"log\">\n";
    for (const auto& l : logs)
      o << "<li class=\"" << engine::to_string(l.level) << "\">" << HtmlEscape(l.text) << "</li>\n";
    // A step that logs 2300 lines lists 2000 of them and then says "... and 300 more lines".
    if (dropped) o << "<li>... and " << dropped << " more lines</li>\n";
    o << "</ul>\n";
  }
  o << "<details><summary>screen</summary><pre>" << HtmlEscape(screen_text) << "</pre></details>\n"
    << "</div>\n</div>\n</section>\n";
}

// Tries both outputs even if the first fails. When both fail, `error` holds the report's message;
// a picture error from an earlier step is reported if both succeed.
bool Pictures::finish(bool passed, std::string& error) {
  Impl& im = *impl_;
  bool ok = true;
  if (!im.options.final_picture.empty()) {
    im.renderer->draw();
    if (!render::WritePng(im.options.final_picture, im.renderer->read_back(), error, im.options.compression)) ok = false;
  }
  if (!report_path_.empty()) {
    std::ofstream out(report_path_, std::ios::trunc);
    out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        << "<title>tazo session report</title>\n<style>\n"
        << "body{font-family:sans-serif;background:#1d2230;color:#e8e8ee;margin:0;padding:1em 2em}\n"
        << "h1{font-size:1.4em} h2{font-size:1.05em;margin:.2em 0} .n{display:inline-block;min-width:2.5em;color:#8fa3ff}\n"
        << ".step{border-top:1px solid #39405a;padding:.8em 0} .failed h2{color:#ff8080}\n"
        << ".body{display:flex;gap:1.5em;align-items:flex-start} img{width:270px;border:1px solid #555}\n"
        << ".text{flex:1;min-width:0} pre{white-space:pre-wrap;font-size:.85em;background:#262c3d;padding:.5em}\n"
        << ".log{font-family:monospace;font-size:.85em;padding-left:1.2em;margin:.3em 0}\n"
        << ".log .warning{color:#ffd27f} .log .error{color:#ff8080} .message{color:#ffb0b0}\n"
        << "</style></head><body>\n<h1>tazo session: " << (passed ? "passed" : "FAILED") << ", " << im.steps
        << " steps</h1>\n<p>Each step: its command, the log lines it wrote, and the screen after it"
        << " (click a picture for full size).</p>\n"
        << im.entries.str() << "</body></html>\n";
    if (!out) {
      error = "cannot write " + report_path_;
      ok = false;
    }
  }
  if (ok && !im.write_error.empty()) {
    error = im.write_error;
    ok = false;
  }
  return ok;
}

#else

struct Pictures::Impl {};
bool Pictures::Available() { return false; }
// Throwing here makes Driver::setup() end with this message, so the empty methods below are never
// reached through an object.
Pictures::Pictures(const PictureOptions&, const std::string&, int, int) {
  throw std::runtime_error("cannot draw pictures: this build has no renderer (EGL, GL ES, FreeType, libpng)");
}
Pictures::~Pictures() = default;
void Pictures::attach_camera() {}
void Pictures::step(int, const std::string&, bool, const std::string&, const std::string&) {}
bool Pictures::finish(bool, std::string&) { return true; }

#endif

}  // namespace tazo::player
