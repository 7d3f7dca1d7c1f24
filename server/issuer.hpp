#pragma once
// The sign-in issuer beside the game server, for devices that cannot keep a signing key of
// their own (the app in a browser). It holds one RSA key pair in its folder and a table of
// accounts: an e-mail and display name, a subject id and the SHA-256 of a device secret that
// only the registering device ever sees. A device registers once, then trades its subject and
// secret for ID tokens of the same form as the games-services layer's, which the game server
// trusts because it was started with this issuer.
//
//   POST /signin/register  email, name [, subject, secret]  -> subject, secret (once)
//   POST /signin/token     subject, secret                  -> id_token, expires_at
//
// Answers are {"code": ..., "data": {...}} like the game server's; server/README.md has the
// codes. Secrets, tokens and e-mails never reach the log.
#include "server/service.hpp"
#include "server/throttle.hpp"
#include "server/worker_pool.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace tazo::server {

inline constexpr std::string_view kRegisterPath = "/signin/register";
inline constexpr std::string_view kTokenPath = "/signin/token";
inline bool IsIssuerPath(std::string_view path) { return path == kRegisterPath || path == kTokenPath; }

struct IssuerSettings {
  std::string folder;  // the key pair, accounts.json and a lock file; made if missing
  std::string issuer = "tazo-gamesvc";
  std::string client_id = "tazo-app";
  std::int64_t token_lifetime_seconds = 3600;
  std::size_t max_accounts = 10000;
  // Token requests per client address and per subject; registrations per client address (an
  // unauthenticated write, so a client cannot fill the table quickly).
  ThrottleLimits token_per_address{10, 6, 65536};
  ThrottleLimits token_per_subject{5, 12, 65536};
  ThrottleLimits register_per_address{5, 60, 65536};
  std::function<std::int64_t()> clock;
};

class Issuer {
 public:
  // Takes the folder's lock (one server per folder), loads or makes the key pair and reads
  // the accounts; throws StartError, also for a damaged accounts file (which is left as it is).
  Issuer(IssuerSettings settings, WorkerPool& workers, std::shared_ptr<spdlog::logger> log);
  ~Issuer();
  Issuer(const Issuer&) = delete;
  Issuer& operator=(const Issuer&) = delete;

  std::string public_key_pem() const;
  const std::string& kid() const;
  std::size_t accounts() const;

  // `path` is one for which IsIssuerPath holds. Calls `done` exactly once, on this thread or
  // on a worker's.
  void handle(std::string_view path, std::string_view body, std::string_view client, Service::Done done);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tazo::server
