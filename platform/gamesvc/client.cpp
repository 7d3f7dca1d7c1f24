/*
 * Runs accounts, sign-in and ID tokens on top of one shared state object that the client and its
 * saved games and achievements all hold. Local accounts are profile files that are read from disk
 * again on each query. A sign-in picks one of them at once, but the user, the cleared token and
 * the session file are set later, when the dispatcher runs the queued callback. ID tokens are then
 * made on demand for that user and cached until near their end. With an issuer configured, account
 * and token work goes to the remote helpers instead.
 */
#include "platform/gamesvc/client.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/gamesvc/detail/files.hpp"
#include "platform/gamesvc/detail/json_problem.hpp"
#include "platform/gamesvc/detail/remote.hpp"
#include "platform/gamesvc/detail/state.hpp"
#include "platform/gamesvc/error.hpp"

namespace gamesvc {
namespace fs = std::filesystem;
using nlohmann::json;

// ---- configuration -------------------------------------------------------------------------

Configuration::Builder& Configuration::Builder::enable_saved_games() {
  saved_games_ = true;
  return *this;
}
Configuration::Builder& Configuration::Builder::request_email() {
  email_ = true;
  return *this;
}
Configuration::Builder& Configuration::Builder::request_id_token() {
  id_token_ = true;
  return *this;
}
Configuration Configuration::Builder::build() const {
  Configuration c;
  c.saved_games_ = saved_games_;
  c.email_ = email_;
  c.id_token_ = id_token_;
  return c;
}

// Starts from the defaults of Registration and overwrites just the keys that are present, so an
// empty object gives the default registration. A bad value throws instead of falling back to its
// default.
Registration parse_registration(std::string_view json_text, std::string_view source) {
  const std::string where(source);
  const json doc = detail::parse_json(json_text, where);
  if (!doc.is_object()) throw Error(where + ": must be a JSON object");
  Registration r;
  auto text = [&](const char* key, std::string& out) {
    if (!doc.contains(key)) return;
    const json& v = doc[key];
    if (!v.is_string() || v.get<std::string>().empty())
      throw Error(where + ": " + key + ": must be a non-empty string");
    out = v.get<std::string>();
  };
  text("client_id", r.client_id);
  text("issuer", r.issuer);
  if (doc.contains("token_lifetime_seconds")) {
    const json& v = doc["token_lifetime_seconds"];
    // The type test comes first, so the range tests see integers only. Both ends are allowed: 60
    // and 86400 pass, 59 and 86401 throw.
    if (!v.is_number_integer() || v.get<std::int64_t>() < 60 || v.get<std::int64_t>() > 86400)
      throw Error(where + ": token_lifetime_seconds: must be an integer from 60 to 86400");
    r.token_lifetime_seconds = v.get<std::int64_t>();
  }
  return r;
}

SignInOutcome SignInOutcome::signed_in(std::string account) {
  return {Kind::SignedIn, std::move(account), {}};
}
SignInOutcome SignInOutcome::cancelled() { return {Kind::Cancelled, {}, {}}; }
SignInOutcome SignInOutcome::failed(std::string report) { return {Kind::Failed, {}, std::move(report)}; }

// ---- shared state --------------------------------------------------------------------------

namespace detail {

std::int64_t State::now_seconds() const {
  if (env.clock) return env.clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void State::log(LogLevel level, const std::string& text) const {
  if (env.log) {
    env.log(level, text);
    return;
  }
  // Indexed by the numeric value of LogLevel, so the names must stay in the order of that enum.
  static constexpr const char* kNames[] = {"debug", "warning", "error"};
  std::cerr << "[gamesvc] " << kNames[static_cast<int>(level)] << ": " << text << '\n';
}

// The callback holds a shared pointer to the state, so the state outlives a client that is
// destroyed while callbacks are still queued.
void State::deliver(std::function<void()> fn) {
  ++pending;
  env.dispatch([self = shared_from_this(), fn = std::move(fn)] {
    // Counted down before the call, so a callback that asks for the pending count does not find
    // itself in it.
    --self->pending;
    fn();
  });
}

// Faults queue up per kind of request and are used up first in, first out; an empty or missing
// queue means no fault.
std::optional<Fault> State::take_fault(SavedGameRequest request) {
  auto it = faults.find(request);
  if (it == faults.end() || it->second.empty()) return std::nullopt;
  const Fault f = it->second.front();
  it->second.pop_front();
  return f;
}

}  // namespace detail

// ---- accounts ------------------------------------------------------------------------------

namespace {

// Builds an id of 21 decimal digits from the system's random source and throws when that source
// fails, before anything is stored.
std::string new_subject() {
  unsigned char raw[21];
  if (::getentropy(raw, sizeof raw) != 0) throw Error("cannot draw random bytes for a subject id");
  std::string s;
  for (std::size_t i = 0; i < sizeof raw; ++i) {
    const int digit = raw[i] % 10;
    // The first digit is kept from being zero: a first byte of 130 gives digit 0 and is written as
    // 1, while 130 further on stays 0.
    s.push_back(static_cast<char>('0' + (i == 0 && digit == 0 ? 1 : digit)));
  }
  return s;
}

struct StoredProfile {
  Profile profile;
  std::int64_t created_ms = 0;
};

// Checked against the file size before reading, so an oversized profile is not loaded into memory.
constexpr std::uintmax_t kMaxProfileBytes = 64 * 1024;
constexpr const char* kProfileFile = "profile.json";
constexpr const char* kDamagedSuffix = ".damaged";

// Moves a damaged profile out of the way, under a name that no earlier one holds.
fs::path set_aside(const fs::path& file) {
  std::error_code ec;
  fs::path aside = file.string() + kDamagedSuffix;
  // Tries profile.json.damaged first, then profile.json.damaged.1, .2 and so on up to .99.
  for (int i = 1; i < 100 && fs::exists(aside, ec); ++i)
    aside = file.string() + kDamagedSuffix + "." + std::to_string(i);
  fs::rename(file, aside, ec);
  // An empty path tells the caller that the rename failed and the file is still in its old place.
  return ec ? fs::path() : aside;
}

// Throws on the first thing wrong. A missing key or wrong type throws from the JSON library, and
// read_profile treats that as damage too.
StoredProfile parse_profile(const std::string& text, const fs::path& file) {
  const json doc = detail::parse_json(text);
  if (!doc.is_object()) throw Error("not a JSON object");
  StoredProfile p;
  p.profile.subject = doc.at("subject").get<std::string>();
  p.profile.display_name = doc.at("display_name").get<std::string>();
  p.profile.email = doc.at("email").get<std::string>();
  // A profile without a creation time counts as 0 and so sorts ahead of those that have one.
  p.created_ms = doc.value("created_ms", std::int64_t{0});
  // The folder name is the account's identity on disk, so a profile copied into another account's
  // folder is rejected here.
  if (p.profile.subject != file.parent_path().filename().string())
    throw Error("the subject does not match its folder");
  if (p.profile.display_name.empty()) throw Error("no display name");
  if (p.profile.email.find('@') == std::string::npos) throw Error("no e-mail address");
  return p;
}

struct Profiles {
  std::vector<StoredProfile> valid;
  std::vector<fs::path> damaged;  // the set-aside files of accounts that have no good profile
};

// Reads one account folder's profile. A profile that cannot be read just now is skipped; one
// that is damaged is set aside (nothing of it is lost) and its account counts as damaged until
// the file is repaired or the folder removed.
void read_profile(const fs::path& folder, const detail::State& st, Profiles& out) {
  const fs::path file = folder / kProfileFile;
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  // Without a profile.json the account may have been set aside by an earlier read. One such file
  // is enough to list the account as damaged; a folder with none is ignored.
  if (!fs::exists(status)) {
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(std::string(kProfileFile) + kDamagedSuffix, 0) == 0) {
        out.damaged.push_back(entry.path());
        break;
      }
    }
    return;
  }
  std::string problem;
  // The kind of exception decides what happens to the file. A std::system_error leaves it in place
  // for a later try, while other standard exceptions send it on to be set aside. The
  // std::system_error handler has to come first because that type is itself a std::exception.
  try {
    if (!fs::is_regular_file(status)) throw Error("not a regular file");
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) throw std::system_error(ec);
    if (size > kMaxProfileBytes) throw Error("larger than " + std::to_string(kMaxProfileBytes) + " bytes");
    std::optional<std::string> text;
    // The inner handler keeps a failed read apart from a failed parse: an Error from reading must
    // not cause a possibly good file to be moved.
    try {
      text = detail::read_file(file);
    } catch (const Error& e) {
      st.log(LogLevel::Error, std::string("cannot read the account profile: ") + e.what());
      return;
    }
    if (!text) return;
    out.valid.push_back(parse_profile(*text, file));
    return;
  } catch (const std::system_error& e) {
    st.log(LogLevel::Error, "cannot read the account profile " + file.string() + ": " + e.what());
    return;
  } catch (const std::exception& e) {
    problem = e.what();
  }
  const fs::path aside = set_aside(file);
  st.log(LogLevel::Error,
         "the account profile " + file.string() + " is damaged (" + problem + "); " +
             (aside.empty() ? std::string("it could not be set aside") : "set aside as " + aside.string()) +
             "; repair it or remove its folder to use that account");
  // When the move failed, the original path is listed, so the account still blocks add_account and
  // shows up in the reports.
  out.damaged.push_back(aside.empty() ? file : aside);
}

