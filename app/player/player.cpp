#include "app/player/player.hpp"

#include "account/manager/account_manager.hpp"
#include "account/services/games_services_environment.hpp"
#include "app/player/screen.hpp"
#include "app/scenes/scenes.hpp"
#include "content/content_pack.hpp"
#include "platform/ar/camera.hpp"
#include "platform/ar/recorded_session.hpp"
#include "platform/ar/tracker.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/ui.hpp"
#include "platform/gamesvc/client.hpp"
#include "platform/web/web_request.hpp"
#include "server/server.hpp"
#ifdef TAZO_HAVE_VISION
#include "platform/vision/vision_source.hpp"
#endif

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#ifndef TAZO_SOURCE_DIR
#define TAZO_SOURCE_DIR "."
#endif
#ifndef TAZO_BINARY_DIR
#define TAZO_BINARY_DIR "."
#endif

namespace fs = std::filesystem;

namespace tazo::player {

std::string DefaultDataFolder() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return (fs::path(x) / "tazo").string();
  if (const char* h = std::getenv("HOME"); h && *h)
    return (fs::path(h) / ".local" / "share" / "tazo").string();
  return (fs::temp_directory_path() / "tazo").string();
}

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string default_assets_dir() {
  fs::path built = fs::path(TAZO_BINARY_DIR) / "assets";
  if (fs::exists(built / "content" / "pack.json")) return built.string();
  return (fs::path(TAZO_SOURCE_DIR) / "assets").string();
}

