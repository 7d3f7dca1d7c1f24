#pragma once
// The games-services client: configuration, accounts of this machine, sign-in, the local
// user with its e-mail and ID token, saved games and achievements.
//
// Everything is called on one thread (the app's main thread). Each request's completion
// callback is handed to the environment's dispatcher, which runs it later on that thread, so
// a callback never runs inside the call that issued it and runs exactly once.
//
// Files, all under <data>/gamesvc/:
//   settings.json                      registration values (client id, issuer, token lifetime)
//   private-key.pem, public-key.pem    the token signing pair, made on first use
//   session.json                       who signed in last (for a silent sign-in)
//   accounts/<subject>/profile.json    display name, e-mail, subject id
//   accounts/<subject>/saves/<name>.json, accounts/<subject>/achievements.json
//
// Two modes, chosen by the environment:
// - local (the default): the client signs its ID tokens itself with the key pair above; the
//   game server is pointed at public-key.pem (tazo-server --public-key).
// - remote: set Environment::issuer_url and Environment::post. The tokens come from a sign-in
//   issuer (tazo-server --sign-in-dir, on the page's own origin in a browser), so no signing
//   key is ever on the device. add_account only notes the account (remote-accounts.json); the
//   first prompted sign-in registers it with the issuer, which hands out a subject id and a
//   device secret once; the secret stays in remote-accounts.json (mode 0600) and buys every
//   later token. id_token() returns the cached token and asks for the next one in the
//   background ahead of its end. Failures end the sign-in as a failed one, with a report.
//   The browser build has only this mode (it carries no signing code). Inside the app,
//   tazo::SetGamesServicesIssuer(url) (account/services) turns it on over the web layer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gamesvc {
namespace detail {
struct State;
}

class SavedGames;
class Achievements;

using Dispatcher = std::function<void(std::function<void()>)>;

enum class LogLevel { Debug, Warning, Error };
using LogSink = std::function<void(LogLevel, const std::string&)>;

// The app's registration with the service. Read from <data>/gamesvc/settings.json; every
// key is optional.
struct Registration {
  std::string client_id = "tazo-app";   // the tokens' "aud"
  std::string issuer = "tazo-gamesvc";  // the tokens' "iss"
  std::int64_t token_lifetime_seconds = 3600;
};
// Throws gamesvc::Error naming `source` and the key at fault.
Registration parse_registration(std::string_view json_text, std::string_view source);

using FormFields = std::vector<std::pair<std::string, std::string>>;
// The remote mode's one request: posts `fields` URL-encoded to `url` and calls `done` exactly
// once, later, on the app's main thread, with the HTTP status (0 when no answer came) and the
// body. The app gives it on top of its web layer.
using PostForm = std::function<void(const std::string& url, const FormFields& fields,
                                    std::function<void(int status, std::string body)> done)>;

struct Environment {
  std::filesystem::path data_folder;
  std::filesystem::path achievements_file;   // definitions; empty when the app defines none
  Dispatcher dispatch;                       // required: posts a callback for a later frame
  std::function<std::int64_t()> clock;       // Unix seconds for tokens; system clock if empty
  LogSink log;                               // the layer's log lines; stderr if empty
  std::optional<Registration> registration;  // overrides settings.json when set
  // Remote mode: the issuer's address, the part before "signin/..." ("http://host:port/", in
  // a browser the page's origin); empty: local mode. Needs `post`.
  std::string issuer_url;
  PostForm post;
};

// What the app asks of the client. Only what is requested is available: without saved games
// every saved-game request fails, without e-mail the address reads empty, without ID token
// the token reads none.
class Configuration {
 public:
  class Builder {
   public:
    Builder& enable_saved_games();
    Builder& request_email();
    Builder& request_id_token();
    Configuration build() const;

   private:
    bool saved_games_ = false;
    bool email_ = false;
    bool id_token_ = false;
  };
  bool saved_games() const { return saved_games_; }
  bool email() const { return email_; }
  bool id_token() const { return id_token_; }

 private:
  bool saved_games_ = false;
  bool email_ = false;
  bool id_token_ = false;
};

struct Profile {
  std::string subject;  // stable id: the tokens' "sub"
  std::string display_name;
  std::string email;
};

enum class SignInMode { Prompt, Silent };

// How the next prompted sign-ins end. Set by tests and by the headless player.
struct SignInOutcome {
  enum class Kind { SignedIn, Cancelled, Failed };
  Kind kind = Kind::SignedIn;
  std::string account;  // e-mail or subject of the account to sign in; empty: the first one
  std::string report;   // the report text of a failure
  static SignInOutcome signed_in(std::string account = {});
  static SignInOutcome cancelled();
  static SignInOutcome failed(std::string report);
};

struct LocalUser {
  bool authenticated = false;
  std::string id;         // the subject id, empty when nobody is signed in
  std::string user_name;  // the display name, empty when nobody is signed in
  std::string email;      // empty when nobody is signed in or e-mail was not requested
};

using SignInCallback = std::function<void(bool success, std::string report)>;

class Client {
 public:
  Client(Environment env, Configuration config);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const Configuration& configuration() const;
  const Registration& registration() const;
  const std::filesystem::path& data_folder() const;
  bool remote() const;  // tokens from an issuer (Environment::issuer_url)
  void set_debug_log(bool on);
  bool debug_log() const;

  // Adds an account to this machine, or returns the one with the same e-mail (remote mode: its
  // subject is empty until its first sign-in registered it). Throws
  // std::invalid_argument for an empty name or an e-mail without '@', and gamesvc::Error
  // while a damaged profile is on the machine (it may be this e-mail's account).
  Profile add_account(const std::string& display_name, const std::string& email);
  std::vector<Profile> accounts() const;  // in the order in which they were added
  // Profiles that could not be read as one: each is set aside as profile.json.damaged in its
  // account's folder (and reported to the log once) until it is repaired or the folder removed.
  std::vector<std::filesystem::path> damaged_profiles() const;

  void set_sign_in_outcome(SignInOutcome outcome);
  // Prompt: ends as the sign-in outcome says (default: the first account, or a failure when
  // the machine has none). Silent: signs in the account that signed in last, if any.
  void authenticate(SignInMode mode, SignInCallback callback);
  void sign_out();
  LocalUser local_user() const;
  // A fresh token when the last one is near its end; none while nobody is signed in, when no
  // ID token was requested, or when the key pair cannot be made (logged).
  std::optional<std::string> id_token();
  // Where the token verifier's public key is; the key pair is made here if it is missing.
  // Throws gamesvc::Error when it cannot be made, and in remote mode (there is no key).
  std::filesystem::path public_key_path();

  SavedGames& saved_games();
  Achievements& achievements();

  // Requests whose callbacks have not run yet.
  std::size_t pending_callbacks() const;

 private:
  std::shared_ptr<detail::State> state_;
  std::unique_ptr<SavedGames> saved_games_;
  std::unique_ptr<Achievements> achievements_;
};

// The process-wide client, the way the app reaches it.
class Platform {
 public:
  // Makes the shared client, replacing an earlier one (whose pending callbacks still run).
  static Client& initialize_instance(Environment env, Configuration config);
  static Client* instance();
  // The shared client becomes the social platform: Social's local user is its player.
  static void activate();
  static void reset();
};

// The local user of the active social platform; empty while none is active.
class Social {
 public:
  static bool active();
  static LocalUser local_user();
  static std::optional<std::string> id_token();
};

}  // namespace gamesvc
