#pragma once
// The protocol: turns one form body into one answer, independent of HTTP.
#include "server/codes.hpp"
#include "server/crypto.hpp"
#include "server/id_token.hpp"
#include "server/store.hpp"
#include "server/throttle.hpp"
#include "server/version_policy.hpp"
#include "server/worker_pool.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace spdlog {
class logger;
}

namespace tazo::server {

struct Reply {
  unsigned status = 200;
  std::string body;
  std::string cid = "-";                 // the request's cid when it is one we know, for the log line
  std::int64_t retry_after_seconds = 0;  // sent as Retry-After when positive
};

// The JSON answer: {"code": ..., "data": {email, googleToken, access_token, keyLoginDummy,
// marker, achieve}}. The ID token and the login key are never echoed: always "".
std::string AnswerBody(std::string_view code, std::string_view email, std::string_view access_token,
                       const std::vector<bool>& marker);
Reply Refusal(codes::Code code, std::string cid = "-");

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool ValidUtf8(std::string_view s);

// One "@" between non-empty parts, at most 254 bytes, no spaces or control characters.
bool PlausibleEmail(std::string_view email);

struct ServiceSettings {
  TokenPolicy token_policy;
  VersionPolicy versions{"1.0.0", {}};
  std::int64_t access_token_lifetime_seconds = 24 * 3600;
  std::size_t max_sessions_per_player = 16;
  KeyHashCost key_hash_cost;
  ThrottleLimits key_login_per_address;
  ThrottleLimits key_login_per_email;
  std::function<std::int64_t()> clock;
};

class Service {
 public:
  using Done = std::function<void(Reply)>;

  Service(ServiceSettings settings, std::vector<std::string> marker_names, KeyRing keys, Store& store,
          WorkerPool& workers, std::shared_ptr<spdlog::logger> log);

  // Calls `done` exactly once, on this thread or on a store or worker thread. `client` is
  // the ClientKey of the sender (empty when there is none), for throttling.
  void handle(std::string_view body, std::string_view client, Done done);
  void handle(std::string_view body, Done done) { handle(body, {}, std::move(done)); }

  const std::vector<std::string>& marker_names() const { return marker_names_; }

  // Deletes the expired sessions and forgets key costs that no stored key has any more; the
  // server calls it on a schedule.
  void prune();

 private:
  struct AccessToken {
    std::string text;      // what the client holds
    std::string selector;  // looks the session up
    std::string verifier;  // SHA-256 of the whole token, compared in constant time
  };

  void login_google(const std::string& email, const std::string& id_token, Done done);
  void login_key(const std::string& email, const std::string& key, const std::string& client, Done done);
  // Checks `key` against `stored` (empty for an e-mail without a key) with one scrypt at each
  // cost that stored keys have, the stored hash standing in for the dummy at its own cost:
  // the same work whether the e-mail has a key, and whatever cost that key has.
  bool check_key(const std::string& key, const std::string& stored);
  const std::string& dummy_hash(int cost);
  void set_key_costs(const std::vector<int>& stored);
  void marker_request(const std::string& token, Done done);
  void unlock(const std::string& token, const std::string& marker_id, Done done);

  std::int64_t now() const;
  AccessToken new_access_token() const;
  static std::optional<AccessToken> parse_access_token(std::string_view text);
  std::optional<PlayerRow> check_session(Transaction& tx, const AccessToken& token, std::int64_t now) const;
  std::vector<bool> flags(const std::vector<std::string>& unlocked) const;
  std::optional<std::size_t> marker_index(std::string_view marker_id) const;
  // Issues a session for the player in `tx` and fills the answer's parts.
  void issue_session(Transaction& tx, std::int64_t player_id, const AccessToken& token,
                     std::int64_t now) const;

  ServiceSettings settings_;
  std::vector<std::string> marker_names_;
  std::unordered_map<std::string, std::size_t> marker_positions_;
  KeyRing keys_;
  Store& store_;
  WorkerPool& workers_;
  std::shared_ptr<spdlog::logger> log_;
  Throttle key_tries_per_address_;
  Throttle key_tries_per_email_;
  std::mutex key_costs_mutex_;
  std::set<int> key_costs_;                  // log2 N of the configured cost and of stored keys
  std::map<int, std::string> dummy_hashes_;  // by cost: checked in place of a key that is not there
};

}  // namespace tazo::server