// The log lines of one step, gathered for the transcript.
class LogTap {
 public:
  LogTap() {
    id_ = engine::add_log_sink([this](const engine::LogLine& l) {
      std::lock_guard lock(mutex_);
      lines_.push_back(l);
      all_.push_back(l.text);
    });
  }
  ~LogTap() { engine::remove_log_sink(id_); }
  std::vector<engine::LogLine> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }
  bool seen(const std::string& text) {
    std::lock_guard lock(mutex_);
    for (auto& l : all_)
      if (l == text || l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<engine::LogLine> lines_;
  std::vector<std::string> all_;
  int id_ = -1;
};

class Session {
 public:
  Session(const PlayerOptions& o, std::ostream& out) : o_(o), out_(out) {}

  int run(std::vector<Command> script, std::istream& in);

 private:
  bool setup();
  void launch();
  bool execute(const Command& c);  // false: the session stops with failure
  bool expect(const Command& c);
  std::optional<std::string> check(const Command& c, std::string& seen);
  void step_frames(int n);
  void step_seconds(double s);
  bool play_session(const Command& c);
  bool play_recorded(const Command& c);
  void report(const Command& c, bool ok, const std::string& message);
  void note(const std::string& text);
  void finish_pictures(int& status);

  const PlayerOptions& o_;
  std::ostream& out_;
  fs::path data_;
  std::string assets_;
  std::string href_;
  content::ContentPack pack_;
  std::unique_ptr<server::Server> server_;
  std::unique_ptr<engine::Engine> engine_;
  std::unique_ptr<LogTap> tap_;
  gamesvc::SignInOutcome outcome_ = gamesvc::SignInOutcome::signed_in();
  bool launched_ = false;
  bool quit_ = false;
  std::string last_screen_;
  std::unique_ptr<Pictures> pictures_;
#ifdef TAZO_HAVE_VISION
  std::shared_ptr<vision::VisionSource> camera_;  // --camera
#endif
};

void Session::note(const std::string& text) {
  if (o_.json) out_ << nlohmann::json{{"note", text}}.dump() << "\n";
  else out_ << "# " << text << "\n";
  out_.flush();
}

void Session::finish_pictures(int& status) {
  std::string error;
  if (!pictures_->finish(status == 0, error)) {
    out_ << "tazo play: pictures: " << error << "\n";
    status = 1;
  } else if (!pictures_->report_path().empty()) {
    note("screenshots and report: " + pictures_->report_path());
  }
  pictures_.reset();
}

bool Session::setup() {
  if (o_.fresh) {
    std::string tmpl = (fs::temp_directory_path() / "tazo-play-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      out_ << "tazo play: cannot make a temporary data folder\n";
      return false;
    }
    data_ = tmpl;
  } else {
    data_ = o_.data_dir.empty() ? DefaultDataFolder() : o_.data_dir;
  }
  std::error_code ec;
  fs::create_directories(data_, ec);
  if (ec) {
    out_ << "tazo play: cannot make the data folder " << data_.string() << ": " << ec.message() << "\n";
    return false;
  }
  note("data folder " + data_.string());
  if (o_.camera >= 0) {
#ifdef TAZO_HAVE_VISION
    try {
      camera_ = std::make_shared<vision::VisionSource>(vision::OpenCameraSource(o_.camera));
    } catch (const std::exception& ex) {
      out_ << "tazo play: --camera " << o_.camera << ": " << ex.what() << "\n";
      return false;
    }
    note("camera " + std::to_string(o_.camera) +
         " is the device camera; pictures are recognised in its frames");
#else
    out_ << "tazo play: --camera: this build has no image recognition (OpenCV)\n";
    return false;
#endif
  }
  assets_ = o_.assets_dir.empty() ? default_assets_dir() : o_.assets_dir;
  if (!o_.pictures.screenshots_dir.empty() || !o_.pictures.final_picture.empty()) {
    try {
      const engine::EngineOptions screen;
      pictures_ = std::make_unique<Pictures>(o_.pictures, assets_, screen.screen_width, screen.screen_height);
    } catch (const std::exception& ex) {
      out_ << "tazo play: " << ex.what() << "\n";
      return false;
    }
  }
  const std::string pack_path =
      o_.content_path.empty() ? (fs::path(assets_) / "content" / "pack.json").string() : o_.content_path;
  try {
    pack_ = content::LoadContentPack(pack_path);
  } catch (const std::exception& ex) {
    out_ << "tazo play: content pack: " << ex.what() << "\n";
    return false;
  }
  // The games-services key pair lives in the data folder; the embedded server checks the
  // ID tokens against its public half.
  fs::path public_key;
  try {
    gamesvc::Environment env;
    env.data_folder = data_;
    env.dispatch = [](std::function<void()>) {};
    env.log = [](gamesvc::LogLevel, const std::string&) {};
    gamesvc::Client keys(env, gamesvc::Configuration::Builder().request_id_token().build());
    public_key = keys.public_key_path();
  } catch (const std::exception& ex) {
    out_ << "tazo play: games services: " << ex.what() << "\n";
    return false;
  }
  if (o_.server_url.empty()) {
    server::Config cfg;
    cfg.port = 0;
    cfg.database_path = (data_ / "server" / "tazo-server.db").string();
    fs::create_directories(data_ / "server", ec);
    cfg.content_path = pack_path;
    cfg.public_key_files = {public_key.string()};
    cfg.log_level = "warn";
    try {
      server_ = std::make_unique<server::Server>(cfg);
      server_->start();
    } catch (const std::exception& ex) {
      out_ << "tazo play: the embedded game server did not start: " << ex.what() << "\n";
      return false;
    }
    href_ = server_->url();
    note("embedded game server at " + href_ + " (database " + cfg.database_path + ")");
  } else {
    href_ = o_.server_url;
    note("game server at " + href_ + " (it must accept ID tokens signed by " + public_key.string() + ")");
  }
  return true;
}

void Session::launch() {
  if (launched_) return;
  launched_ = true;
  engine::EngineOptions eo;
  eo.data_folder = data_.string();
  eo.packed_assets_folder = assets_;
  eo.real_time = o_.realtime;
  eo.version = o_.version;
  engine_ = std::make_unique<engine::Engine>(eo);
  if (pictures_) pictures_->attach_camera();
  const std::string name = o_.account_name, email = o_.account_email;
  auto outcome = outcome_;
  SetGamesServicesSetup([name, email, outcome](gamesvc::Client& client) {
    client.add_account(name, email);
    client.set_sign_in_outcome(outcome);
  });
  app::AppConfig cfg;
  cfg.pack = pack_;
  cfg.href = href_;
  app::RegisterStartupScene(*engine_, cfg);
  app::RegisterMainMenuScene(*engine_, cfg);
  app::RegisterScanScene(*engine_, cfg);
  app::RegisterSpaceScene(*engine_, cfg);
#ifdef TAZO_HAVE_VISION
  // Photo folders are played frame by frame, each one recognised in full where nothing is
  // tracked, so that a run does not depend on the machine's speed.
  vision::VisionSourceOptions folder_options;
  folder_options.recognizer.mode = vision::DetectionMode::Inline;
  ar::CameraDevice::instance().set_folder_source_factory(vision::MakeFolderSourceFactory(folder_options));
  if (camera_) ar::CameraDevice::instance().set_live_source(camera_);
#endif
  engine_->start(app::kStartupScene);
}

void Session::step_frames(int n) {
  for (int i = 0; i < n && !quit_; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    // The virtual clock runs far ahead of the network; while a transfer is in flight the
    // player waits for it (up to a minute) so that the app sees answers at a sensible time.
    // The same holds for tracker data loading in the background.
    auto busy = [] {
      return web::web_transfers_in_flight() > 0 ||
             (ar::TrackerManager::instance().load_requests() > 0 &&
              !ar::TrackerManager::instance().is_tracker_data_load_completed());
    };
    for (int waited = 0; busy() && waited < 60000; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    engine_->step();
    if (engine_->quit_requested()) quit_ = true;
    if (o_.realtime) std::this_thread::sleep_until(t0 + std::chrono::microseconds(16667));
  }
}

void Session::step_seconds(double s) {
  const double end = engine_->time() + s;
  do {
    step_frames(1);
  } while (!quit_ && engine_->time() + 1e-7 < end);
}

std::optional<std::string> Session::check(const Command& c, std::string& seen) {
  const std::string& kind = c.args[0];
  const std::string& value = c.args[1];
  Screen s = ReadScreen();
  if (kind == "text") {
    if (s.has_text(value)) return std::nullopt;
    seen = s.to_text();
    return "no text \"" + value + "\" on the screen";
  }
  if (kind == "no-text") {
    if (!s.has_text(value)) return std::nullopt;
    seen = s.to_text();
    return "the text \"" + value + "\" is still on the screen";
  }
  if (kind == "panel") {
    if (s.has_panel(value)) return std::nullopt;
    seen = s.to_text();
    return "no panel " + value + " is on";
  }
  if (kind == "scene") {
    if (s.scene == value) return std::nullopt;
    seen = "  scene " + s.scene + "\n";
    return "the scene is not " + value;
  }
  if (kind == "collected") {
    auto* am = AccountManager::instance.get();
    if (!am) {
      seen = "  no AccountManager\n";
      return "nothing is collected yet";
    }
    auto it = am->markerCollection.find(value);
    if (it != am->markerCollection.end() && it->second.isUnlocked) return std::nullopt;
    std::size_t n = 0;
    for (auto& [k, m] : am->markerCollection) n += m.isUnlocked;
    seen = "  " + std::to_string(n) + " of " + std::to_string(am->markerCollection.size()) + " collected\n";
    return value + " is not collected";
  }
  if (kind == "log") {
    if (tap_->seen(value)) return std::nullopt;
    seen = "  (no such line in the log so far)\n";
    return "no log line \"" + value + "\"";
  }
  return "unknown expectation";
}

bool Session::expect(const Command& c) {
  std::string seen;
  auto failure = check(c, seen);
  if (failure && c.within) {
    const double start = engine_->time(), end = start + *c.within;
    double next_note = start + 2.0;
    while (failure && !quit_ && engine_->time() < end) {
      step_frames(1);
      failure = check(c, seen);
      if (failure && engine_->time() >= next_note) {
        note("  still waiting (" + std::to_string(static_cast<int>(engine_->time() - start)) +
             " s): " + c.text);
        next_note += 2.0;
      }
    }
  }
  if (!failure) return true;
  report(c, false, "expect failed: " + *failure + "\n  what was there:\n" + seen);
  return false;
}

void Session::report(const Command& c, bool ok, const std::string& message) {
  auto logs = tap_->take();
  if (o_.json) {
    nlohmann::json j;
    j["line"] = c.line;
    j["command"] = c.text;
    j["ok"] = ok;
    if (!message.empty()) j["message"] = message;
    j["log"] = nlohmann::json::array();
    for (auto& l : logs)
      j["log"].push_back({{"level", std::string(engine::to_string(l.level))}, {"text", l.text}});
    if (engine_) j["screen"] = ReadScreen().to_json();
    out_ << j.dump() << "\n";
  } else {
    out_ << "> " << c.text << "    (line " << c.line << ")\n";
    // Runs of the same line fold into one; a long step shows its first lines and a count.
    constexpr std::size_t kMaxLines = 40;
    std::size_t shown = 0, i = 0;
    while (i < logs.size()) {
      std::size_t j = i + 1;
      while (j < logs.size() && logs[j].text == logs[i].text && logs[j].level == logs[i].level) ++j;
      if (shown == kMaxLines) {
        out_ << "  log: ... " << (logs.size() - i) << " more lines\n";
        break;
      }
      auto& l = logs[i];
      out_ << "  log"
           << (l.level == engine::LogLevel::Info ? std::string()
                                                 : " " + std::string(engine::to_string(l.level)))
           << ": " << l.text;
      if (j - i > 1) out_ << "   (x" << (j - i) << ")";
      out_ << "\n";
      ++shown;
      i = j;
    }
    if (!message.empty()) out_ << "  " << message << (message.back() == '\n' ? "" : "\n");
    if (engine_) {
      std::string screen = ReadScreen().to_text();
      // At the terminal, and when asked for, the whole screen every time.
      if (screen == last_screen_ && !o_.interactive && c.verb != "screen") out_ << "  screen: unchanged\n";
      else out_ << screen;
      last_screen_ = std::move(screen);
    }
  }
  if (pictures_) pictures_->step(c.line, c.text, ok, message, logs, engine_ ? ReadScreen().to_text() : "");
  out_.flush();
}

bool Session::execute(const Command& c) {
  const auto& a = c.args;
  auto num = [&](std::size_t i) { return std::stof(a.at(i)); };
  if (c.verb == "signin") {
    if (a[0] == "ok") outcome_ = gamesvc::SignInOutcome::signed_in(a.size() > 1 ? a[1] : std::string());
    else if (a[0] == "cancel") outcome_ = gamesvc::SignInOutcome::cancelled();
    else outcome_ = gamesvc::SignInOutcome::failed(a.size() > 1 ? a[1] : std::string("sign-in failed"));
    if (launched_) {
      if (auto* client = gamesvc::Platform::instance()) client->set_sign_in_outcome(outcome_);
    }
    report(c, true, "");
    return true;
  }
  launch();
  if (c.verb == "start") {
    step_frames(1);
  } else if (c.verb == "press") {
    engine::GameObject* g = engine::find_game_object(a[0]);
    auto* b = g ? g->get_component<engine::Button>() : nullptr;
    if (!b) {
      report(c, false, "no button " + a[0] + " is on the screen");
      return false;
    }
    if (!b->click()) {
      report(c, false, "the button " + a[0] + " does not take presses now");
      return false;
    }
    step_frames(1);
  } else if (c.verb == "touch") {
    engine::Vec2 p{num(0), num(1)};
    auto& in = engine_->input();
    in.feed_touches({engine::Touch{0, p, {}, engine::TouchPhase::Began}});
    in.feed_pointer_down(p);
    if (auto* es = engine::EventSystem::current()) es->click_at(p);
    step_frames(1);
    in.feed_touches({});
    step_frames(1);
  } else if (c.verb == "touch2" || c.verb == "drag" || c.verb == "pinch") {
    auto& in = engine_->input();
    bool two = c.verb != "drag";
    int frames = 1;
    engine::Vec2 p1{num(0), num(1)}, p2{num(2), num(3)}, t1 = p1, t2 = p2;
    if (c.verb == "touch2" && a.size() > 4) frames = std::stoi(a[4]);
    if (c.verb == "drag") {
      t1 = p2;
      frames = a.size() > 4 ? std::stoi(a[4]) : 10;
    }
    if (c.verb == "pinch") {
      t1 = {num(4), num(5)};
      t2 = {num(6), num(7)};
      frames = a.size() > 8 ? std::stoi(a[8]) : 10;
    }
    frames = std::max(1, frames);
    engine::Vec2 last1 = p1, last2 = p2;
    for (int i = 0; i < frames && !quit_; ++i) {
      float t = frames == 1 ? 1.0f : static_cast<float>(i) / static_cast<float>(frames - 1);
      engine::Vec2 q1 = p1 + (t1 - p1) * t, q2 = p2 + (t2 - p2) * t;
      auto phase = [&](engine::Vec2 d) {
        return i == 0 ? engine::TouchPhase::Began
                      : (d.length() > 0 ? engine::TouchPhase::Moved : engine::TouchPhase::Stationary);
      };
      std::vector<engine::Touch> touches{{0, q1, q1 - last1, phase(q1 - last1)}};
      if (two) touches.push_back({1, q2, q2 - last2, phase(q2 - last2)});
      in.feed_touches(touches);
      if (i == 0) in.feed_pointer_down(q1);
      last1 = q1;
      last2 = q2;
      step_frames(1);
    }
    in.feed_touches({});
    step_frames(1);
  } else if (c.verb == "back") {
    engine_->input().feed_back_key();
    step_frames(1);
  } else if (c.verb == "wait") {
    step_seconds(std::stod(a[0]));
  } else if (c.verb == "frames") {
    step_frames(std::stoi(a[0]));
  } else if (c.verb == "show") {
    engine::Vec3 pos{0, 0, 0.3f};
    int frames = 1;
    std::size_t i = 1;
    if (i < a.size() && a[i] == "at") {
      pos = {num(i + 1), num(i + 2), num(i + 3)};
      i += 4;
    }
    if (i < a.size()) frames = std::stoi(a[i]);
#ifdef TAZO_HAVE_VISION
    if (camera_) {
      report(c, false,
             "the device camera is camera " + std::to_string(o_.camera) +
                 " (--camera): nothing can be shown to it");
      return false;
    }
#endif
    ar::CameraDevice::instance().live().show(a[0], engine::Mat4::translation(pos), frames);
    step_frames(frames);
  } else if (c.verb == "session") {
    if (!play_session(c)) return false;
  } else if (c.verb == "pause") {
    engine_->set_paused(true);
    step_frames(1);
  } else if (c.verb == "resume") {
    engine_->set_paused(false);
    step_frames(1);
  } else if (c.verb == "expect") {
    if (!expect(c)) return false;
  } else if (c.verb == "screen") {
    step_frames(0);
  } else if (c.verb == "quit") {
    engine_->quit();
    quit_ = true;
  }
  report(c, true, "");
  return true;
}

bool Session::play_recorded(const Command& c) {
  const std::string& folder = c.args[0];
  try {
    auto rec = ar::ReadRecordedSession(folder);
    long total = rec.total_frames();
    auto src = std::make_shared<ar::RecordedSessionSource>(std::move(rec));
    ar::CameraDevice::instance().set_live_source(src);
    note("playing recorded session " + folder + " (" + std::to_string(total) + " frames)");
    long played = 0;
    while (!src->finished() && !quit_ && played < total + 600) {
      step_frames(1);
      ++played;
      if (played % 300 == 0) note("  " + std::to_string(played) + " frames played");
    }
    ar::CameraDevice::instance().set_live_source(nullptr);
  } catch (const std::exception& ex) {
    ar::CameraDevice::instance().set_live_source(nullptr);
    report(c, false, ex.what());
    return false;
  }
  return true;
}

#ifdef TAZO_HAVE_VISION
float percentile(std::vector<float> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(k, v.size() - 1)];
}

std::string ms(float v) {
  std::ostringstream o;
  o.setf(std::ios::fixed);
  o.precision(1);
  o << v << " ms";
  return o.str();
}
#endif

// A folder with a recorded session plays as recorded; a folder of photos or a video file
// is played into the camera through the image recogniser, one frame per engine frame.
bool Session::play_session(const Command& given) {
  // A relative path that is not there from the working folder is taken from the script's.
  Command c = given;
  std::error_code ec;
  if (fs::path(c.args[0]).is_relative() && !fs::exists(c.args[0], ec) && !o_.script_path.empty()) {
    fs::path beside = fs::path(o_.script_path).parent_path() / c.args[0];
    if (fs::exists(beside, ec)) c.args[0] = beside.string();
  }
  const std::string& path = c.args[0];
  const bool folder = fs::is_directory(path, ec);
  if (folder && fs::exists(fs::path(path) / ar::kSessionFileName, ec)) return play_recorded(c);
  if (!folder && !fs::is_regular_file(path, ec)) {
    report(c, false, "no such folder or video file: " + path);
    return false;
  }
#ifdef TAZO_HAVE_VISION
  if (camera_) {
    report(c, false,
           "the device camera is camera " + std::to_string(o_.camera) +
               " (--camera): nothing can be played into it");
    return false;
  }
  std::shared_ptr<vision::VisionSource> src;
  vision::VisionSourceOptions options;
  options.recognizer.mode = vision::DetectionMode::Inline;
  std::size_t photos = 0;
  try {
    if (folder) photos = vision::ListFrameFiles(path).size();
    src = vision::OpenVisionSource(path, options);
  } catch (const std::exception& ex) {
    report(c, false,
           std::string(ex.what()) + (folder ? std::string(" (nor a ") + ar::kSessionFileName + ")" : ""));
    return false;
  }
  auto& camera = ar::CameraDevice::instance();
  camera.set_live_source(src);
  note(folder ? "playing the " + std::to_string(photos) + " photos of " + path + " into the camera"
              : "playing the video " + path + " into the camera");
  // Frames are only taken while the scan scene tracks; give up when none is taken for 10 s.
  constexpr int kMaxIdleFrames = 600;
  int idle = 0;
  std::uint64_t taken = 0;
  while (!src->finished() && !quit_ && idle < kMaxIdleFrames) {
    step_frames(1);
    const auto& st = src->stats();
    const std::uint64_t now = st.frames + st.errors;
    idle = now == taken ? idle + 1 : 0;
    taken = now;
  }
  camera.set_live_source(nullptr);
  const auto& st = src->stats();
  note("  " + std::to_string(st.frames) + " frames recognised, " + std::to_string(st.frames_with_sighting) +
       " with a medallion in view, " + std::to_string(st.errors) + " unreadable; recognition " +
       ms(percentile(st.recognise_ms, 0.5)) + " median, " + ms(percentile(st.recognise_ms, 0.95)) +
       " at the 95th percentile per frame; reading " + ms(percentile(st.read_ms, 0.5)) + " median");
  if (!src->finished() && !quit_) {
    report(c, false,
           "the camera took no frame for " + std::to_string(kMaxIdleFrames) +
               " frames: is the scan scene open and tracking?");
    return false;
  }
  return true;
#else
  report(c, false,
         "this build has no image recognition (OpenCV): only recorded sessions (" +
             std::string(ar::kSessionFileName) + ") can be played");
  return false;
#endif
}

int Session::run(std::vector<Command> script, std::istream& in) {
  tap_ = std::make_unique<LogTap>();
  engine::set_console_log(false);
  if (!setup()) return 1;
  int status = 0;
  auto finish = [&] {
    if (engine_ && !quit_) {
      engine_->quit();
      quit_ = true;
    }
    engine_.reset();
    if (server_) server_->stop();
  };
  if (o_.interactive) {
    launch();
    step_frames(1);
    out_ << ReadScreen().to_text();
    out_ << "tazo> " << std::flush;
    std::string line;
    int n = 0;
    while (!quit_ && std::getline(in, line)) {
      ++n;
      try {
        Command c = ParseCommand(line, n);
        if (!c.verb.empty() && !execute(c)) status = 1;
      } catch (const ScriptError& ex) {
        out_ << "  " << ex.what() << "\n" << ScriptHelp() << "\n";
      }
      if (!quit_) out_ << "tazo> " << std::flush;
    }
    if (pictures_) finish_pictures(status);
    finish();
    return status;
  }
  for (const Command& c : script) {
    if (quit_) break;
    if (!execute(c)) {
      status = 1;
      break;
    }
  }
  if (pictures_) finish_pictures(status);
  finish();
  if (o_.json) out_ << nlohmann::json{{"result", status == 0 ? "passed" : "failed"}}.dump() << "\n";
  else out_ << (status == 0 ? "session passed\n" : "session FAILED\n");
  return status;
}

}  // namespace

std::string DefaultAssetsFolder() { return default_assets_dir(); }

int RunPlayer(const PlayerOptions& options, std::ostream& out, std::istream& in) {
  std::vector<Command> script;
  if (!options.interactive) {
    std::string path = options.script_path;
    if (path.empty()) {
      std::string assets = options.assets_dir.empty() ? default_assets_dir() : options.assets_dir;
      path = (fs::path(assets) / "sessions" / "default.tazo").string();
    }
    try {
      script = ParseScript(read_file(path));
    } catch (const ScriptError& ex) {
      out << "tazo play: " << path << ": " << ex.what() << "\n";
      return 2;
    } catch (const std::exception& ex) {
      out << "tazo play: " << ex.what() << "\n";
      return 2;
    }
  }
  // The shipped session finds what it names beside it, as a script given by path does.
  PlayerOptions resolved = options;
  if (!options.interactive && resolved.script_path.empty())
    resolved.script_path = (fs::path(options.assets_dir.empty() ? default_assets_dir() : options.assets_dir) /
                            "sessions" / "default.tazo")
                               .string();
  Session s(resolved, out);
  return s.run(std::move(script), in);
}

}  // namespace tazo::player
