#pragma once
// The running session of the headless player: the data folder, the game server, the engine
// with the app's scenes, the clock, and the transcript. The verbs (verbs.cpp) act through it.
#include "app/player/pictures.hpp"
#include "app/player/player.hpp"
#include "app/player/window_play.hpp"
#include "app/player/session_script.hpp"
#include "app/player/transcript.hpp"
#include "content/content_pack.hpp"
#include "platform/gamesvc/client.hpp"

#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace engine {
class Engine;
}
namespace ar {
class RecognitionSource;
}
namespace tazo::server {
class Server;
}

namespace tazo::player {

// The packed assets of this build (pictures, tracker data, the content pack).
std::string DefaultAssetsFolder();
// Makes the data folder (a new temporary one with --fresh) with the games-services account of
// --account and the token key pair; false and `error` set when it cannot.
bool PrepareDataFolder(const PlayerOptions& options, std::filesystem::path& data,
                       std::filesystem::path& public_key, std::string& error);

class Driver {
 public:
  Driver(const PlayerOptions& options, std::ostream& out);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // The data folder, its games-services account and key pair, the content pack and the game
  // server; false (and said why) when one cannot be had.
  bool setup();
  // Runs a script, or commands from `in` with --interactive; the exit status.
  int run(const std::vector<Command>& script, std::istream& in);

  // ---- what the verbs use ----
  const PlayerOptions& options() const { return o_; }
  const content::ContentPack& pack() const { return pack_; }
  engine::Engine& engine() { return *engine_; }
  bool launched() const { return engine_ != nullptr; }
  bool quitting() const { return quit_; }
  void quit();
  Stamp now() const;

  // Frames of the app. Stops early when the app quits or the session's app time is used up.
  void step_frames(int n);
  void step_seconds(double seconds);

  void note(const std::string& text);
  void event(Event e);  // stamped now
  Transcript& transcript() { return transcript_; }

  void set_sign_in(gamesvc::SignInOutcome outcome);
  // The log lines from the start of the command before this one.
  std::uint64_t previous_command_log_start() const { return previous_log_mark_; }
  // The game-server requests this session sent that carried field=value, as text.
  std::vector<std::string> requests_with(const std::string& field, const std::string& value) const;

  // The machine's camera (--camera) feeds the device camera: nothing can be shown or played.
  bool live_camera() const;
  // Plays a recorded session, a folder of photos or a video into the camera (playback.cpp).
  Outcome play_session(const std::string& path);

 private:
  void launch();
  gamesvc::SignInOutcome with_account(gamesvc::SignInOutcome outcome) const;
  bool run_command(const Command& command);
  void on_request(std::string what, const std::vector<std::pair<std::string, std::string>>& fields,
                  long status, bool released, const std::string& error, std::size_t bytes);
  std::string screen_text(nlohmann::json& json) const;
  Outcome play_recorded(const std::string& folder);
  Outcome play_pictures(const std::string& path, bool folder);

  const PlayerOptions& o_;
  Transcript transcript_;
  std::thread::id main_thread_;
  int log_sink_ = -1;
  std::filesystem::path data_, public_key_;
  std::string assets_;
  std::string href_;
  content::ContentPack pack_;
  std::unique_ptr<server::Server> server_;
  std::unique_ptr<engine::Engine> engine_;
  std::shared_ptr<ar::RecognitionSource> camera_;  // --camera
  gamesvc::SignInOutcome outcome_ = gamesvc::SignInOutcome::signed_in();
  bool quit_ = false;
  bool out_of_time_ = false;      // the session's app time is used up
  double wall_wait_seconds_ = 0;  // waited for background work that has not finished
  std::uint64_t log_mark_ = 0, previous_log_mark_ = 0;
  struct Request {
    std::vector<std::pair<std::string, std::string>> keys;  // fields safe to show
    std::string outcome;
  };
  std::vector<Request> requests_;
  std::unique_ptr<Pictures> pictures_;  // --screenshots, tazo render
  std::unique_ptr<WindowPlay> window_;  // --window
};

}  // namespace tazo::player