// Nothing is cached, and a read can rename damaged files, so even const callers such as
// Client::accounts may change the disk. A missing accounts folder gives two empty lists.
Profiles read_profiles(const detail::State& st) {
  Profiles out;
  std::error_code ec;
  const fs::path folder = st.root() / "accounts";
  if (!fs::is_directory(folder, ec)) return out;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (!entry.is_directory()) continue;
    read_profile(entry.path(), st, out);
  }
  // Directory iteration has no fixed order, so the sort supplies it: by creation time, then by
  // subject for equal times. The default sign-in relies on this to find the first account.
  std::sort(out.valid.begin(), out.valid.end(), [](const StoredProfile& a, const StoredProfile& b) {
    return std::tie(a.created_ms, a.profile.subject) < std::tie(b.created_ms, b.profile.subject);
  });
  std::sort(out.damaged.begin(), out.damaged.end());
  return out;
}

// The list must not be empty; callers check that before asking for the report.
std::string damaged_report(const std::vector<fs::path>& damaged) {
  return "the account profile " + damaged.front().string() + " on this device is damaged";
}

std::string repair_hint() { return "; repair it (as profile.json) or remove its folder"; }

}  // namespace

// The argument checks run before the environment is moved into the state, since they read it.
Client::Client(Environment env, Configuration config) : state_(std::make_shared<detail::State>()) {
  if (!env.dispatch) throw std::invalid_argument("gamesvc::Client needs a dispatcher");
  if (env.data_folder.empty()) throw std::invalid_argument("gamesvc::Client needs a data folder");
  if (!env.issuer_url.empty() && !env.post)
    throw std::invalid_argument("gamesvc::Client needs a transport to reach its issuer");
#ifdef TAZO_GAMESVC_NO_SIGNER
  if (env.issuer_url.empty())
    throw std::invalid_argument("this build of gamesvc::Client signs in only through an issuer");
#endif
  state_->env = std::move(env);
  state_->config = config;
  // A registration given in the environment wins and settings.json is then not read. A file that
  // fails to parse is logged and leaves the defaults, so it does not stop the client from
  // starting.
  if (state_->env.registration) {
    state_->registration = *state_->env.registration;
  } else {
    const fs::path file = state_->root() / "settings.json";
    try {
      if (auto text = detail::read_file(file))
        state_->registration = parse_registration(*text, file.string());
    } catch (const Error& e) {
      state_->log(LogLevel::Error, std::string(e.what()) + "; using the default registration");
    }
  }
  saved_games_ = std::make_unique<SavedGames>(state_);
  achievements_ = std::make_unique<Achievements>(state_);
}

