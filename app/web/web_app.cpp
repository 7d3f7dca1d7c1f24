#include "app/web/web_app.hpp"

#include "account/services/games_services_environment.hpp"
#include "app/player/app_view.hpp"
#include "app/player/screen.hpp"
#include "app/scenes/scenes.hpp"
#include "app/web/browser_camera.hpp"
#include "app/web/tracker_fetch.hpp"
#include "platform/ar/camera.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/web/web_request.hpp"

#ifdef TAZO_WEB_RENDER
#include "platform/render/frame_renderer.hpp"
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;

namespace tazo::web {

// The screen drawn on the page's canvas, at the size the page shows it (device pixels, at most
// the app's own screen size).
struct WebApp::Drawing {
#ifdef TAZO_WEB_RENDER
  std::unique_ptr<render::FrameRenderer> renderer;

  static render::CanvasSize Wanted() {
    render::CanvasSize s = render::DisplaySizeOfCanvas("#canvas");
    if (s.width <= 0 || s.height <= 0) return {540, 960};
    const double scale = std::min(1.0, std::min(1080.0 / s.width, 1920.0 / s.height));
    return {std::max(1, static_cast<int>(s.width * scale)), std::max(1, static_cast<int>(s.height * scale))};
  }

  void open() {
    try {
      render::RendererOptions ro;
      const auto size = Wanted();
      ro.width = size.width;
      ro.height = size.height;
      renderer = render::FrameRenderer::OnCanvas(ro, "#canvas");
      engine::log_info("Drawing on the page's canvas (" + renderer->device_name() + ")");
    } catch (const std::exception& e) {
      engine::log_error(std::string("The page cannot draw: ") + e.what());
    }
  }

  void draw() {
    if (!renderer) return;
    const auto size = Wanted();
    if (size.width != renderer->width() || size.height != renderer->height())
      renderer->resize(size.width, size.height);
    renderer->draw();
  }
#else
  void open() { engine::log_warning("This build of the page draws nothing (no renderer)"); }
  void draw() {}
#endif
};

WebApp::WebApp(WebAppOptions options)
    : o_(std::move(options)), storage_(IndexedDbFlush()), drawing_(std::make_unique<Drawing>()) {
  engine::set_console_log(false);
  log_sink_ = engine::add_log_sink([this](const engine::LogLine& l) {
    // The engine is the main thread's, and so is every log line of the page's.
    const auto* e = engine_.get();
    log_.log(l, e ? e->time() : 0.0, e ? e->frame() : 0);
  });
  ::web::set_request_watcher([this](const ::web::RequestOutcome& r) {
    const auto* e = engine_.get();
    log_.request(r, e ? e->time() : 0.0, e ? e->frame() : 0);
  });
}

WebApp::~WebApp() {
  ::web::set_request_watcher(nullptr);
  if (engine_) engine_->quit();
  engine_.reset();
  engine::remove_log_sink(log_sink_);
}

bool WebApp::start(std::string& error) {
  std::error_code ec;
  fs::create_directories(o_.data_folder, ec);
  if (ec) {
    error = "cannot make the data folder " + o_.data_folder + ": " + ec.message();
    return false;
  }
  WatchDataFolder(o_.data_folder, &storage_);
  try {
    pack_ = content::LoadContentPack((fs::path(o_.assets_folder) / "content" / "pack.json").string());
  } catch (const std::exception& ex) {
    error = std::string("content pack: ") + ex.what();
    return false;
  }
  ar::set_image_recognition(MakeBrowserImageRecognition());
  UsePageTrackerFetcher(o_.assets_folder);
  engine::EngineOptions eo;
  eo.data_folder = o_.data_folder;
  eo.packed_assets_folder = o_.assets_folder;
  eo.real_time = true;
  engine_ = std::make_unique<engine::Engine>(eo);
  // The camera frames keep their pixels: they are the picture behind the scan scene.
  ar::CameraDevice::instance().set_pictures_wanted(true);
  ar::CameraDevice::instance().set_live_source(ar::image_recognition()->open_camera(0));
  ar::CameraDevice::instance().set_folder_source_factory(ar::image_recognition()->folder_source_factory());
  ApplyBrowserCameraState();
  // Signed in through the sign-in issuer on the page's own origin: no signing key is ever on
  // the page.
  SetGamesServicesIssuer(o_.origin + "/");
  const std::string name = o_.account_name, email = o_.account_email;
  const bool given = o_.account_given;
  SetGamesServicesSetup([name, email, given](gamesvc::Client& client) {
    // Without ?account= a later visit signs in the account the browser's storage kept; a
    // first visit, or one that names an account, adds it (once) and signs it in.
    if (!given && !client.accounts().empty()) {
      client.set_sign_in_outcome(gamesvc::SignInOutcome::signed_in());
      return;
    }
    client.add_account(name, email);
    client.set_sign_in_outcome(gamesvc::SignInOutcome::signed_in(email));
  });
  app::AppConfig cfg;
  cfg.pack = pack_;
  cfg.href = o_.origin + "/";
  app::RegisterStartupScene(*engine_, cfg);
  app::RegisterMainMenuScene(*engine_, cfg);
  app::RegisterScanScene(*engine_, cfg);
  app::RegisterSpaceScene(*engine_, cfg);
  drawing_->open();
  engine_->start(app::kStartupScene);
  return true;
}

void WebApp::frame(const std::vector<PointerEvent>& events, bool back) {
  if (!engine_) return;
  const auto t0 = std::chrono::steady_clock::now();
  touches_.apply(events, back, engine_->input());
  engine_->step();
  drawing_->draw();
  storage_.end_of_frame();
  times_.add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
}

void WebApp::flush_storage() { storage_.end_of_frame(); }

bool WebApp::quit_requested() const { return engine_ && engine_->quit_requested(); }

std::string WebApp::screen_json() const {
  if (!engine_) return "null";
  nlohmann::json json = player::ReadScreen().to_json();
  for (auto& [k, v] : player::ReadAppView().json.items()) json[k] = v;
  return json.dump();
}

}  // namespace tazo::web
