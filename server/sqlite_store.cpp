/*
 * Runs submitted jobs against one SQLite connection on a single background thread, many jobs to a
 * commit. A job goes into the bounded queue; the thread takes a batch, opens a transaction, gives
 * each job a savepoint and the shared SqliteTransaction, commits, and only then calls each job's
 * `done` with its error or null. SqliteTransaction neither begins nor ends a transaction: it runs
 * cached prepared statements inside the one the batch opened. Opening narrows the file's mode,
 * switches to WAL and migrates the schema before the thread starts, so connection setup and jobs
 * never overlap. Closing stops the queue, joins the thread, then frees the statements before the
 * connection.
 */
#include "server/sqlite_store.hpp"

#include "server/bounded_queue.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

namespace tazo::server {

namespace {

// Each entry takes the schema from the version before it to its own number (index + 1).
const char* const kMigrations[] = {
    R"sql(
    CREATE TABLE player (
      id INTEGER PRIMARY KEY,
      email TEXT NOT NULL UNIQUE,
      key_hash TEXT,
      google_subject TEXT,
      created_at INTEGER NOT NULL
    );
    CREATE TABLE session (
      selector BLOB PRIMARY KEY,
      verifier BLOB NOT NULL,
      player_id INTEGER NOT NULL REFERENCES player(id) ON DELETE CASCADE,
      expires_at INTEGER NOT NULL
    );
    CREATE INDEX session_expiry ON session(expires_at);
    CREATE TABLE unlock (
      player_id INTEGER NOT NULL REFERENCES player(id) ON DELETE CASCADE,
      marker TEXT NOT NULL,
      unlocked_at INTEGER NOT NULL,
      PRIMARY KEY (player_id, marker)
    ) WITHOUT ROWID;
    )sql",
    // Sessions are capped per player, which needs them by player.
    R"sql(
    CREATE INDEX session_player ON session(player_id, expires_at);
    )sql",
};

// Appending a migration is all it takes to raise this: two entries make version 2. An entry runs
// only on databases below its number, so editing an old one does not reach databases already past
// it.
constexpr int kSchemaVersion = static_cast<int>(std::size(kMigrations));