// Defined here because the header only forward-declares SavedGames and Achievements, and
// unique_ptr needs the complete types to delete them.
Client::~Client() = default;

const Configuration& Client::configuration() const { return state_->config; }
const Registration& Client::registration() const { return state_->registration; }
const fs::path& Client::data_folder() const { return state_->env.data_folder; }
bool Client::remote() const { return state_->remote(); }
void Client::set_debug_log(bool on) { state_->debug = on; }
bool Client::debug_log() const { return state_->debug; }
SavedGames& Client::saved_games() { return *saved_games_; }
Achievements& Client::achievements() { return *achievements_; }
std::size_t Client::pending_callbacks() const { return state_->pending + state_->in_flight; }

Profile Client::add_account(const std::string& display_name, const std::string& email) {
  if (display_name.empty()) throw std::invalid_argument("an account needs a display name");
  // The shortest address accepted has three characters, such as a@b.
  if (email.find('@') == std::string::npos || email.size() < 3)
    throw std::invalid_argument("an account needs an e-mail address");
  if (state_->remote()) return detail::add_remote_account(*state_, display_name, email);
  const Profiles profiles = read_profiles(*state_);
  // Looked up before the damage check, so a known e-mail still gets its account back while another
  // profile is damaged. The comparison is exact, including case.
  for (const auto& p : profiles.valid)
    if (p.profile.email == email) return p.profile;
  // The damaged profile may be this very account's: a new subject for its e-mail would be
  // another games-services account, which the game server refuses for that e-mail.
  if (!profiles.damaged.empty())
    throw Error("no account is added while " + damaged_report(profiles.damaged) + repair_hint());
  Profile p{new_subject(), display_name, email};
  // Accounts are listed in the order they were added; two added within one millisecond would
  // otherwise fall back on their random subjects.
  std::int64_t created = detail::now_ms();
  // With the clock at 1000 and a stored account at 1000, the new one gets 1001. This also keeps
  // the order when the clock has been set back.
  for (const auto& q : profiles.valid) created = std::max(created, q.created_ms + 1);
  const json doc = {
      {"subject", p.subject}, {"display_name", p.display_name}, {"email", p.email}, {"created_ms", created}};
  detail::write_file_atomic(state_->account_folder(p.subject) / "profile.json", doc.dump(2) + "\n", 0600);
  state_->debug_log("added an account");
  return p;
}

