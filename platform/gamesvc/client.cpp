#include "platform/gamesvc/client.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/gamesvc/detail/files.hpp"
#include "platform/gamesvc/detail/json_problem.hpp"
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
  static constexpr const char* kNames[] = {"debug", "warning", "error"};
  std::cerr << "[gamesvc] " << kNames[static_cast<int>(level)] << ": " << text << '\n';
}

void State::deliver(std::function<void()> fn) {
  ++pending;
  env.dispatch([self = shared_from_this(), fn = std::move(fn)] {
    --self->pending;
    fn();
  });
}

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

std::string new_subject() {
  unsigned char raw[21];
  if (RAND_bytes(raw, sizeof raw) != 1) throw Error("cannot draw random bytes for a subject id");
  std::string s;
  for (std::size_t i = 0; i < sizeof raw; ++i) {
    const int digit = raw[i] % 10;
    s.push_back(static_cast<char>('0' + (i == 0 && digit == 0 ? 1 : digit)));
  }
  return s;
}

struct StoredProfile {
  Profile profile;
  std::int64_t created_ms = 0;
};

std::optional<StoredProfile> read_profile(const fs::path& file, const detail::State& st) {
  try {
    const auto text = detail::read_file(file);
    if (!text) return std::nullopt;
    const json doc = detail::parse_json(*text);
    StoredProfile p;
    p.profile.subject = doc.at("subject").get<std::string>();
    p.profile.display_name = doc.at("display_name").get<std::string>();
    p.profile.email = doc.at("email").get<std::string>();
    p.created_ms = doc.value("created_ms", std::int64_t{0});
    if (p.profile.subject != file.parent_path().filename().string())
      throw Error("the subject does not match its folder");
    return p;
  } catch (const std::exception& e) {
    // A damaged profile is skipped, not removed: nothing of the player's is lost.
    st.log(LogLevel::Error, "skipping the account profile " + file.string() + ": " + e.what());
    return std::nullopt;
  }
}

std::vector<StoredProfile> read_profiles(const detail::State& st) {
  std::vector<StoredProfile> out;
  std::error_code ec;
  const fs::path folder = st.root() / "accounts";
  if (!fs::is_directory(folder, ec)) return out;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (!entry.is_directory()) continue;
    if (auto p = read_profile(entry.path() / "profile.json", st)) out.push_back(std::move(*p));
  }
  std::sort(out.begin(), out.end(), [](const StoredProfile& a, const StoredProfile& b) {
    return std::tie(a.created_ms, a.profile.subject) < std::tie(b.created_ms, b.profile.subject);
  });
  return out;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Client::Client(Environment env, Configuration config) : state_(std::make_shared<detail::State>()) {
  if (!env.dispatch) throw std::invalid_argument("gamesvc::Client needs a dispatcher");
  if (env.data_folder.empty()) throw std::invalid_argument("gamesvc::Client needs a data folder");
  state_->env = std::move(env);
  state_->config = config;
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

Client::~Client() = default;

const Configuration& Client::configuration() const { return state_->config; }
const Registration& Client::registration() const { return state_->registration; }
const fs::path& Client::data_folder() const { return state_->env.data_folder; }
void Client::set_debug_log(bool on) { state_->debug = on; }
bool Client::debug_log() const { return state_->debug; }
SavedGames& Client::saved_games() { return *saved_games_; }
Achievements& Client::achievements() { return *achievements_; }
std::size_t Client::pending_callbacks() const { return state_->pending; }

Profile Client::add_account(const std::string& display_name, const std::string& email) {
  if (display_name.empty()) throw std::invalid_argument("an account needs a display name");
  if (email.find('@') == std::string::npos || email.size() < 3)
    throw std::invalid_argument("an account needs an e-mail address");
  for (const auto& p : read_profiles(*state_))
    if (p.profile.email == email) return p.profile;
  Profile p{new_subject(), display_name, email};
  const json doc = {
      {"subject", p.subject}, {"display_name", p.display_name}, {"email", p.email}, {"created_ms", now_ms()}};
  detail::write_file_atomic(state_->account_folder(p.subject) / "profile.json", doc.dump(2) + "\n", 0600);
  state_->debug_log("added an account");
  return p;
}

std::vector<Profile> Client::accounts() const {
  std::vector<Profile> out;
  for (auto& p : read_profiles(*state_)) out.push_back(std::move(p.profile));
  return out;
}

void Client::set_sign_in_outcome(SignInOutcome outcome) { state_->outcome = std::move(outcome); }

void Client::authenticate(SignInMode mode, SignInCallback callback) {
  auto& st = *state_;
  std::optional<Profile> chosen;
  std::string report;
  const auto profiles = accounts();
  if (mode == SignInMode::Silent) {
    try {
      const auto text = detail::read_file(st.root() / "session.json");
      const json doc = text ? detail::parse_json(*text) : json();
      const std::string subject = doc.is_object() ? doc.value("subject", "") : "";
      for (const auto& p : profiles)
        if (!subject.empty() && p.subject == subject) chosen = p;
    } catch (const std::exception& e) {
      st.log(LogLevel::Warning, std::string("ignoring the last session: ") + e.what());
    }
    if (!chosen) report = "Sign-in required";
  } else {
    const SignInOutcome outcome = st.outcome.value_or(SignInOutcome::signed_in());
    switch (outcome.kind) {
      case SignInOutcome::Kind::SignedIn:
        for (const auto& p : profiles) {
          if (outcome.account.empty() || p.email == outcome.account || p.subject == outcome.account) {
            chosen = p;
            break;
          }
        }
        if (!chosen)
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
  st.deliver([s = state_, chosen, report, callback = std::move(callback)] {
    s->user = chosen;
    s->token.reset();
    if (chosen) {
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

void Client::sign_out() {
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
  if (!state_->signer) state_->signer = TokenSigner::load_or_create(state_->env.data_folder);
  return state_->signer->public_key_file();
}

std::optional<std::string> Client::id_token() {
  auto& st = *state_;
  if (!st.user || !st.config.id_token()) return std::nullopt;
  const std::int64_t now = st.now_seconds();
  if (st.token && now + 60 < st.token_exp) return st.token;
  try {
    if (!st.signer) st.signer = TokenSigner::load_or_create(st.env.data_folder);
    TokenClaims claims;
    claims.iss = st.registration.issuer;
    claims.aud = st.registration.client_id;
    claims.sub = st.user->subject;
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
}

// ---- the process-wide client ---------------------------------------------------------------

namespace {
std::unique_ptr<Client> g_instance;
bool g_active = false;
}  // namespace

Client& Platform::initialize_instance(Environment env, Configuration config) {
  auto fresh = std::make_unique<Client>(std::move(env), config);
  g_instance = std::move(fresh);
  g_active = false;
  return *g_instance;
}
Client* Platform::instance() { return g_instance.get(); }
void Platform::activate() { g_active = g_instance != nullptr; }
void Platform::reset() {
  g_instance.reset();
  g_active = false;
}

bool Social::active() { return g_active && g_instance; }
LocalUser Social::local_user() { return active() ? g_instance->local_user() : LocalUser{}; }
std::optional<std::string> Social::id_token() { return active() ? g_instance->id_token() : std::nullopt; }

}  // namespace gamesvc
