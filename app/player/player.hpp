#pragma once
// The headless player: runs the whole app on the engine layer, from launch to quit, driven by
// a session script, and prints a transcript of what happened and what the screen showed.
#include "app/player/pictures.hpp"
#include "app/player/session_script.hpp"

#include <iosfwd>
#include <string>
#include <string_view>

namespace tazo::player {

struct PlayerOptions {
  std::string data_dir;      // empty: the per-user folder
  bool fresh = false;        // a new temporary data folder
  std::string server_url;    // empty: start the embedded server
  std::string script_path;   // empty: the default session among the assets
  bool interactive = false;  // commands from `in`, the screen after each
  bool json = false;         // JSON lines instead of text
  bool realtime = false;     // pace frames at 60 per second
  std::string account_name = "Player";
  std::string account_email = "player@tazo.local";
  std::string version;       // the app's version text; empty: the build's
  std::string assets_dir;    // packed assets (pictures, tracker data); empty: the build's
  std::string content_path;  // empty: the default content pack
  int camera = -1;           // the machine's camera N (OpenCV capture) as the device camera; -1: none
  bool full_log = false;     // the text transcript folds and cuts nothing
  // App time a session may run; past it the running command fails. 0: no limit.
  double max_app_seconds = 3600;
  bool play_files = true;  // `session` may read recordings, photos and videos
  PictureOptions pictures;   // screenshots and the final picture; none by default
  bool window = false;       // show the app in a desktop window, in real time
  // The sign-in issuer's address, as the browser app signs in; "self": the game server's own
  // (the embedded one then runs its issuer). Empty: the data folder's own key pair.
  std::string issuer_url;
};

// Runs a session; returns the exit status: 0 when every command ran and every expect held,
// 1 when an expect failed or the app could not run, 2 for a bad script.
int RunPlayer(const PlayerOptions& options, std::ostream& out, std::istream& in);

// The same, with the script given as text (options.script_path still names where it came from).
int RunPlayerScript(const PlayerOptions& options, std::string_view script, std::ostream& out,
                    std::istream& in);

// Makes the data folder with its games-services account and token key pair without running a
// session, and prints where the public key is (for `tazo-server --public-key`); the exit status.
int InitDataFolder(const PlayerOptions& options, std::ostream& out);

// Where the app keeps its data when no folder is given: $XDG_DATA_HOME/tazo or ~/.local/share/tazo.
std::string DefaultDataFolder();
// The packed assets of the build (pictures, tracker data, sessions), else of the source tree.
std::string DefaultAssetsFolder();

}  // namespace tazo::player