class SqliteError : public std::runtime_error {
 public:
  // sqlite3_errmsg describes the connection's latest failure, so this must be built before any
  // other call on `db`.
  SqliteError(sqlite3* db, const std::string& what)
      : std::runtime_error(what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory")) {}
};

// Owns one prepared statement that is meant to be run many times. The order for each use is reset,
// bind, step, then read columns while a row is current; parameters count from 1 and columns from
// 0.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
      throw SqliteError(db, "prepare");
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // sqlite3_reset keeps the old bindings, so they are cleared separately; otherwise a parameter
  // left unbound would silently reuse the previous call's value.
  Statement& reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return *this;
  }
  Statement& bind(int i, std::int64_t v) {
    check(sqlite3_bind_int64(stmt_, i, v));
    return *this;
  }
  Statement& bind_text(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need only live until this call
    // returns, not until the statement runs.
    check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& bind_blob(int i, std::string_view v) {
    check(sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // True while a row is available.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw SqliteError(db_, "step");
  }
  // Stepping to the end matters for writes: the statement is complete only once step reports that
  // it is done.
  void run() {
    while (step()) {}
  }
  std::int64_t int64(int col) { return sqlite3_column_int64(stmt_, col); }
  std::string text(int col) {
    // The text is fetched before its length, because sqlite3_column_text may convert the value and
    // sqlite3_column_bytes must count the converted form. The copy is needed because the pointer
    // dies at the next step or reset.
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    return p == nullptr ? std::string()
                        : std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
  }
  std::string blob(int col) {
    const void* p = sqlite3_column_blob(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    // SQLite gives a null pointer for a zero-length blob as well as for NULL, so both come back as
    // an empty string.
    return p == nullptr ? std::string()
                        : std::string(static_cast<const char*>(p), static_cast<std::size_t>(n));
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) throw SqliteError(db_, "bind");
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs one or more statements separated by semicolons, stopping at the first that fails. The error
// text is allocated by SQLite, so it is copied and freed before the throw.
void Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string what = message != nullptr ? message : "unknown error";
    sqlite3_free(message);
    throw std::runtime_error(std::string("sqlite: ") + what);
  }
}

// The database operations a job may use. Any of them can throw, which makes run_batch take back
// that job's changes. The object outlives the batches, so its statements are reused from job to
// job.
class SqliteTransaction final : public Transaction {
 public:
  explicit SqliteTransaction(sqlite3* db) : db_(db) {}

  std::optional<PlayerRow> find_player(std::string_view email) override {
    // ifnull turns a missing hash or subject into "", so callers see an empty string and never a
    // NULL.
    auto& s = stmt(
        "SELECT id, email, ifnull(key_hash, ''), ifnull(google_subject, '') FROM player WHERE email = ?1");
    s.reset().bind_text(1, email);
    return read_player(s);
  }
  std::optional<PlayerRow> player(std::int64_t id) override {
    auto& s =
        stmt("SELECT id, email, ifnull(key_hash, ''), ifnull(google_subject, '') FROM player WHERE id = ?1");
    s.reset().bind(1, id);
    return read_player(s);
  }
  std::int64_t create_player(std::string_view email, std::int64_t now) override {
    stmt("INSERT INTO player (email, created_at) VALUES (?1, ?2)")
        .reset()
        .bind_text(1, email)
        .bind(2, now)
        .run();
    // `id` is an INTEGER PRIMARY KEY and therefore the rowid itself. The value belongs to this
    // insert because only the store thread writes through this connection. An e-mail already
    // present breaks the UNIQUE rule and throws in run() before this line.
    return sqlite3_last_insert_rowid(db_);
  }
  void set_login_key(std::int64_t player_id, std::string_view key_hash) override {
    stmt("UPDATE player SET key_hash = ?2 WHERE id = ?1")
        .reset()
        .bind(1, player_id)
        .bind_text(2, key_hash)
        .run();
  }
  void set_google_subject(std::int64_t player_id, std::string_view subject) override {
    stmt("UPDATE player SET google_subject = ?2 WHERE id = ?1")
        .reset()
        .bind(1, player_id)
        .bind_text(2, subject)
        .run();
  }
  void add_session(std::int64_t player_id, std::string_view selector, std::string_view verifier,
                   std::int64_t expires_at) override {
    stmt("INSERT INTO session (selector, verifier, player_id, expires_at) VALUES (?1, ?2, ?3, ?4)")
        .reset()
        .bind_blob(1, selector)
        .bind_blob(2, verifier)
        .bind(3, player_id)
        .bind(4, expires_at)
        .run();
  }
  std::optional<SessionRow> find_session(std::string_view selector) override {
    auto& s = stmt("SELECT player_id, verifier, expires_at FROM session WHERE selector = ?1");
    s.reset().bind_blob(1, selector);
    if (!s.step()) return std::nullopt;
    SessionRow row{s.int64(0), s.blob(1), s.int64(2)};
    // Only one row is wanted, so the statement has not run to its end. Without the reset it would
    // stay active and keep its read snapshot open past the commit. The row is copied first, since
    // the reset invalidates the columns.
    s.reset();
    return row;
  }
  void delete_expired_sessions(std::int64_t now) override {
    // A session that expires exactly at `now` counts as expired.
    stmt("DELETE FROM session WHERE expires_at <= ?1").reset().bind(1, now).run();
  }
  void trim_sessions(std::int64_t player_id, std::size_t keep) override {
    // Keeps the `keep` sessions that expire last; among equal expiries the higher rowid stays.
    // With expiries 100, 200 and 300 and `keep` 2, the one at 100 goes; with `keep` 0 all of the
    // player's sessions go.
    stmt(
        "DELETE FROM session WHERE player_id = ?1 AND rowid NOT IN "
        "(SELECT rowid FROM session WHERE player_id = ?1 ORDER BY expires_at DESC, rowid DESC LIMIT ?2)")
        .reset()
        .bind(1, player_id)
        .bind(2, static_cast<std::int64_t>(std::min<std::size_t>(keep, INT64_MAX)))
        .run();
  }
  std::vector<int> login_key_costs() override {
    // Reads the number between the first two "$" of each hash. "scrypt$" is 7 characters, so the
    // cost starts at position 8: for "scrypt$15$..." the rest is "15$...", instr finds "$" at 3,
    // and the first 2 characters give 15. Rows with a NULL or differently shaped hash fail the
    // GLOB and are left out.
    auto& s = stmt(
        "SELECT DISTINCT CAST(substr(key_hash, 8, instr(substr(key_hash, 8), '$') - 1) AS INTEGER) "
        "FROM player WHERE key_hash GLOB 'scrypt$[0-9]*$*'");
    s.reset();
    std::vector<int> out;
    while (s.step()) {
      std::int64_t cost = s.int64(0);
      // Keeps 1 to 63 only, so a damaged hash cannot hand the caller an absurd cost.
      if (cost > 0 && cost < 64) out.push_back(static_cast<int>(cost));
    }
    return out;
  }
  std::vector<std::string> unlocked_markers(std::int64_t player_id) override {
    auto& s = stmt("SELECT marker FROM unlock WHERE player_id = ?1");
    s.reset().bind(1, player_id);
    std::vector<std::string> out;
    while (s.step()) out.push_back(s.text(0));
    return out;
  }
  void add_unlock(std::int64_t player_id, std::string_view marker, std::int64_t now) override {
    // The primary key is (player_id, marker), so unlocking a marker again changes nothing and the
    // first unlocked_at stays. OR IGNORE does not cover foreign keys: an unknown player still
    // fails.
    stmt("INSERT OR IGNORE INTO unlock (player_id, marker, unlocked_at) VALUES (?1, ?2, ?3)")
        .reset()
        .bind(1, player_id)
        .bind_text(2, marker)
        .bind(3, now)
        .run();
  }

 private:
  // Expects the columns id, email, key hash and Google subject in that order, as both player
  // queries select them. It resets after the single row for the same reason as find_session.
  std::optional<PlayerRow> read_player(Statement& s) {
    if (!s.step()) return std::nullopt;
    PlayerRow row{s.int64(0), s.text(1), s.text(2), s.text(3)};
    s.reset();
    return row;
  }
  // Statements are prepared once and kept; the SQL texts are literals, so their address is
  // a stable key.
  Statement& stmt(const char* sql) {
    // Each entry is held by pointer in a map, so a returned reference stays valid while others are
    // added. Calls with the same literal share one statement, so its rows must be read before it
    // is used again.
    auto it = cache_.find(sql);
    if (it == cache_.end()) it = cache_.emplace(sql, std::make_unique<Statement>(db_, sql)).first;
    return *it->second;
  }

  sqlite3* db_;
  std::map<const char*, std::unique_ptr<Statement>> cache_;
};

// The database holds e-mail addresses and session verifiers, so only the server's user may
// read it: it is created 0600 (SQLite gives its WAL and shared-memory files the database's
// mode), and an older one found wider is narrowed, with its WAL and shared-memory files.
void MakePrivate(const std::string& path) {
  // Creating the file here, before SQLite does, means it never exists with a wider mode; SQLite
  // takes an empty file as a new database.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;  // SQLite reports why it cannot open it
  struct stat st {};
  // Masking with 0700 keeps the owner's bits and drops the rest: 0644 has 044 in its low bits and
  // becomes 0600.
  bool ok = ::fstat(fd, &st) == 0 && ((st.st_mode & 077) == 0 || ::fchmod(fd, st.st_mode & 0700) == 0);
  ::close(fd);
  for (const char* suffix : {"-wal", "-shm"}) {
    std::string file = path + suffix;
    if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
      ok = ok && ::chmod(file.c_str(), st.st_mode & 0700) == 0;
  }
  if (!ok)
    throw std::runtime_error(
        path + ": cannot make the database readable by its owner only: " + std::strerror(errno));
}

class SqliteStore final : public Store {
 public:
  SqliteStore(const std::string& path, const SqliteStoreOptions& options) : options_(options) {
    MakePrivate(path);
    // NOMUTEX turns off SQLite's own locking of the connection. That holds because the constructor
    // uses it before the thread starts, the thread alone while it runs, and the destructor after
    // the join.
    int rc = sqlite3_open_v2(path.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      std::string what = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
      // SQLite usually hands back a connection even when opening fails, and it must be closed;
      // closing a null one does nothing.
      sqlite3_close(db_);
      throw std::runtime_error(path + ": cannot open database: " + what);
    }
    // The destructor does not run when the constructor throws, so the connection is closed by hand
    // here.
    try {
      // Set first, so that the WAL switch and the migrations also wait up to 5 seconds for another
      // process's lock.
      sqlite3_busy_timeout(db_, 5000);
      // WAL with synchronous=FULL: every COMMIT syncs the log before it returns.
      std::string mode = QueryText("PRAGMA journal_mode=WAL");
      if (mode != "wal") throw std::runtime_error(path + ": cannot switch the database to WAL mode");
      Exec(db_, "PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
      Migrate(path);
    } catch (...) {
      sqlite3_close(db_);
      throw;
    }
    tx_ = std::make_unique<SqliteTransaction>(db_);
    thread_ = std::thread([this] { loop(); });
  }

  ~SqliteStore() override {
    close();
    // The cached statements must be finalized first: sqlite3_close refuses to close a connection
    // that still has some.
    tx_.reset();
    sqlite3_close(db_);
  }

  bool submit(Job job, Done done) override { return jobs_.push({std::move(job), std::move(done)}); }

  void close() override {
    jobs_.close();
    // A job or `done` may call close on the store thread, which cannot join itself; the thread
    // then stays joinable for a later call from elsewhere.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  struct Item {
    Job job;
    Done done;
  };

  std::string QueryText(const char* sql) {
    Statement s(db_, sql);
    return s.step() ? s.text(0) : std::string();
  }

  void Migrate(const std::string& path) {
    int version = static_cast<int>(std::stoll(QueryText("PRAGMA user_version")));
    if (version > kSchemaVersion) {
      throw std::runtime_error(path + ": database schema " + std::to_string(version) +
                               " is newer than this server (" + std::to_string(kSchemaVersion) + ")");
    }
    // A new database has user_version 0 and runs entries 0 and 1, ending at 2; one at version 1
    // runs only entry 1. Each step commits alone, so a failure leaves the last complete version in
    // place.
    for (int v = version; v < kSchemaVersion; ++v) {
      Exec(db_, "BEGIN IMMEDIATE");
      try {
        Exec(db_, kMigrations[v]);
        Exec(db_, ("PRAGMA user_version = " + std::to_string(v + 1)).c_str());
        Exec(db_, "COMMIT");
      } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
      }
    }
  }

  void loop() {
    std::vector<Item> batch;
    std::vector<std::exception_ptr> errors;
    // `errors` lines up with `batch` by index. Callbacks run after the commit, so a null error
    // means the changes are on disk. They run on this thread: a slow one delays the next batch,
    // and none may throw, as nothing here would catch it.
    while (jobs_.take(batch, options_.max_batch)) {
      run_batch(batch, errors);
      for (std::size_t i = 0; i < batch.size(); ++i) {
        if (batch[i].done) batch[i].done(errors[i]);
      }
    }
  }

  // One transaction for the batch and a savepoint per job, so that a failing job takes back
  // only its own changes while the others still share one sync.
  void run_batch(std::vector<Item>& batch, std::vector<std::exception_ptr>& errors) {
    errors.assign(batch.size(), nullptr);
    try {
      // IMMEDIATE takes the write lock up front, so a lock held elsewhere fails the batch before
      // any job has run rather than midway.
      Exec(db_, "BEGIN IMMEDIATE");
    } catch (...) {
      for (auto& e : errors) e = std::current_exception();
      return;
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      try {
        Exec(db_, "SAVEPOINT job");
        try {
          batch[i].job(*tx_);
          Exec(db_, "RELEASE job");
        } catch (...) {
          // The job's error is stored before the rollback, which may itself throw. ROLLBACK TO
          // undoes the changes but leaves the savepoint in place, so RELEASE must still remove it.
          // If job 1 of 0, 1 and 2 throws, only errors[1] is set and the other two commit.
          errors[i] = std::current_exception();
          Exec(db_, "ROLLBACK TO job");
          Exec(db_, "RELEASE job");
        }
      } catch (...) {
        // The savepoint itself failed: the transaction is in an unknown state.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        // The rollback also undid the jobs that had succeeded, so they fail too, as do those not
        // yet run. A job that already has its own error keeps it.
        for (auto& e : errors) {
          if (!e) e = std::current_exception();
        }
        return;
      }
    }
    try {
      Exec(db_, "COMMIT");
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      // Nothing was committed, so jobs that had seemed to succeed now report the commit's error.
      for (auto& e : errors) {
        if (!e) e = std::current_exception();
      }
    }
  }

  // `jobs_` is built from `options_`, and members are initialized in declaration order, so
  // `options_` must stay above it.
  SqliteStoreOptions options_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<SqliteTransaction> tx_;
  BoundedQueue<Item> jobs_{options_.max_queued_jobs};
  std::thread thread_;
};

}  // namespace

int SqliteSchemaVersion() { return kSchemaVersion; }

std::unique_ptr<Store> OpenSqliteStore(const std::string& path, const SqliteStoreOptions& options) {
  return std::make_unique<SqliteStore>(path, options);
}

}  // namespace tazo::server
