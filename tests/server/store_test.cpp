// The SQLite store: batching with per-job rollback, migrations, and the schema guard.
#include "server/sqlite_store.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

namespace tazo::server {
namespace {

std::string Pragma(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

TEST(SqliteStore, OpensInWalModeAtTheCurrentSchema) {
  testing::TempFolder dir{"tazo-server"};
  std::string path = dir.str("db");
  OpenSqliteStore(path)->close();
  EXPECT_EQ(Pragma(path, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(Pragma(path, "PRAGMA user_version"), std::to_string(SqliteSchemaVersion()));
  // Opening again migrates nothing and keeps the data.
  auto store = OpenSqliteStore(path);
  store->run([](Transaction& tx) { tx.create_player("a@b.c", 1); });
  store.reset();
  store = OpenSqliteStore(path);
  bool found = false;
  store->run([&](Transaction& tx) { found = tx.find_player("a@b.c").has_value(); });
  EXPECT_TRUE(found);
}

TEST(SqliteStore, RefusesADatabaseFromANewerBuild) {
  testing::TempFolder dir{"tazo-server"};
  std::string path = dir.str("db");
  OpenSqliteStore(path)->close();
  Pragma(path, "PRAGMA user_version = 99");
  EXPECT_THROW(OpenSqliteStore(path), std::runtime_error);
}

TEST(SqliteStore, RefusesAFileThatIsNoDatabase) {
  testing::TempFolder dir{"tazo-server"};
  std::string path = dir.str("db");
  FILE* f = fopen(path.c_str(), "wb");
  fputs("this is not an SQLite database, just some text that is long enough to have a header", f);
  fclose(f);
  EXPECT_THROW(OpenSqliteStore(path), std::runtime_error);
}

// Jobs queued together share a commit; one that fails must take back its own writes only.
TEST(SqliteStore, AFailingJobRollsBackAloneInsideItsBatch) {
  testing::TempFolder dir{"tazo-server"};
  auto store = OpenSqliteStore(dir.str("db"));
  std::int64_t id = 0;
  store->run([&](Transaction& tx) { id = tx.create_player("p@b.c", 1); });

  constexpr int kJobs = 200;
  std::vector<std::promise<bool>> results(kJobs);
  for (int i = 0; i < kJobs; ++i) {
    bool fails = i % 3 == 0;
    store->submit(
        [id, i, fails](Transaction& tx) {
          tx.add_unlock(id, "m" + std::to_string(i), 1);
          if (fails) throw std::runtime_error("job fails after writing");
        },
        [&results, i](std::exception_ptr error) { results[i].set_value(error == nullptr); });
  }
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(results[i].get_future().get(), i % 3 != 0) << i;

  std::vector<std::string> unlocked;
  store->run([&](Transaction& tx) { unlocked = tx.unlocked_markers(id); });
  EXPECT_EQ(unlocked.size(), static_cast<std::size_t>(kJobs - (kJobs + 2) / 3));
  for (const auto& m : unlocked) EXPECT_NE(std::stoi(m.substr(1)) % 3, 0) << m;
}

TEST(SqliteStore, RefusesJobsBeyondItsQueueBound) {
  testing::TempFolder dir{"tazo-server"};
  SqliteStoreOptions options;
  options.max_queued_jobs = 4;
  auto store = OpenSqliteStore(dir.str("db"), options);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::promise<void> started;
  std::atomic<int> done{0};
  // The first job holds the store thread; the queue behind it then fills up.
  store->submit(
      [gate, &started](Transaction&) {
        started.set_value();
        gate.wait();
      },
      [&](std::exception_ptr) { ++done; });
  started.get_future().wait();
  int accepted = 0;
  for (int i = 0; i < 10; ++i) {
    if (store->submit([](Transaction&) {}, [&](std::exception_ptr) { ++done; })) ++accepted;
  }
  EXPECT_EQ(accepted, 4);
  release.set_value();
  store->close();
  EXPECT_EQ(done.load(), accepted + 1);
}

TEST(SqliteStore, SessionsExpireAndEmailsAreUnique) {
  testing::TempFolder dir{"tazo-server"};
  auto store = OpenSqliteStore(dir.str("db"));
  store->run([](Transaction& tx) {
    auto id = tx.create_player("s@b.c", 1);
    tx.add_session(id, "selector", "verifier", 100);
    EXPECT_TRUE(tx.find_session("selector").has_value());
    tx.delete_expired_sessions(99);
    EXPECT_TRUE(tx.find_session("selector").has_value());
    tx.delete_expired_sessions(100);
    EXPECT_FALSE(tx.find_session("selector").has_value());
  });
  EXPECT_THROW(store->run([](Transaction& tx) { tx.create_player("s@b.c", 2); }), std::runtime_error);
}

// The player's sessions that expire last stay (of two that expire together, the later one),
// and no other player's are touched.
TEST(SqliteStore, TrimmingKeepsThePlayersLastSessions) {
  testing::TempFolder dir{"tazo-server"};
  auto store = OpenSqliteStore(dir.str("db"));
  store->run([](Transaction& tx) {
    auto a = tx.create_player("a@b.c", 1);
    auto b = tx.create_player("b@b.c", 1);
    tx.add_session(a, "a-100", "v", 100);
    tx.add_session(a, "a-300-first", "v", 300);
    tx.add_session(a, "a-200", "v", 200);
    tx.add_session(a, "a-300-second", "v", 300);
    tx.add_session(b, "b-50", "v", 50);
    tx.trim_sessions(a, 2);
    for (const char* gone : {"a-100", "a-200"}) EXPECT_FALSE(tx.find_session(gone).has_value()) << gone;
    for (const char* kept : {"a-300-first", "a-300-second", "b-50"})
      EXPECT_TRUE(tx.find_session(kept).has_value()) << kept;
    tx.trim_sessions(a, 1);
    EXPECT_FALSE(tx.find_session("a-300-first").has_value());
    EXPECT_TRUE(tx.find_session("a-300-second").has_value());
    EXPECT_TRUE(tx.find_session("b-50").has_value());
  });
}

}  // namespace
}  // namespace tazo::server
