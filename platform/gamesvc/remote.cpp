/*
 * Signs a device's accounts in through a remote issuer and keeps the ID token fresh. An account
 * starts in the accounts file with an empty subject and secret; its first sign-in registers it,
 * stores both, and then asks for a token, while later sign-ins and refreshes go straight to the
 * token request. Requests go through post, which hands answers to the dispatcher, where the state
 * is updated. The generation counter ties a token request to the sign-in it was made under, so a
 * late answer cannot install its token after a newer attempt.
 */
#include "platform/gamesvc/detail/remote.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/gamesvc/detail/files.hpp"
#include "platform/gamesvc/detail/json_problem.hpp"
#include "platform/gamesvc/detail/state.hpp"
#include "platform/gamesvc/error.hpp"

namespace gamesvc::detail {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Limits on what is accepted from disk and from the issuer; larger input is refused before it is
// parsed.
constexpr std::size_t kMaxAccountsFileBytes = 1024 * 1024;
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;
constexpr std::size_t kMaxTokenBytes = 8192;
constexpr std::size_t kSecretChars = 43;  // 256 bits, base64url without padding
constexpr std::int64_t kRetryAfterFailureSeconds = 30;
constexpr std::int64_t kLongestTokenSeconds = 86400;

fs::path accounts_file(const State& st) { return st.root() / "remote-accounts.json"; }

// The empty string is refused, so a subject that passes is also known to be present.
bool digits(const std::string& s) {
  return !s.empty() && s.size() <= 32 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
// True for the empty string; callers check the length themselves.
bool base64url(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}
// Tests the shape alone: the size, exactly two dots, and base64url characters elsewhere. The
// signature and the claims are not read here.
bool plausible_token(const std::string& t) {
  if (t.empty() || t.size() > kMaxTokenBytes || std::count(t.begin(), t.end(), '.') != 2) return false;
  return std::all_of(t.begin(), t.end(), [](char c) { return c == '.' || base64url(std::string(1, c)); });
}

// The accounts of this data folder. They belong to the issuer that registered them: a data
// folder signs in through one issuer (in a browser, its page's origin).
json read_document(const State& st) {
  const fs::path file = accounts_file(st);
  const auto text = read_file(file);
  // A missing file counts as a device without accounts, and callers can append to this document
  // directly.
  if (!text) return json{{"accounts", json::array()}};
  const std::string where = file.string();
  if (text->size() > kMaxAccountsFileBytes) throw Error(where + ": larger than 1 MiB");
  json doc = parse_json(*text, where);
  if (!doc.is_object() || !doc.contains("accounts") || !doc["accounts"].is_array())
    throw Error(where + ": not an accounts file");
  for (const json& a : doc["accounts"]) {
    // A missing key yields null through the default, which fails the type test, so an absent field
    // and one of the wrong type end in the same Error.
    const bool ok = a.is_object() && a.value("email", json()).is_string() &&
                    a.value("display_name", json()).is_string() && a.value("subject", json()).is_string() &&
                    a.value("secret", json()).is_string() &&
                    a.value("created_ms", json()).is_number_integer();
    if (!ok) throw Error(where + ": an account entry is damaged; repair or remove the file");
    const std::string subject = a["subject"], secret = a["secret"];
    // Subject and secret must be both empty (not registered) or both set (registered). An entry
    // with subject "123" and no secret is damaged.
    if (subject.empty() != secret.empty() || (!subject.empty() && !digits(subject)))
      throw Error(where + ": an account entry is damaged; repair or remove the file");
  }
  return doc;
}

std::string url_of(const State& st, const char* path) {
  std::string base = st.env.issuer_url;
  // A base with or without a trailing slash gives the same address, so path must not begin with
  // one.
  if (base.empty() || base.back() != '/') base.push_back('/');
  return base + path;
}

// The data of an accepted answer, or none (the reason in `why`) for anything else.
std::optional<json> accepted_data(int status, const std::string& body, std::string& why) {
  // Status 0 stands for no answer at all; the transport reports it in place of an HTTP status.
  if (status == 0) {
    why = "the sign-in service cannot be reached";
    return std::nullopt;
  }
  if (status == 409) {
    why = "the e-mail has an account on the sign-in service that this device does not hold";
    return std::nullopt;
  }
  if (status == 401) {
    why = "the sign-in service refused this device's account";
    return std::nullopt;
  }
  if (status == 429) {
    why = "too many tries at the sign-in service; try again later";
    return std::nullopt;
  }
  if (status != 200) {
    why = "the sign-in service answered with status " + std::to_string(status);
    return std::nullopt;
  }
  // Set before the checks, so each refusal below has its reason. It also stays set on success, and
  // callers report it when the data lacks the fields they need.
  why = "the sign-in service gave an answer that cannot be read";
  if (body.size() > kMaxAnswerBytes) return std::nullopt;
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so fails the
  // next test. The code must be the string "10003"; the number 10003 does not match.
  const json doc = json::parse(body, nullptr, false);
  if (!doc.is_object() || doc.value("code", json()) != "10003" || !doc.contains("data") ||
      !doc["data"].is_object())
    return std::nullopt;
  return doc["data"];
}

void post(const std::shared_ptr<State>& st, const char* path, FormFields fields,
          std::function<void(int, std::string)> done) {
  // Counted before the call because the transport may answer at once. The count drops when the
  // dispatcher runs the answer, not when the answer arrives.
  ++st->in_flight;
  // The transport may call back at once, or never after the client is gone: the state it
  // holds stays alive, and the answer is handed to the dispatcher like every callback.
  auto answered = std::make_shared<bool>(false);
  st->env.post(url_of(*st, path), fields,
               [st, answered, done = std::move(done)](int status, std::string body) {
                 if (*answered) return;  // a transport that answers twice is heard once
                 *answered = true;
                 st->deliver([st, done, status, body = std::move(body)]() mutable {
                   --st->in_flight;
                   done(status, std::move(body));
                 });
               });
}

// Replaces the entry of `profile.email` with the registered one.
void store_registration(State& st, const Profile& profile, const std::string& secret) {
  // The file is read again because it may have changed while the request was on its way; writing
  // back an older copy would lose accounts added since.
  json doc = read_document(st);
  for (json& a : doc["accounts"]) {
    if (a["email"] == profile.email) {
      a["subject"] = profile.subject;
      a["secret"] = secret;
    }
  }
  // The file holds the account secrets, hence mode 0600.
  write_file_atomic(accounts_file(st), doc.dump(2) + "\n", 0600);
}

// Takes a token answer into the state; false when it is not one.
bool take_token(State& st, const json& data) {
  const json token = data.value("id_token", json());
  const json exp = data.value("expires_at", json());
  if (!token.is_string() || !plausible_token(token.get<std::string>()) || !exp.is_number_integer())
    return false;
  // With now at 1000, an expiry of 1000 is refused, 4600 is kept as it is, and 200000 is cut to
  // 87400.
  const std::int64_t now = st.now_seconds();
  const std::int64_t expires = exp.get<std::int64_t>();
  if (expires <= now) return false;
  // Reached only after all the checks, so a refused answer leaves the previous token and its times
  // in place.
  st.token = token.get<std::string>();
  // A clock far ahead of ours does not make a token live longer here than any issuer gives.
  st.token_exp = std::min(expires, now + kLongestTokenSeconds);
  st.token_got = now;
  return true;
}

// A sign-in or sign-out after the request was made supersedes it: its token is dropped.
void fetch_token(const std::shared_ptr<State>& st, RemoteAccount account,
                 std::function<void(bool, std::string)> done) {
  post(st, "signin/token", {{"subject", account.profile.subject}, {"secret", account.secret}},
       [st, generation = st->generation, done = std::move(done)](int status, std::string body) {
         // Compared before the answer is looked at, so an outdated one cannot change the token.
         if (st->generation != generation) return done(false, "the sign-in was superseded");
         std::string why;
         const auto data = accepted_data(status, body, why);
         if (!data || !take_token(*st, *data)) return done(false, why);
         done(true, {});
       });
}

}  // namespace

std::vector<RemoteAccount> read_remote_accounts(const State& st) {
  std::vector<RemoteAccount> out;
  const json doc = read_document(st);
  for (const json& a : doc["accounts"]) {
    out.push_back(
        RemoteAccount{Profile{a["subject"], a["display_name"], a["email"]}, a["secret"], a["created_ms"]});
  }
  // Equal creation times keep their order in the file. The order matters: an interactive sign-in
  // with no account named takes the first entry.
  std::stable_sort(out.begin(), out.end(), [](const RemoteAccount& x, const RemoteAccount& y) {
    return x.created_ms < y.created_ms;
  });
  return out;
}

// An e-mail already in the file returns its stored entry without writing; the display name passed
// in is then ignored.
Profile add_remote_account(State& st, const std::string& display_name, const std::string& email) {
  json doc = read_document(st);
  for (const json& a : doc["accounts"])
    if (a["email"] == email) return Profile{a["subject"], a["display_name"], a["email"]};
  // The empty subject and secret mark the entry as unregistered, which authenticate_remote
  // recognises by the empty secret.
  doc["accounts"].push_back({{"email", email},
                             {"display_name", display_name},
                             {"subject", ""},
                             {"secret", ""},
                             {"created_ms", now_ms()}});
  write_file_atomic(accounts_file(st), doc.dump(2) + "\n", 0600);
  st.debug_log("added an account, to be registered at its first sign-in");
  return Profile{"", display_name, email};
}

void authenticate_remote(const std::shared_ptr<State>& s, SignInMode mode, SignInCallback callback) {
  State& st = *s;
  // The generation moves on at once, so a token request still on its way is dropped. The user and
  // the token are cleared later, on the dispatcher, just before the callback hears of the failure.
  auto fail = [s, callback](std::string report) {
    s->debug_log("sign-in will fail: " + report);
    ++s->generation;
    s->deliver([s, report, callback] {
      s->user.reset();
      s->token.reset();
      if (callback) callback(false, report);
    });
  };
  std::vector<RemoteAccount> accounts;
  try {
    accounts = read_remote_accounts(st);
  } catch (const Error& e) {
    // The log gets the file and the fault; the callback gets only a general text.
    st.log(LogLevel::Error, e.what());
    return fail("Sign-in failed: the accounts file of this device is damaged");
  }
  std::optional<RemoteAccount> chosen;
  if (mode == SignInMode::Silent) {
    try {
      const auto text = read_file(st.root() / "session.json");
      // Without a session file doc is null, subject becomes empty, and the sign-in ends in
      // "Sign-in required". A subject that is not a string throws and is handled as a damaged
      // session.
      const json doc = text ? parse_json(*text) : json();
      const std::string subject = doc.is_object() ? doc.value("subject", "") : "";
      for (const auto& a : accounts)
        if (!subject.empty() && a.profile.subject == subject) chosen = a;
    } catch (const std::exception& e) {
      st.log(LogLevel::Warning, std::string("ignoring the last session: ") + e.what());
    }
    if (!chosen) return fail("Sign-in required");
  } else {
    // With no outcome set, the sign-in proceeds as if the player had accepted without naming an
    // account.
    const SignInOutcome outcome = st.outcome.value_or(SignInOutcome::signed_in());
    switch (outcome.kind) {
      case SignInOutcome::Kind::Cancelled: return fail("Sign-in cancelled by the player");
      case SignInOutcome::Kind::Failed:
        return fail(outcome.report.empty() ? "Sign-in failed" : outcome.report);
      case SignInOutcome::Kind::SignedIn: break;
    }
    for (const auto& a : accounts) {
      // The account may be named by e-mail or by subject. An empty name matches the first entry,
      // which is the oldest.
      if (outcome.account.empty() || a.profile.email == outcome.account ||
          (!a.profile.subject.empty() && a.profile.subject == outcome.account)) {
        chosen = a;
        break;
      }
    }
    if (!chosen)
      return fail(accounts.empty() ? "No account on this device"
                                   : "The chosen account is not on this device");
  }

  // Ends the sign-in once a token is there (or is not).
  auto finish = [s, callback](RemoteAccount account) {
    // Binding the account first gives the callback shape fetch_token expects. The registration
    // path needs this, as it learns the subject and secret only after finish is made.
    return [s, callback, account](bool ok, std::string why) {
      if (!ok) {
        s->log(LogLevel::Warning, "sign-in failed: " + why);
        s->user.reset();
        s->token.reset();
        if (callback) callback(false, "Sign-in failed: " + why);
        return;
      }
      // On success take_token has already stored the token, so the user appears only when a token
      // is there.
      s->user = account.profile;
      // Failing to write the session does not fail the sign-in; a later silent sign-in just cannot
      // rely on it.
      try {
        write_file_atomic(s->root() / "session.json",
                          json{{"subject", account.profile.subject}}.dump() + "\n", 0600);
      } catch (const Error& e) {
        s->log(LogLevel::Warning, std::string("cannot remember the session: ") + e.what());
      }
      s->debug_log("signed in through the sign-in service");
      if (callback) callback(true, "Signed in");
    };
  };
  st.user.reset();
  st.token.reset();
  // Must come before fetch_token or the registration captures the counter, or their own answers
  // would look superseded.
  ++st.generation;
  if (!chosen->secret.empty()) return fetch_token(s, *chosen, finish(*chosen));
  // First sign-in of this account: register it, keep the secret, then get a token.
  post(s, "signin/register", {{"email", chosen->profile.email}, {"name", chosen->profile.display_name}},
       [s, account = *chosen, finish, generation = st.generation](int status, std::string body) mutable {
         std::string why;
         const auto data = accepted_data(status, body, why);
         const json subject = data ? data->value("subject", json()) : json();
         const json secret = data ? data->value("secret", json()) : json();
         // The type tests come first because converting a json value that is not a string would
         // throw. Without data both values are null and why holds the reason.
         if (!subject.is_string() || !digits(subject) || !secret.is_string() ||
             secret.get<std::string>().size() != kSecretChars || !base64url(secret))
           return finish(account)(false, why);
         account.profile.subject = subject;
         account.secret = secret;
         try {
           store_registration(*s, account.profile, account.secret);
         } catch (const Error& e) {
           // Without the secret kept, the account could never be signed in again.
           s->log(LogLevel::Error, std::string("cannot keep the registered account: ") + e.what());
           return finish(account)(false, "this device cannot keep its account");
         }
         // Checked after the secret is stored, so a superseded registration still keeps its
         // account. It must precede fetch_token, which would capture the newer generation and let
         // the outdated sign-in through.
         if (s->generation != generation) return finish(account)(false, "the sign-in was superseded");
         fetch_token(s, account, finish(account));
       });
}

void refresh_remote_token(const std::shared_ptr<State>& s) {
  State& st = *s;
  const std::int64_t now = st.now_seconds();
  // One refresh runs at a time, and only for a signed-in user. After a failure at 1000 the next
  // try is allowed from 1030 on.
  if (!st.user || st.refreshing || now < st.next_refresh_try) return;
  std::optional<RemoteAccount> account;
  try {
    for (auto& a : read_remote_accounts(st))
      if (a.profile.subject == st.user->subject && !a.secret.empty()) account = a;
  } catch (const Error& e) {
    // A damaged file leaves account empty, so the wait below also keeps this error from being
    // logged at each call.
    st.log(LogLevel::Error, e.what());
  }
  if (!account) {
    st.next_refresh_try = now + kRetryAfterFailureSeconds;
    return;
  }
  st.refreshing = true;
  const std::string subject = st.user->subject;
  fetch_token(s, *account, [s, subject](bool ok, std::string why) {
    // Cleared on every outcome, a superseded answer included; otherwise no later refresh could
    // start.
    s->refreshing = false;
    if (ok) return s->debug_log("refreshed the ID token");
    // The clock is read again because the answer may come long after the request. A failed refresh
    // leaves the user and the current token as they are.
    s->next_refresh_try = s->now_seconds() + kRetryAfterFailureSeconds;
    s->log(LogLevel::Warning, "cannot refresh the ID token: " + why);
  });
}

}  // namespace gamesvc::detail
