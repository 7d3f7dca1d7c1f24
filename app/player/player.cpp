/*
 * Takes the player from its options to an exit status. RunPlayer either starts a Driver on
 * commands from the input stream, or settles which script to use, reads it and hands the text to
 * RunPlayerScript. That one parses the whole text before it builds a Driver, and in both routes
 * setup() must succeed before run() is called. PrepareDataFolder picks and makes the data folder
 * and puts the games-services account in it; InitDataFolder does just that and reports the result,
 * without a Driver.
 */
#include "app/player/player.hpp"

#include "app/player/driver.hpp"
#include "platform/gamesvc/client.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>

#ifndef TAZO_SOURCE_DIR
#define TAZO_SOURCE_DIR "."
#endif
#ifndef TAZO_BINARY_DIR
#define TAZO_BINARY_DIR "."
#endif
#ifndef TAZO_BIN_TO_DATA
#define TAZO_BIN_TO_DATA "../share"
#endif

namespace fs = std::filesystem;

namespace tazo::player {

std::string DefaultDataFolder() {
  // An empty variable counts as unset, so an empty XDG_DATA_HOME falls through to HOME. With
  // neither set, the folder goes under the system's temporary directory.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return (fs::path(x) / "tazo").string();
  if (const char* h = std::getenv("HOME"); h && *h)
    return (fs::path(h) / ".local" / "share" / "tazo").string();
  return (fs::temp_directory_path() / "tazo").string();
}

std::string DefaultAssetsFolder() {
  // An installed program's assets are in the data folder beside it.
  std::error_code ec;
  // On Linux this link names the running program. For /opt/x/bin/app and "../share", the folder
  // tried is /opt/x/share/tazo.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  fs::path installed = (exe.parent_path() / TAZO_BIN_TO_DATA / "tazo").lexically_normal();
  // The error code is tested first because a failed link read leaves exe empty, and the folder
  // would then be relative to the working directory. The pack file marks a folder of packed
  // assets.
  if (!ec && fs::exists(installed / "content" / "pack.json", ec)) return installed.string();
  fs::path built = fs::path(TAZO_BINARY_DIR) / "assets";
  if (fs::exists(built / "content" / "pack.json")) return built.string();
  // The last resort is returned without a check for the pack file.
  return (fs::path(TAZO_SOURCE_DIR) / "assets").string();
}

// On false, error holds the reason, and data may already have been set.
bool PrepareDataFolder(const PlayerOptions& o, fs::path& data, fs::path& public_key, std::string& error) {
  if (o.fresh) {
    std::string tmpl = (fs::temp_directory_path() / "tazo-play-XXXXXX").string();
    // mkdtemp makes the folder and writes its final name over the X's in place, so it needs the
    // string's own writable buffer.
    if (!::mkdtemp(tmpl.data())) {
      error = "cannot make a temporary data folder";
      return false;
    }
    data = tmpl;
  } else {
    data = o.data_dir.empty() ? DefaultDataFolder() : o.data_dir;
  }
  std::error_code ec;
  // A folder that already exists is no error here, which covers the temporary one just made.
  fs::create_directories(data, ec);
  if (ec) {
    error = "cannot make the data folder " + data.string() + ": " + ec.message();
    return false;
  }
  // The games-services account and key pair live in the data folder; a game server checks the
  // ID tokens against the public half.
  try {
    gamesvc::Environment env;
    env.data_folder = data;
    // Work handed to dispatch is dropped, and so are log lines: this client lives only for the
    // calls below.
    env.dispatch = [](std::function<void()>) {};
    env.log = [](gamesvc::LogLevel, const std::string&) {};
    if (!o.issuer_url.empty()) {
      // Signed in through an issuer: the account is noted here and registered at sign-in.
      env.issuer_url = o.issuer_url;
      // Posts go nowhere, so preparing the folder sends nothing to the issuer.
      env.post = [](const std::string&, const gamesvc::FormFields&, std::function<void(int, std::string)>) {};
    }
    gamesvc::Client client(env, gamesvc::Configuration::Builder().request_id_token().build());
    // A remote client has no local key to hand out, so public_key is then left as the caller
    // passed it.
    if (!client.remote()) public_key = client.public_key_path();
    client.add_account(o.account_name, o.account_email);
  } catch (const std::invalid_argument& ex) {
    // Must stand before the general handler, which would also catch this type and lose the hint at
    // the option to correct.
    error = std::string("--account: ") + ex.what();
    return false;
  } catch (const std::exception& ex) {
    error = std::string("games services: ") + ex.what();
    return false;
  }
  return true;
}

int InitDataFolder(const PlayerOptions& options, std::ostream& out) {
  fs::path data, public_key;
  std::string error;
  if (!PrepareDataFolder(options, data, public_key, error)) {
    out << "tazo play: " << error << "\n";
    return 1;
  }
  if (!options.issuer_url.empty()) {
    out << "data folder " << data.string() << " holds its games-services account; it is registered with "
        << "the sign-in issuer at its first sign-in\n";
    return 0;
  }
  out << "data folder " << data.string() << " holds its games-services account and key pair\n"
      << "public key: " << public_key.string() << "\n"
      << "a game server for it: tazo-server --public-key " << public_key.string() << "\n";
  return 0;
}

int RunPlayerScript(const PlayerOptions& options, std::string_view text, std::ostream& out,
                    std::istream& in) {
  std::vector<Command> script;
  try {
    // Parsed before the Driver exists, so a mistake on the last line ends with status 2 and no
    // command has run.
    script = ParseScript(text);
  } catch (const ScriptError& ex) {
    out << "tazo play: " << options.script_path << ": " << ex.what() << "\n";
    return 2;
  }
  Driver driver(options, out);
  if (!driver.setup()) return 1;
  return driver.run(script, in);
}

int RunPlayer(const PlayerOptions& options, std::ostream& out, std::istream& in) {
  if (options.interactive) {
    Driver driver(options, out);
    if (!driver.setup()) return 1;
    return driver.run({}, in);
  }
  // Copied because the default path has to be written in: RunPlayerScript names it in errors, and
  // the session command looks for relative paths beside it.
  PlayerOptions o = options;
  if (o.script_path.empty()) {
    std::string assets = o.assets_dir.empty() ? DefaultAssetsFolder() : o.assets_dir;
    o.script_path = (fs::path(assets) / "sessions" / "default.tazo").string();
  }
  std::string text;
  try {
    text = ReadScriptFile(o.script_path);
  } catch (const std::exception& ex) {
    out << "tazo play: " << ex.what() << "\n";
    return 2;
  }
  return RunPlayerScript(o, text, out, in);
}

}  // namespace tazo::player