std::vector<Profile> Client::accounts() const {
  std::vector<Profile> out;
  if (state_->remote()) {
    try {
      for (auto& a : detail::read_remote_accounts(*state_)) out.push_back(std::move(a.profile));
    } catch (const Error& e) {
      state_->log(LogLevel::Error, e.what());
    }
    return out;
  }
  for (auto& p : read_profiles(*state_).valid) out.push_back(std::move(p.profile));
  return out;
}

std::vector<fs::path> Client::damaged_profiles() const {
  if (state_->remote()) return {};
  return read_profiles(*state_).damaged;
}

// Stays in force for later prompted sign-ins until it is replaced, as authenticate reads it
// without clearing it.
void Client::set_sign_in_outcome(SignInOutcome outcome) { state_->outcome = std::move(outcome); }

// The outcome is settled during this call from the profiles as they are now; the signed-in user
// stays as it was until the delivered callback runs.
void Client::authenticate(SignInMode mode, SignInCallback callback) {
  if (state_->remote()) return detail::authenticate_remote(state_, mode, std::move(callback));
  auto& st = *state_;
  std::optional<Profile> chosen;
  std::string report;
  const Profiles stored = read_profiles(st);
  std::vector<Profile> profiles;
  for (const auto& p : stored.valid) profiles.push_back(p.profile);
  if (mode == SignInMode::Silent) {
    try {
      const auto text = detail::read_file(st.root() / "session.json");
      // No session file gives a null document, which leads to an empty subject and so to no match,
      // without a warning.
      const json doc = text ? detail::parse_json(*text) : json();
      const std::string subject = doc.is_object() ? doc.value("subject", "") : "";
      for (const auto& p : profiles)
        if (!subject.empty() && p.subject == subject) chosen = p;
    } catch (const std::exception& e) {
      st.log(LogLevel::Warning, std::string("ignoring the last session: ") + e.what());
    }
    if (!chosen)
      report = stored.damaged.empty() ? "Sign-in required"
                                      : "Sign-in failed: " + damaged_report(stored.damaged) + repair_hint();
  } else {
    const SignInOutcome outcome = st.outcome.value_or(SignInOutcome::signed_in());
    switch (outcome.kind) {
      case SignInOutcome::Kind::SignedIn:
        for (const auto& p : profiles) {
          // An empty account matches the first profile in the list, which is the one added
          // earliest.
          if (outcome.account.empty() || p.email == outcome.account || p.subject == outcome.account) {
            chosen = p;
            break;
          }
        }
        // Damage is reported ahead of a missing account, because the account sought may be the
        // damaged one.
        if (!chosen && !stored.damaged.empty())
          report = "Sign-in failed: " + damaged_report(stored.damaged) + repair_hint();
        else if (!chosen)
          report =
              profiles.empty() ? "No account on this device" : "The chosen account is not on this device";
        break;
      case SignInOutcome::Kind::Cancelled: report = "Sign-in cancelled by the player"; break;
      case SignInOutcome::Kind::Failed:
        report = outcome.report.empty() ? "Sign-in failed" : outcome.report;
        break;
    }
  }
  st.debug_log(chosen ? "sign-in will succeed" : "sign-in will fail: " + report);
  // Captures the state rather than the client, which may be gone by then. A failed sign-in clears
  // the previous user as well, and dropping the token keeps one made for another account from
  // being returned.
  st.deliver([s = state_, chosen, report, callback = std::move(callback)] {
    s->user = chosen;
    s->token.reset();
    if (chosen) {
      // Failing to store the session costs the next silent sign-in, not this one, so it is just a
      // warning.
      try {
        detail::write_file_atomic(s->root() / "session.json",
                                  json{{"subject", chosen->subject}}.dump() + "\n", 0600);
      } catch (const Error& e) {
        s->log(LogLevel::Warning, std::string("cannot remember the session: ") + e.what());
      }
    }
    if (callback) callback(chosen.has_value(), chosen ? "Signed in" : report);
  });
}

