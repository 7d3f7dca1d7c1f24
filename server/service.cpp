/*
 * Answers the app's form posts. handle() checks the form, request id and version, then hands on to
 * a log-in with an ID token, a log-in with a key, a marker query or an unlock. Each does its
 * reading and writing in a job queued on the store and builds the answer in the callback that
 * follows, with a shared Outcome carrying the findings between the two; a key log-in adds a worker
 * step in the middle for the hashing. Sessions are stored as a selector and a digest of the access
 * token, not as the token.
 */
#include "server/service.hpp"

#include "server/crypto.hpp"
#include "server/form.hpp"

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

namespace tazo::server {

namespace {

constexpr std::size_t kAccessTokenBytes = 32;
// The first 8 of the 32 token bytes serve to look a session up; the other 24 reach the store only
// inside the digest.
constexpr std::size_t kSelectorBytes = 8;
constexpr std::size_t kMaxLoginKeyBytes = 256;
constexpr std::size_t kMaxMarkerIdBytes = 128;

}  // namespace

// Decodes each sequence fully: n is the number of continuation bytes, with 4 marking an impossible
// lead byte. For E2 82 AC n is 2, the lead byte gives 2, and the two steps give 0x82 and then
// 0x20AC.
bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80             ? 0
                    : (b & 0xE0) == 0xC0 ? 1
                    : (b & 0xF0) == 0xE0 ? 2
                    : (b & 0xF8) == 0xF0 ? 3
                                         : 4;
    if (n == 4 || i + n >= s.size()) return false;
    std::uint32_t cp = n == 0 ? b : b & (0x3F >> n);
    for (std::size_t k = 1; k <= n; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms by the least code point for each length (C0 80 decodes to 0, below
    // 0x80), surrogates, and values past the end of Unicode.
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// Shared by the log-ins and by key registration, so an address that can be registered is one the
// log-ins accept. Lengths are in bytes, and non-ASCII is allowed as long as it is valid UTF-8.
bool PlausibleEmail(std::string_view e) {
  if (e.size() < 3 || e.size() > 254) return false;
  std::size_t at = e.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == e.size() || e.find('@', at + 1) != e.npos)
    return false;
  return ValidUtf8(e) && std::none_of(e.begin(), e.end(), [](char c) {
           auto u = static_cast<unsigned char>(c);
           return u <= 0x20 || u == 0x7F;
         });
}

std::string AnswerBody(std::string_view code, std::string_view email, std::string_view access_token,
                       const std::vector<bool>& marker) {
  // ordered_json keeps the members in the record's field order.
  nlohmann::ordered_json data;
  data["email"] = email;
  data["googleToken"] = "";
  data["access_token"] = access_token;
  data["keyLoginDummy"] = "";
  data["marker"] = marker;
  data["achieve"] = nlohmann::ordered_json::array();
  nlohmann::ordered_json answer;
  answer["code"] = code;
  answer["data"] = std::move(data);
  // Form values are checked for UTF-8 nowhere, so replace rather than throw on a bad byte.
  return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Reply Refusal(codes::Code code, std::string cid) {
  return Reply{code.status, AnswerBody(code.code, "", "", {}), std::move(cid)};
}

Service::Service(ServiceSettings settings, std::vector<std::string> marker_names, KeyRing keys, Store& store,
                 WorkerPool& workers, std::shared_ptr<spdlog::logger> log)
    : settings_(std::move(settings)),
      marker_names_(std::move(marker_names)),
      keys_(std::move(keys)),
      store_(store),
      workers_(workers),
      log_(std::move(log)),
      key_tries_per_address_(settings_.key_login_per_address),
      key_tries_per_email_(settings_.key_login_per_email) {
  for (std::size_t i = 0; i < marker_names_.size(); ++i) marker_positions_.emplace(marker_names_[i], i);
  std::vector<int> stored;
  store_.run([&stored](Transaction& tx) { stored = tx.login_key_costs(); });
  set_key_costs(stored);
}

// Replaces the set of costs that check_key() works through. The dummies are made before the lock
// is taken because dummy_hash() locks the same mutex, and hashing is slow.
void Service::set_key_costs(const std::vector<int>& stored) {
  std::set<int> costs{settings_.key_hash_cost.log2_n};
  for (int c : stored) {
    if (KeyHashCostAllowed(KeyHashCost{c, 8, 1})) costs.insert(c);
  }
  for (int c : costs) dummy_hash(c);  // made here rather than in the middle of a log-in
  std::lock_guard lock(key_costs_mutex_);
  key_costs_ = std::move(costs);
}

// Hashes outside the lock, so two threads may both make a hash for one cost; emplace keeps the
// first and both get that one.
const std::string& Service::dummy_hash(int cost) {
  {
    std::lock_guard lock(key_costs_mutex_);
    auto it = dummy_hashes_.find(cost);
    if (it != dummy_hashes_.end()) return it->second;
  }
  std::string hash = HashLoginKey(RandomBytes(16), KeyHashCost{cost, 8, 1});
  std::lock_guard lock(key_costs_mutex_);
  return dummy_hashes_.emplace(cost, std::move(hash)).first->second;  // std::map: stays put
}

// Does one hash check for each known cost, so that an unknown e-mail takes the same work as a
// known one. With costs 14 and 15 and a key stored at 15, cost 14 runs on a dummy and 15 on the
// real hash; with no readable stored hash both run on dummies and the result is false.
bool Service::check_key(const std::string& key, const std::string& stored) {
  auto own = LoginKeyHashCost(stored);
  std::vector<int> costs;
  {
    std::lock_guard lock(key_costs_mutex_);
    // A key registered meanwhile by another process at a cost we did not know of.
    if (own) key_costs_.insert(own->log2_n);
    costs.assign(key_costs_.begin(), key_costs_.end());
  }
  bool match = false;
  for (int cost : costs) {
    if (own && own->log2_n == cost) {
      match = VerifyLoginKey(key, stored);
    } else {
      VerifyLoginKey(key, dummy_hash(cost));
    }
  }
  return match;
}

std::int64_t Service::now() const {
  if (settings_.clock) return settings_.clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The strings found by form->get() belong to the form, which is gone when this returns, so the
// handlers copy what their jobs need. Of the ids, 10002 logs in with an ID token, 40001 with a
// key, 10003 asks for the markers and 20001 unlocks one.
void Service::handle(std::string_view body, std::string_view client, Done done) {
  auto form = ParseForm(body);
  if (!form) return done(Refusal(codes::kMalformed));
  const std::string* cid = form->get("cid");
  if (cid == nullptr) return done(Refusal(codes::kMalformed));
  if (*cid != "10002" && *cid != "40001" && *cid != "10003" && *cid != "20001") {
    return done(Refusal(codes::kUnknownCid));
  }
  // From here on `cid` is one of ours, so it may appear in the log line.
  std::string known_cid = *cid;
  Done tagged = [known_cid, done = std::move(done)](Reply r) {
    r.cid = known_cid;
    done(std::move(r));
  };
  const std::string* version = form->get("version");
  if (version == nullptr) return tagged(Refusal(codes::kMalformed));
  if (!settings_.versions.accepts(*version)) return tagged(Refusal(codes::kVersionRefused));

  auto field = [&](const char* name) { return form->get(name); };
  if (known_cid == "10002") {
    const std::string* email = field("email");
    const std::string* token = field("token");
    if (email == nullptr || token == nullptr || !PlausibleEmail(*email))
      return tagged(Refusal(codes::kMalformed));
    return login_google(*email, *token, std::move(tagged));
  }
  if (known_cid == "40001") {
    const std::string* email = field("email");
    const std::string* key = field("key");
    if (email == nullptr || key == nullptr || !PlausibleEmail(*email) || key->size() > kMaxLoginKeyBytes) {
      return tagged(Refusal(codes::kMalformed));
    }
    return login_key(*email, *key, std::string(client), std::move(tagged));
  }
  const std::string* token = field("token");
  if (token == nullptr) return tagged(Refusal(codes::kMalformed));
  if (known_cid == "10003") return marker_request(*token, std::move(tagged));
  const std::string* marker_id = field("marker_id");
  if (marker_id == nullptr || marker_id->size() > kMaxMarkerIdBytes)
    return tagged(Refusal(codes::kMalformed));
  return unlock(*token, *marker_id, std::move(tagged));
}

Service::AccessToken Service::new_access_token() const {
  std::string raw = RandomBytes(kAccessTokenBytes);
  Sha256Digest digest = Sha256(raw);
  return AccessToken{EncodeBase64Url(raw), raw.substr(0, kSelectorBytes),
                     std::string(reinterpret_cast<const char*>(digest.data()), digest.size())};
}

// Derives the same selector and verifier as new_access_token() from a token that a client sends
// back. 32 bytes take (32 * 4 + 2) / 3 = 43 base64url characters, so another length is refused
// before decoding.
std::optional<Service::AccessToken> Service::parse_access_token(std::string_view text) {
  if (text.size() != (kAccessTokenBytes * 4 + 2) / 3) return std::nullopt;
  auto raw = DecodeBase64Url(text);
  if (!raw || raw->size() != kAccessTokenBytes) return std::nullopt;
  Sha256Digest digest = Sha256(*raw);
  return AccessToken{std::string(text), raw->substr(0, kSelectorBytes),
                     std::string(reinterpret_cast<const char*>(digest.data()), digest.size())};
}

std::optional<PlayerRow> Service::check_session(Transaction& tx, const AccessToken& token,
                                                std::int64_t at) const {
  auto session = tx.find_session(token.selector);
  // The selector only finds the row; the digest of the whole token decides, compared in constant
  // time. The end is exclusive: a session issued at 1000 for 86400 seconds is refused from 87400
  // on.
  if (!session || !ConstantTimeEqual(session->verifier, token.verifier) || at >= session->expires_at) {
    return std::nullopt;
  }
  return tx.player(session->player_id);
}

std::vector<bool> Service::flags(const std::vector<std::string>& unlocked) const {
  std::vector<bool> out(marker_names_.size(), false);
  for (const auto& name : unlocked) {
    // A marker that a later content pack dropped keeps its row but has no flag to show.
    auto it = marker_positions_.find(name);
    if (it != marker_positions_.end()) out[it->second] = true;
  }
  return out;
}

// An id of 1 to 9 digits is a position counted from 0, so "7" and "007" mean the same marker, and
// one out of range is not tried as a name. The largest, 999999999, fits size_t, so from_chars
// cannot overflow.
std::optional<std::size_t> Service::marker_index(std::string_view id) const {
  if (!id.empty() && id.size() <= 9 &&
      std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::size_t n = 0;
    std::from_chars(id.data(), id.data() + id.size(), n);
    if (n < marker_names_.size()) return n;
    return std::nullopt;
  }
  auto it = marker_positions_.find(std::string(id));
  if (it == marker_positions_.end()) return std::nullopt;
  return it->second;
}

void Service::issue_session(Transaction& tx, std::int64_t player_id, const AccessToken& token,
                            std::int64_t at) const {
  tx.add_session(player_id, token.selector, token.verifier, at + settings_.access_token_lifetime_seconds);
  tx.trim_sessions(player_id, settings_.max_sessions_per_player);
}

// Only queues work, so the maintenance thread is not kept waiting. Expired sessions go and the
// costs are read in one transaction; the shared vector then carries the costs to a worker, which
// refreshes the set.
void Service::prune() {
  std::int64_t at = now();
  auto costs = std::make_shared<std::vector<int>>();
  // A full queue just moves the pruning to the next round.
  store_.submit(
      [at, costs](Transaction& tx) {
        tx.delete_expired_sessions(at);
        *costs = tx.login_key_costs();
      },
      [this, costs](std::exception_ptr error) {
        if (error) return log_->error("expired sessions not pruned: storage failure");
        // A new cost needs a dummy hash made, which is not work for the store's thread.
        workers_.submit([this, costs] { set_key_costs(*costs); });
      });
}

namespace {

// What a job found, handed from the store thread to the answer.
struct Outcome {
  bool refused = false;
  const char* refusal = nullptr;  // why a log-in was refused, for the log
  std::string email;
  std::vector<std::string> unlocked;
  std::string key_hash;
  std::int64_t player_id = 0;
};

}  // namespace

void Service::login_google(const std::string& email, const std::string& id_token, Done done) {
  std::int64_t at = now();
  TokenCheck check = VerifyIdToken(id_token, keys_, settings_.token_policy, at);
  if (!check.ok()) {
    log_->warn("ID token refused: {}", ToString(check.fault));
    return done(Refusal(codes::kIdTokenRefused));
  }
  if (check.claims.email != email) {
    log_->warn("ID token refused: e-mail differs from the form's");
    return done(Refusal(codes::kIdTokenRefused));
  }
  // Made outside the job, so a repeated run stores the same token that finish will send.
  AccessToken token = new_access_token();
  auto out = std::make_shared<Outcome>();
  auto job = [this, out, email, subject = check.claims.subject, token, at](Transaction& tx) {
    *out = Outcome{};  // a store may run a job again
    // A new e-mail creates a player linked to this account, a player with the same subject just
    // logs in, and one with neither subject nor key is linked now. The refusals return before
    // anything is written.
    auto player = tx.find_player(email);
    std::int64_t id = 0;
    if (!player) {
      id = tx.create_player(email, at);
      tx.set_google_subject(id, subject);
    } else {
      id = player->id;
      // The first games-services account to log in owns the e-mail from then on. A player
      // registered with a key is not one: the same e-mail does not prove the same person, so
      // a games-services account is never linked to it here.
      if (player->google_subject.empty() && !player->key_hash.empty()) {
        out->refusal = "the e-mail belongs to a player with a login key";
        return;
      }
      if (!player->google_subject.empty() && player->google_subject != subject) {
        out->refusal = "another games-services account owns the e-mail";
        return;
      }
      if (player->google_subject.empty()) tx.set_google_subject(id, subject);
    }
    issue_session(tx, id, token, at);
    out->unlocked = tx.unlocked_markers(id);
  };
  auto finish = [this, out, email, token_text = token.text, done](std::exception_ptr error) {
    if (error) {
      log_->error("log-in not stored: storage failure");
      return done(Refusal(codes::kInternal));
    }
    if (out->refusal != nullptr) {
      log_->warn("ID token refused: {}", out->refusal);
      return done(Refusal(codes::kIdTokenRefused));
    }
    done(Reply{200, AnswerBody(codes::kAccepted.code, email, token_text, flags(out->unlocked))});
  };
  // finish holds its own copy of done, so this one can still answer when the store takes no job.
  if (!store_.submit(std::move(job), std::move(finish))) done(Refusal(codes::kBusy));
}

// Runs in stages: the store looks up the hash, a worker checks the key, and the store adds the
// session. Each stage is queued by the one before it, and the first to fail answers.
void Service::login_key(const std::string& email, const std::string& key, const std::string& client,
                        Done done) {
  // Before any work: an address, then an e-mail, that has used up its tries is told to wait.
  auto at = static_cast<double>(now());
  double wait = 0;
  // The order matters: an address out of tries is stopped before it uses up a try of the e-mail.
  // With an empty client only the e-mail is counted.
  bool allowed = (client.empty() || key_tries_per_address_.take(client, at, &wait)) &&
                 key_tries_per_email_.take(email, at, &wait);
  if (!allowed) {
    log_->warn("login key refused: too many tries");
    Reply r = Refusal(codes::kThrottled);
    // Rounds up to whole seconds and to at least 1, so 2.3 becomes 3 and a client is not told to
    // come back too early.
    r.retry_after_seconds = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(wait)));
    return done(std::move(r));
  }
  auto out = std::make_shared<Outcome>();
  auto lookup = [out, email](Transaction& tx) {
    *out = Outcome{};  // a store may run a job again
    // An unknown e-mail is not refused here: the hash stays empty and the worker still does its
    // checks.
    if (auto player = tx.find_player(email)) {
      out->player_id = player->id;
      out->key_hash = player->key_hash;
    }
  };
  auto verify = [this, out, email, key, client, at, done](std::exception_ptr error) {
    if (error) return done(Refusal(codes::kInternal));
    bool queued = workers_.submit([this, out, email, key, client, at, done] {
      // check_key() stands first so that it runs even when there is no stored hash; the other way
      // round an unknown e-mail would be answered faster.
      bool match = check_key(key, out->key_hash) && !out->key_hash.empty();
      if (!match) {
        log_->warn("login key refused");
        return done(Refusal(codes::kLoginKeyRefused));
      }
      // The right key costs no tries.
      if (!client.empty()) key_tries_per_address_.give_back(client, at);
      key_tries_per_email_.give_back(email, at);
      // A key stored at another cost than the configured one moves to it now that we have it.
      std::string rehashed;
      auto own = LoginKeyHashCost(out->key_hash);
      // With a key stored at cost 14 and 15 configured, the key is hashed anew at 15, before the
      // transaction starts.
      if (!own || own->log2_n != settings_.key_hash_cost.log2_n) {
        rehashed = HashLoginKey(key, settings_.key_hash_cost);
      }
      // Read again, since the request may have waited for the store and a worker; the session's
      // lifetime starts here, not at the look-up.
      std::int64_t issued = now();
      AccessToken token = new_access_token();
      // Unlike the other jobs this one must not reset Outcome: player_id and key_hash from the
      // look-up are still needed. A repeated run just overwrites unlocked.
      auto store_session = [this, out, token, issued, rehashed](Transaction& tx) {
        issue_session(tx, out->player_id, token, issued);
        out->unlocked = tx.unlocked_markers(out->player_id);
        if (rehashed.empty()) return;
        // Unless the key was replaced meanwhile.
        auto player = tx.player(out->player_id);
        // Compares with the hash that was checked: if add_player() stored a new key in between,
        // writing this one would bring the old key back.
        if (player && player->key_hash == out->key_hash) tx.set_login_key(out->player_id, rehashed);
      };
      auto finish = [this, out, email, token_text = token.text, done](std::exception_ptr e) {
        if (e) return done(Refusal(codes::kInternal));
        done(Reply{200, AnswerBody(codes::kAccepted.code, email, token_text, flags(out->unlocked))});
      };
      if (!store_.submit(std::move(store_session), std::move(finish))) done(Refusal(codes::kBusy));
    });
    if (!queued) done(Refusal(codes::kBusy));
  };
  if (!store_.submit(std::move(lookup), std::move(verify))) done(Refusal(codes::kBusy));
}

// A token of the wrong shape is refused without a store job. The answer's e-mail comes from the
// session's player.
void Service::marker_request(const std::string& token_text, Done done) {
  auto token = parse_access_token(token_text);
  if (!token) return done(Refusal(codes::kAccessTokenRefused));
  std::int64_t at = now();
  auto out = std::make_shared<Outcome>();
  auto job = [this, out, token = *token, at](Transaction& tx) {
    *out = Outcome{};  // a store may run a job again
    auto player = check_session(tx, token, at);
    if (!player) {
      out->refused = true;
      return;
    }
    out->email = player->email;
    out->unlocked = tx.unlocked_markers(player->id);
  };
  auto finish = [this, out, done](std::exception_ptr error) {
    if (error) return done(Refusal(codes::kInternal));
    if (out->refused) return done(Refusal(codes::kAccessTokenRefused));
    done(Reply{200, AnswerBody(codes::kAccepted.code, out->email, "", flags(out->unlocked))});
  };
  if (!store_.submit(std::move(job), std::move(finish))) done(Refusal(codes::kBusy));
}

// Token shape and marker id are checked before the session, so an unknown marker is reported even
// if the session has expired.
void Service::unlock(const std::string& token_text, const std::string& marker_id, Done done) {
  auto token = parse_access_token(token_text);
  if (!token) return done(Refusal(codes::kAccessTokenRefused));
  auto index = marker_index(marker_id);
  if (!index) return done(Refusal(codes::kUnknownMarker));
  std::int64_t at = now();
  auto out = std::make_shared<Outcome>();
  // The marker's name is stored rather than its position, so unlocks stay with their marker when a
  // later content pack changes the order.
  auto job = [this, out, token = *token, marker = marker_names_[*index], at](Transaction& tx) {
    *out = Outcome{};  // a store may run a job again
    auto player = check_session(tx, token, at);
    if (!player) {
      out->refused = true;
      return;
    }
    // Written and read back in one transaction, so the flags in the answer reflect this unlock.
    tx.add_unlock(player->id, marker, at);
    out->email = player->email;
    out->unlocked = tx.unlocked_markers(player->id);
  };
  // Called only after the batch holding this unlock has committed with a full sync.
  auto finish = [this, out, done](std::exception_ptr error) {
    if (error) {
      log_->error("unlock not stored: storage failure");
      return done(Refusal(codes::kInternal));
    }
    if (out->refused) return done(Refusal(codes::kAccessTokenRefused));
    done(Reply{200, AnswerBody(codes::kAccepted.code, out->email, "", flags(out->unlocked))});
  };
  if (!store_.submit(std::move(job), std::move(finish))) done(Refusal(codes::kBusy));
}

}  // namespace tazo::server
