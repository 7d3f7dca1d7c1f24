#pragma once
// The reference game server: one HTTP endpoint that takes the app's form posts, backed by
// SQLite or PostgreSQL. Embed it with
//   tazo::server::Config cfg; cfg.database_path = ...; cfg.public_key_files = {...}; cfg.port = 0;
//   tazo::server::Server srv(cfg); srv.start();   // 127.0.0.1, OS-assigned port
//   std::string url = srv.url();                   // "http://127.0.0.1:PORT/"
#include "server/crypto.hpp"
#include "server/throttle.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tazo::server {

struct Config {
  std::string address = "127.0.0.1";
  std::uint16_t port = 8080;  // 0: the OS picks a free one, see Server::port()
  // An SQLite file ("sqlite:PATH" or a plain path) or a PostgreSQL URI ("postgresql://...").
  std::string database_path = "tazo-server.db";
  int database_connections = 4;  // per server, PostgreSQL only
  std::string content_path;      // empty: the default content pack of the source tree
  // A folder whose files are served to GET and HEAD on the same address (a web page of the
  // app); empty: none, and only the endpoint's POST is answered.
  std::string web_root;

  // App versions served: every version >= min_version, or exactly the listed ones when the
  // list is not empty.
  std::string min_version = "1.0.0";
  std::vector<std::string> accepted_versions;

  // ID tokens of the games-services layer.
  std::string issuer = "tazo-gamesvc";
  std::string client_id = "tazo-app";
  std::vector<std::string> public_key_files;  // PEM "PUBLIC KEY", RSA >= 2048 bits
  std::vector<std::string> public_key_pems;   // the same, as text (for embedding)
  std::int64_t clock_skew_seconds = 60;
  // The sign-in issuer for devices without a key of their own (server/issuer.hpp): its folder
  // (key pair, accounts); empty: none. Its key is trusted beside the public keys above.
  std::string sign_in_folder;
  std::int64_t sign_in_token_lifetime_seconds = 3600;
  std::size_t sign_in_max_accounts = 10000;  // the file is rewritten whole at each registration

  std::int64_t access_token_lifetime_seconds = 24 * 3600;
  // A new log-in past this many sessions of its player ends the oldest.
  std::size_t max_sessions_per_player = 16;
  // Expired sessions are deleted this often.
  std::chrono::milliseconds session_prune_interval{10 * 60'000};

  // Of the keys registered by add_player; KeyHashCostAllowed says which may be.
  KeyHashCost key_hash_cost;
  // Key log-ins (40001), per client address (an IPv4 address, an IPv6 /64) and per e-mail:
  // `burst` tries, then one more every `refill_seconds`; a try with the right key is given
  // back. Kept in memory, for this process only.
  ThrottleLimits key_login_per_address{10, 6, 65536};
  ThrottleLimits key_login_per_email{5, 12, 65536};

  // Limits.
  int threads = 2;  // network threads
  int workers = 2;  // threads for login key hashing
  std::size_t max_body_bytes = 16 * 1024;
  std::size_t max_header_bytes = 8 * 1024;
  // Time to the first byte of a request, on a new connection and between the requests of a
  // kept-alive one; the whole head must arrive within header_timeout.
  std::chrono::milliseconds first_byte_timeout{3'000};
  std::chrono::milliseconds header_timeout{10'000};
  std::chrono::milliseconds body_timeout{10'000};
  std::chrono::milliseconds write_timeout{10'000};
  // A file of the web page goes out a chunk at a time, each within write_timeout, and the
  // whole of it within this (64 MiB at 1 Mbit/s takes nine minutes).
  std::chrono::milliseconds file_send_timeout{600'000};
  std::size_t max_connections = 1024;
  std::size_t max_connections_per_address = 32;  // an IPv4 address, or an IPv6 /64
  std::size_t max_queued_requests = 4096;
  std::size_t max_queued_key_checks = 32;  // key log-ins waiting for a worker at most

  std::string log_level = "info";  // spdlog level name; "off" silences the server

  // Seconds since the epoch; empty: the system clock. Tests move time with it.
  std::function<std::int64_t()> clock;
};

// Thrown when the server cannot start: a missing or malformed content pack, a bad public
// key, a database that cannot be opened, an address that cannot be bound, bad settings.
class StartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Server {
 public:
  // Loads the content pack and the keys and opens the database; throws StartError.
  explicit Server(Config config);
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts serving on the configured threads; throws StartError.
  void start();
  // Stops serving and closes every connection; requests in flight are dropped, committed
  // data stays. Idempotent; a stopped server does not start again.
  void stop();

  std::uint16_t port() const;  // 0 before start()
  // The kid of the sign-in issuer's key; empty without one.
  std::string sign_in_kid() const;
  std::string url() const;  // "http://ADDRESS:PORT/", the one endpoint

  // Registers a login key for `email` (creating the player if needed, replacing any earlier
  // key) and returns it. Only its salted hash is kept, so this is the one time it is seen.
  // Throws std::invalid_argument for an implausible e-mail, std::logic_error once stopped.
  std::string add_player(const std::string& email);

  // The marker names in flag order, as loaded from the content pack.
  const std::vector<std::string>& marker_names() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The same as Server::add_player, on a database that no server needs to have open.
std::string AddPlayer(const Config& config, const std::string& email);

}  // namespace tazo::server
