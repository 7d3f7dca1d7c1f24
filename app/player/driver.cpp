/*
 * Runs one player session: setup() prepares the folder, camera, content and game server, then
 * run() feeds commands to run_command(), whose actions step the engine frame by frame. The engine
 * does not exist until launch(), so code that can run earlier checks engine_ first. A log sink and
 * a request watcher, installed by the constructor, carry log lines and web requests into the
 * transcript while frames run. The flags quit_ and out_of_time_ are shared by the stepping and
 * command loops and end them early.
 */
#include "app/player/driver.hpp"

#include "account/services/games_services_environment.hpp"
#include "app/player/app_view.hpp"
#include "app/player/camera_sources.hpp"
#include "app/player/screen.hpp"
#include "app/player/verbs.hpp"
#include "app/scenes/scenes.hpp"
#include "platform/ar/camera.hpp"
#include "platform/ar/tracker.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/web/web_request.hpp"
#include "server/server.hpp"

#include <chrono>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <sstream>

namespace fs = std::filesystem;

namespace tazo::player {
namespace {

// Reads one line of at most kMaxLineBytes; a longer one is read to its end and refused.
bool ReadBoundedLine(std::istream& in, std::string& line, bool& too_long) {
  line.clear();
  too_long = false;
  // Kept as int because EOF lies outside the values a character can have.
  int c;
  bool any = false;
  while ((c = in.get()) != EOF) {
    any = true;
    if (c == '\n') return true;
    if (line.size() < kMaxLineBytes + 1) line.push_back(static_cast<char>(c));
    else too_long = true;
  }
  // A last line without a newline still counts, and so does an empty line that has one; false
  // means the input ended before a single character was read.
  return any;
}

// Form fields that the transcript may show; every other one may hold a token or an e-mail.
bool Showable(const std::string& field) { return field == "cid" || field == "marker_id"; }

}  // namespace

// The options are held by reference and must outlive the driver. The transcript and thread id are
// initialised before the body installs the callbacks that use them.
Driver::Driver(const PlayerOptions& options, std::ostream& out)
    : o_(options),
      transcript_(out, options.json, options.full_log),
      main_thread_(std::this_thread::get_id()) {
  engine::set_console_log(false);
  log_sink_ = engine::add_log_sink([this](const engine::LogLine& l) {
    // Lines of other threads take the stamp of the last frame; the engine is the main thread's.
    const bool main = std::this_thread::get_id() == main_thread_;
    transcript_.log(l, main ? now() : transcript_.published());
  });
  web::set_request_watcher([this](const web::RequestOutcome& r) {
    // A request is headed by its cid field when it has a non-empty one, otherwise by the path of
    // its URL. If the field occurs twice, the last one wins.
    std::string cid;
    for (auto& [k, v] : r.fields)
      if (k == "cid") cid = v;
    on_request(cid.empty() ? "request " + web::UrlPath(r.url) : "cid " + cid, r.fields, r.status, r.released,
               r.error, r.answer_bytes);
  });
}

// The order matters. The watcher goes first, so requests that end during teardown no longer reach
// this object. The engine goes before the server its app talks to. The log sink goes last, so
// lines logged while both shut down still reach the transcript; engine_.reset() clears the pointer
// before deleting, so now() then falls back to the published stamp.
Driver::~Driver() {
  web::set_request_watcher(nullptr);
  if (engine_ && !quit_) engine_->quit();
  engine_.reset();
  if (server_) server_->stop();
  SetGamesServicesIssuer({});
  engine::remove_log_sink(log_sink_);
}

// Before launch and after the engine is gone there is no clock to read, so the last published
// stamp stands in.
Stamp Driver::now() const {
  return engine_ ? Stamp{engine_->time(), engine_->frame()} : transcript_.published();
}

void Driver::note(const std::string& text) { transcript_.note(text, now(), engine_ != nullptr); }

void Driver::event(Event e) {
  e.at = now();
  transcript_.add(std::move(e));
}

// Can be called repeatedly: the engine is told to quit once at most. The flag is set without an
// engine too, so a session that never launched also ends its loops.
void Driver::quit() {
  if (engine_ && !quit_) engine_->quit();
  quit_ = true;
}

bool Driver::live_camera() const { return camera_ != nullptr; }

// Stops at the first failure after printing the reason. Whatever was made by then stays in the
// members for the destructor to release.
bool Driver::setup() {
  std::string error;
  if (!PrepareDataFolder(o_, data_, public_key_, error)) {
    transcript_.plain("tazo play: " + error);
    return false;
  }
  note("data folder " + data_.string());
  if (o_.camera >= 0) {
    camera_ = OpenLiveCamera(o_.camera, error);
    if (!camera_) {
      transcript_.plain("tazo play: --camera " + std::to_string(o_.camera) + ": " + error);
      return false;
    }
    note("camera " + std::to_string(o_.camera) +
         " is the device camera; pictures are recognised in its frames");
  }
  // Set before the window, the pictures and the default pack path, which are all built from it.
  assets_ = o_.assets_dir.empty() ? DefaultAssetsFolder() : o_.assets_dir;
  if (o_.window) {
    try {
      // launch() leaves the screen size of its own EngineOptions at the defaults, so reading the
      // defaults here gives the window the size the engine will use. The pictures below rely on
      // the same thing; a size set in launch() alone would break the match.
      const engine::EngineOptions screen;
      window_ = std::make_unique<WindowPlay>(screen.screen_width, screen.screen_height, assets_);
    } catch (const std::exception& ex) {
      transcript_.plain(std::string("tazo play: ") + ex.what());
      return false;
    }
    note("the app is in a window: the mouse is a finger, Escape the back key, the wheel a pinch");
  }
  if (!o_.pictures.screenshots_dir.empty() || !o_.pictures.final_picture.empty()) {
    try {
      const engine::EngineOptions screen;
      pictures_ = std::make_unique<Pictures>(o_.pictures, assets_, screen.screen_width, screen.screen_height);
    } catch (const std::exception& ex) {
      transcript_.plain(std::string("tazo play: ") + ex.what());
      return false;
    }
  }
  const std::string pack_path =
      o_.content_path.empty() ? (fs::path(assets_) / "content" / "pack.json").string() : o_.content_path;
  try {
    pack_ = content::LoadContentPack(pack_path);
  } catch (const std::exception& ex) {
    transcript_.plain(std::string("tazo play: content pack: ") + ex.what());
    return false;
  }
  const fs::path& public_key = public_key_;
  if (o_.server_url.empty()) {
    server::Config cfg;
    // Port 0 lets the system pick a free port, so the address is known, and read into href_, after
    // start().
    cfg.port = 0;
    cfg.database_path = (data_ / "server" / "tazo-server.db").string();
    std::error_code ec;
    fs::create_directories(data_ / "server", ec);
    // The folder holds the players' e-mails and key verifiers: its owner's only.
    fs::permissions(data_ / "server", fs::perms::owner_all, fs::perm_options::replace, ec);
    cfg.content_path = pack_path;
    if (!public_key.empty()) cfg.public_key_files = {public_key.string()};
    if (o_.issuer_url == "self") cfg.sign_in_folder = (data_ / "server" / "sign-in").string();
    cfg.log_level = "warn";
    try {
      server_ = std::make_unique<server::Server>(cfg);
      server_->start();
    } catch (const std::exception& ex) {
      transcript_.plain(std::string("tazo play: the embedded game server did not start: ") + ex.what());
      return false;
    }
    href_ = server_->url();
    note("embedded game server at " + href_ + " (database " + cfg.database_path + ")");
  } else {
    href_ = o_.server_url;
    if (o_.issuer_url.empty())
      note("game server at " + href_ + " (it must accept ID tokens signed by " + public_key.string() + ")");
    else note("game server at " + href_);
  }
  // "self" makes the game server the issuer too, which is why this comes after href_ is settled
  // for both the embedded and the given server.
  const std::string issuer = o_.issuer_url == "self" ? href_ : o_.issuer_url;
  SetGamesServicesIssuer(issuer);
  if (!issuer.empty()) note("signing in through the sign-in issuer at " + issuer);
  return true;
}

// A second call does nothing, so commands that launch can follow one another. The engine is made
// first because the cameras attach to its run, and it starts last, once the sign-in setup, the
// scenes and the camera sources it may ask for are in place.
void Driver::launch() {
  if (engine_) return;
  engine::EngineOptions eo;
  eo.data_folder = data_.string();
  eo.packed_assets_folder = assets_;
  eo.real_time = o_.realtime;
  eo.version = o_.version;
  engine_ = std::make_unique<engine::Engine>(eo);
  if (pictures_) pictures_->attach_camera();
  if (window_) window_->attach_camera();
  // The setup callback below captures these copies rather than the driver, so it does not depend
  // on the driver's lifetime. An outcome chosen by set_sign_in() before launch reaches the client
  // through it.
  const std::string name = o_.account_name, email = o_.account_email;
  auto outcome = with_account(outcome_);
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
  InstallCameraSources(camera_);
  engine_->start(app::kStartupScene);
}

gamesvc::SignInOutcome Driver::with_account(gamesvc::SignInOutcome outcome) const {
  // Without a name, the account of --account signs in, not whichever the device has first.
  if (outcome.kind == gamesvc::SignInOutcome::Kind::SignedIn && outcome.account.empty())
    outcome.account = o_.account_email;
  return outcome;
}

void Driver::set_sign_in(gamesvc::SignInOutcome outcome) {
  // Stored in any case: before launch there is no client to tell, and launch() passes the stored
  // outcome on. After launch a client that already exists is updated at once.
  outcome_ = with_account(std::move(outcome));
  if (engine_)
    if (auto* client = gamesvc::Platform::instance()) client->set_sign_in_outcome(outcome_);
}

void Driver::step_frames(int n) {
  using Clock = std::chrono::steady_clock;
  // The virtual clock runs far ahead of the network and of tracker data loading; while such
  // work is in flight the player waits for it, so the app sees it finish at a sensible time.
  // Work that takes longer than kMaxWallWait in all no longer holds the clock back.
  constexpr double kMaxWallWait = 30.0;
  auto busy = [] {
    return web::web_transfers_in_flight() > 0 ||
           (ar::TrackerManager::instance().load_requests() > 0 &&
            !ar::TrackerManager::instance().is_tracker_data_load_completed());
  };
  for (int i = 0; i < n && !quit_; ++i) {
    // A limit of 0 or less means none. The test comes before the frame, so the last frame may end
    // a little past the limit.
    if (o_.max_app_seconds > 0 && engine_->time() >= o_.max_app_seconds) {
      out_of_time_ = true;
      return;
    }
    const auto t0 = Clock::now();
    if (!busy()) {
      // The allowance is restored when a frame begins with nothing in flight. Work that follows on
      // without such a frame shares one allowance: after 12 s of waiting, the next frame may wait
      // 18 s more.
      wall_wait_seconds_ = 0;
    } else if (wall_wait_seconds_ < kMaxWallWait) {
      const auto until = t0 + std::chrono::duration<double>(kMaxWallWait - wall_wait_seconds_);
      while (busy() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      wall_wait_seconds_ += std::chrono::duration<double>(Clock::now() - t0).count();
      // Once the allowance is spent, later frames skip this whole branch until the work is done,
      // so the note appears once per busy stretch.
      if (wall_wait_seconds_ >= kMaxWallWait && busy())
        note(
            "background work (a web transfer or tracker data) has taken over 30 s; the clock goes on without "
            "it");
    }
    // A false answer ends the session before the engine steps, so no further frame runs.
    if (window_ && !window_->before_frame(*engine_)) {
      quit();
      return;
    }
    engine_->step();
    if (window_) window_->after_frame();
    // Gives log lines from other threads the stamp of the frame just finished.
    transcript_.publish(now());
    if (engine_->quit_requested()) quit_ = true;
    // About 60 frames a second. The target is counted from this frame's own start, so a slow frame
    // is not followed by a burst of short ones to catch up.
    if (o_.realtime) std::this_thread::sleep_until(t0 + std::chrono::microseconds(16667));
  }
}

// Runs at least one frame, even for 0 seconds. The small tolerance keeps rounding from costing an
// extra frame: from 2.0 for 0.5 s the end is 2.5, and a clock reading 2.49999999 already counts as
// there.
void Driver::step_seconds(double seconds) {
  const double end = engine_->time() + seconds;
  do {
    step_frames(1);
  } while (!quit_ && !out_of_time_ && engine_->time() + 1e-7 < end);
}

// Turns a finished request into a transcript event and a record for requests_with(). Fields that
// Showable() refuses are dropped before either is built. A request headed "cid 7" with marker_id
// 3, status 200 and 512 bytes gives "cid 7 3 -> 200, 512 bytes".
void Driver::on_request(std::string what,
                        const std::vector<std::pair<std::string, std::string>>& fields, long status,
                        bool released, const std::string& error, std::size_t bytes) {
  Event e;
  e.kind = Event::Kind::Request;
  nlohmann::json j;
  Request record;
  for (auto& [k, v] : fields) {
    if (!Showable(k)) continue;
    j[k] = v;
    record.keys.emplace_back(k, v);
    // The cid is already in the heading that the watcher made, so it is not repeated.
    if (k != "cid") what += " " + v;
  }
  std::string outcome;
  // Tested before the status, so a released request is reported as released whatever its status
  // says. Status 0 then means that no HTTP answer came.
  if (released) {
    outcome = "released before its answer";
    j["released"] = true;
  } else if (status == 0) {
    outcome = "no answer: " + error;
    j["status"] = 0;
    j["error"] = error;
  } else {
    outcome = std::to_string(status) + (error.empty() ? "" : " (" + error + ")") + ", " +
              std::to_string(bytes) + " bytes";
    j["status"] = status;
    if (!error.empty()) j["error"] = error;
    j["bytes"] = bytes;
  }
  e.text = what + " -> " + outcome;
  e.json = std::move(j);
  record.outcome = outcome;
  // A session of unbounded length sends unbounded requests; the oldest are forgotten.
  constexpr std::size_t kMaxRequests = 10000;
  if (requests_.size() >= kMaxRequests) requests_.erase(requests_.begin());
  requests_.push_back(std::move(record));
  event(std::move(e));
}

// Outcomes come oldest first. Just the showable fields were recorded, so asking for another field
// finds nothing, as does asking for a request that has been forgotten.
std::vector<std::string> Driver::requests_with(const std::string& field, const std::string& value) const {
  std::vector<std::string> out;
  for (auto& r : requests_)
    for (auto& [k, v] : r.keys)
      if (k == field && v == value) out.push_back(r.outcome);
  return out;
}

// Before launch the text is empty and `json` is left untouched. Otherwise the app's members are
// merged in last and replace screen members of the same name.
std::string Driver::screen_text(nlohmann::json& json) const {
  if (!engine_) return {};
  Screen s = ReadScreen();
  json = s.to_json();
  AppView view = ReadAppView();
  for (auto& [k, v] : view.json.items()) json[k] = v;
  return s.to_text() + view.text;
}

bool Driver::run_command(const Command& c) {
  // The old mark moves along before the new one is taken, so a verb running now can look at the
  // log from where the previous command began.
  previous_log_mark_ = log_mark_;
  log_mark_ = transcript_.log_count();
  transcript_.begin(c, now());
  // Launching after begin() puts the app's start-up lines under the command that caused them.
  if (c.action->launches()) launch();
  Outcome o = c.action->run(*this);
  // Running out of app time turns a success into a failure; a command that failed by itself keeps
  // its own message.
  if (o.ok && out_of_time_) {
    std::ostringstream m;
    m << "the session used up its app time of " << o_.max_app_seconds << " s (--max-app-time)";
    o = Outcome::Fail(m.str());
  }
  nlohmann::json screen;
  const std::string text = screen_text(screen);
  transcript_.end(c, o, now(), text, screen, o_.interactive || c.verb == "screen");
  if (pictures_) pictures_->step(c.line, c.text, o.ok, o.message, text);
  return o.ok;
}

// A script stops at its first failed command. An interactive session carries on, but one failed
// command still makes the exit status 1.
int Driver::run(const std::vector<Command>& script, std::istream& in) {
  int status = 0;
  if (o_.interactive) {
    launch();
    // One frame is run before the first prompt so that there is a screen to print.
    step_frames(1);
    transcript_.flush();
    nlohmann::json screen;
    transcript_.plain(screen_text(screen));
    transcript_.plain("tazo> ", false);
    std::string line;
    bool too_long = false;
    int n = 0;
    while (!quit_ && ReadBoundedLine(in, line, too_long)) {
      ++n;
      try {
        // Thrown so that an overlong line is answered like one that cannot be parsed: the reason
        // and the help text are printed, and the exit status stays as it was.
        if (too_long) throw ScriptError(n, "the line is over " + std::to_string(kMaxLineBytes) + " bytes");
        Command c = ParseCommand(line, n);
        // A line that parses to no verb is passed over without a transcript entry.
        if (!c.verb.empty() && !run_command(c)) status = 1;
      } catch (const ScriptError& ex) {
        transcript_.plain(std::string("  ") + ex.what() + "\n" + ScriptHelpText());
      }
      if (!quit_) transcript_.plain("tazo> ", false);
    }
  } else {
    for (const Command& c : script) {
      if (quit_) break;
      if (!run_command(c)) {
        status = 1;
        break;
      }
    }
  }
  // In a window the app runs on after the script until the window is closed.
  while (window_ && !window_->closed() && !quit_ && !out_of_time_ && engine_) step_frames(1);
  if (pictures_) {
    // The final picture is of the app as the session left it, before it quits.
    std::string error;
    if (!pictures_->finish(status == 0, error)) {
      transcript_.plain("tazo play: pictures: " + error);
      status = 1;
    } else if (!pictures_->report_path().empty()) {
      note("screenshots and report: " + pictures_->report_path());
    }
    // Released while the engine still exists. This unhooks the camera painter and the pictures'
    // log sink, so shutdown lines are not gathered for a report that is already written.
    pictures_.reset();
  }
  quit();
  engine_.reset();
  // The destructor calls stop() on this same server again, so stop() has to accept a second call.
  if (server_) server_->stop();
  // A failure to write the pictures counts here too, since it has set the status to 1.
  if (!o_.interactive) transcript_.result(status == 0);
  return status;
}

}  // namespace tazo::player