// Clears the user and what was held for them in memory, and removes the session file so that a
// silent sign-in finds no account. The profiles stay on disk.
void Client::sign_out() {
  ++state_->generation;
  state_->user.reset();
  state_->token.reset();
  state_->snapshots.clear();
  std::error_code ec;
  fs::remove(state_->root() / "session.json", ec);
}

LocalUser Client::local_user() const {
  LocalUser u;
  if (!state_->user) return u;
  u.authenticated = true;
  u.id = state_->user->subject;
  u.user_name = state_->user->display_name;
  if (state_->config.email()) u.email = state_->user->email;
  return u;
}

fs::path Client::public_key_path() {
  if (state_->remote()) throw Error("a client signed in through an issuer has no key of its own");
#ifdef TAZO_GAMESVC_NO_SIGNER
  throw Error("this build has no token signer");
#else
  // The signer is loaded once and shared with id_token(), so the key file returned belongs to the
  // key that signs the tokens.
  if (!state_->signer) state_->signer = TokenSigner::load_or_create(state_->env.data_folder);
  return state_->signer->public_key_file();
#endif
}

std::optional<std::string> Client::id_token() {
  auto& st = *state_;
  if (!st.user || !st.config.id_token()) return std::nullopt;
  const std::int64_t now = st.now_seconds();
  if (st.remote()) {
    // The next token is asked for ahead of this one's end: a tenth of its life, 5 minutes at most.
    const std::int64_t ahead = std::clamp<std::int64_t>((st.token_exp - st.token_got) / 10, 1, 300);
    if (!st.token || now + ahead >= st.token_exp) detail::refresh_remote_token(state_);
    // The current token is still handed out while its successor is being fetched, right up to its
    // end; after that there is none until a new one has arrived.
    if (st.token && now < st.token_exp) return st.token;
    return std::nullopt;
  }
  // Reused while more than 60 seconds remain: with an end at 1000 it is returned at 939 and
  // replaced at 940. A lifetime of 60 therefore mints a token on each call.
  if (st.token && now + 60 < st.token_exp) return st.token;
#ifdef TAZO_GAMESVC_NO_SIGNER
  return std::nullopt;
#else
  try {
    if (!st.signer) st.signer = TokenSigner::load_or_create(st.env.data_folder);
    TokenClaims claims;
    claims.iss = st.registration.issuer;
    claims.aud = st.registration.client_id;
    claims.sub = st.user->subject;
    // The address goes into the token only if the app requested e-mail, the same rule as in
    // local_user().
    if (st.config.email()) claims.email = st.user->email;
    claims.iat = now;
    claims.exp = now + st.registration.token_lifetime_seconds;
    st.token = st.signer->mint(claims);
    st.token_exp = claims.exp;
    st.debug_log("minted an ID token");
    return st.token;
  } catch (const Error& e) {
    st.log(LogLevel::Error, std::string("cannot make an ID token: ") + e.what());
    return std::nullopt;
  }
#endif
}

// ---- the process-wide client ---------------------------------------------------------------

namespace {
std::unique_ptr<Client> g_instance;
bool g_active = false;
}  // namespace

Client& Platform::initialize_instance(Environment env, Configuration config) {
  // Built before the old client is replaced, so if the constructor throws, the earlier client and
  // its active flag remain. After a success the new client must be activated again.
  auto fresh = std::make_unique<Client>(std::move(env), config);
  g_instance = std::move(fresh);
  g_active = false;
  return *g_instance;
}
Client* Platform::instance() { return g_instance.get(); }
// Without a client this leaves the platform inactive, so a client made later does not become
// active by itself.
void Platform::activate() { g_active = g_instance != nullptr; }
void Platform::reset() {
  g_instance.reset();
  g_active = false;
}

bool Social::active() { return g_active && g_instance; }
LocalUser Social::local_user() { return active() ? g_instance->local_user() : LocalUser{}; }
std::optional<std::string> Social::id_token() { return active() ? g_instance->id_token() : std::nullopt; }

}  // namespace gamesvc
