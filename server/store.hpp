#pragma once
// Storage of players, their login keys, access-token sessions and unlocked markers.
// Work is submitted as jobs that each run in a transaction of their own; a job's completion
// is reported only once its changes are durable. A backend may commit several queued jobs
// together (both do: one sync for a whole batch), and may run a job again after rolling its
// transaction back (PostgreSQL does, for a lost insert race or a deadlock), so a job sets
// all of its results on every run.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tazo::server {

struct PlayerRow {
  std::int64_t id = 0;
  std::string email;
  std::string key_hash;        // empty: no login key registered
  std::string google_subject;  // empty: never logged in with games services
};

struct SessionRow {
  std::int64_t player_id = 0;
  std::string verifier;  // SHA-256 of the whole access token
  std::int64_t expires_at = 0;
};

// The operations available inside one job's transaction.
class Transaction {
 public:
  virtual ~Transaction() = default;
  virtual std::optional<PlayerRow> find_player(std::string_view email) = 0;
  virtual std::optional<PlayerRow> player(std::int64_t id) = 0;
  virtual std::int64_t create_player(std::string_view email, std::int64_t now) = 0;
  virtual void set_login_key(std::int64_t player_id, std::string_view key_hash) = 0;
  virtual void set_google_subject(std::int64_t player_id, std::string_view subject) = 0;
  virtual void add_session(std::int64_t player_id, std::string_view selector, std::string_view verifier,
                           std::int64_t expires_at) = 0;
  virtual std::optional<SessionRow> find_session(std::string_view selector) = 0;
  virtual void delete_expired_sessions(std::int64_t now) = 0;
  // Deletes the player's sessions but the `keep` that expire last (ties: the ones added last
  // stay), so that one account cannot grow the table without bound.
  virtual void trim_sessions(std::int64_t player_id, std::size_t keep) = 0;
  // The distinct costs (log2 N, the number after "scrypt$") of the stored login key hashes,
  // so that a key check can cost the same whether the e-mail has a key or not. Hashes that
  // are not of that form are left out.
  virtual std::vector<int> login_key_costs() = 0;
  virtual std::vector<std::string> unlocked_markers(std::int64_t player_id) = 0;
  virtual void add_unlock(std::int64_t player_id, std::string_view marker, std::int64_t now) = 0;
};

class Store {
 public:
  using Job = std::function<void(Transaction&)>;
  // Null when the job's transaction committed durably; otherwise why it did not (the job
  // threw, or the commit failed). Called on one of the store's own threads.
  using Done = std::function<void(std::exception_ptr)>;

  virtual ~Store() = default;

  // Queues a job. False when the queue is full; `done` is then never called.
  virtual bool submit(Job job, Done done) = 0;

  // Runs a job and waits for it; rethrows its failure.
  void run(Job job);

  // Finishes the queued jobs and stops taking new ones.
  virtual void close() = 0;
};

}  // namespace tazo::server
