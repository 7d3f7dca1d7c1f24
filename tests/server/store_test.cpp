// The stores behind the seam: batching with per-job rollback, answers only after the commit,
// queue bounds, schema versions and migrations, several stores on one database, and the
// SQLite file's own checks.
#include "server/open_store.hpp"
#include "server/postgres_store.hpp"
#include "server/sqlite_store.hpp"
#include "testing/temp_folder.hpp"
#include "tests/server/test_stores.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tazo::server {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<Store> Open(const TestDatabase& db, std::size_t max_queued = 4096, int connections = 4) {
  StoreSettings settings;
  settings.max_queued_jobs = max_queued;
  settings.connections = connections;
  return OpenStore(db.setting(), settings);
}

class StoreTest : public ::testing::TestWithParam<StoreCase> {
 protected:
  testing::TempFolder dir_{"tazo-store"};
  TestDatabase db_{GetParam().kind, dir_};
};

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::ValuesIn(AllStores()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_P(StoreTest, ReopeningKeepsTheDataAndRefusesANewerSchema) {
  auto store = Open(db_);
  store->run([](Transaction& tx) { tx.create_player("a@b.c", 1); });
  store.reset();
  store = Open(db_);
  bool found = false;
  store->run([&](Transaction& tx) { found = tx.find_player("a@b.c").has_value(); });
  EXPECT_TRUE(found);
  store.reset();

  db_.query(GetParam().kind == StoreKind::kSqlite ? "PRAGMA user_version = 99"
                                                  : "UPDATE tazo_schema SET version = 99");
  EXPECT_THROW(Open(db_), std::runtime_error);
  if (GetParam().kind == StoreKind::kPostgres) {
    // A version that is no number is refused as clearly.
    db_.query("ALTER TABLE tazo_schema ALTER COLUMN version DROP NOT NULL");
    db_.query("UPDATE tazo_schema SET version = NULL");
    EXPECT_THROW(Open(db_), std::runtime_error);
  }
}

// Jobs queued together share a commit; one that fails must take back its own writes only,
// whether the job itself throws, a query of it fails, or its last write does.
TEST_P(StoreTest, AFailingJobRollsBackAloneInsideItsBatch) {
  auto store = Open(db_);
  std::int64_t id = 0;
  store->run([&](Transaction& tx) { id = tx.create_player("p@b.c", 1); });

  enum Fault { kNone, kThrows, kDuplicateEmail, kUnlockOfNoPlayer };
  auto fault_of = [](int i) { return i % 3 != 0 ? kNone : static_cast<Fault>(1 + (i / 3) % 3); };
  constexpr int kJobs = 200;
  std::vector<std::promise<bool>> results(kJobs);
  for (int i = 0; i < kJobs; ++i) {
    Fault fault = fault_of(i);
    ASSERT_TRUE(store->submit(
        [id, i, fault](Transaction& tx) {
          tx.add_unlock(id, "m" + std::to_string(i), 1);
          if (fault == kDuplicateEmail) tx.create_player("p@b.c", 2);
          if (fault == kThrows) throw std::runtime_error("job fails after writing");
          if (fault == kUnlockOfNoPlayer) tx.add_unlock(id + 1000, "m", 1);
        },
        [&results, i](std::exception_ptr error) { results[i].set_value(error == nullptr); }));
  }
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(results[i].get_future().get(), fault_of(i) == kNone) << i;

  std::vector<std::string> unlocked;
  store->run([&](Transaction& tx) { unlocked = tx.unlocked_markers(id); });
  EXPECT_EQ(unlocked.size(), static_cast<std::size_t>(kJobs - (kJobs + 2) / 3));
  for (const auto& m : unlocked) EXPECT_EQ(fault_of(std::stoi(m.substr(1))), kNone) << m;
}

// Jobs queued together that depend on each other: each sees the writes of those before it,
// and ten first log-ins of one new player in one batch make one player.
TEST_P(StoreTest, JobsOfOneBatchSeeEachOthersWrites) {
  auto store = Open(db_, 4096, 1);
  std::int64_t id = 0;
  store->run([&](Transaction& tx) { id = tx.create_player("b@b.c", 1); });
  constexpr int kJobs = 50;
  std::vector<std::size_t> seen(kJobs);
  std::vector<std::int64_t> ids(10);
  std::atomic<int> failures{0};
  // A job holds the connection while the others queue up behind it, so they form batches.
  std::promise<void> release;
  auto gate = release.get_future().share();
  store->submit([gate](Transaction&) { gate.wait(); }, [](std::exception_ptr) {});
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_TRUE(store->submit(
        [id, i, &seen](Transaction& tx) {
          tx.add_unlock(id, "m" + std::to_string(i), 1);
          seen[static_cast<std::size_t>(i)] = tx.unlocked_markers(id).size();
        },
        [&](std::exception_ptr e) { failures += e != nullptr; }));
  }
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(store->submit(
        [i, &ids](Transaction& tx) {
          auto p = tx.find_player("same@b.c");
          ids[static_cast<std::size_t>(i)] = p ? p->id : tx.create_player("same@b.c", 1);
        },
        [&](std::exception_ptr e) { failures += e != nullptr; }));
  }
  release.set_value();
  store->close();
  EXPECT_EQ(failures.load(), 0);
  for (int i = 0; i < kJobs; ++i) EXPECT_GE(seen[static_cast<std::size_t>(i)], 1u) << i;
  EXPECT_EQ(*std::max_element(seen.begin(), seen.end()), static_cast<std::size_t>(kJobs));
  EXPECT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()).size(), 1u);
  EXPECT_EQ(db_.query("SELECT count(*) FROM player WHERE email = 'same@b.c'"), "1");
}

// "Done" means committed: another connection already sees the job's row when it is called.
TEST_P(StoreTest, AJobIsReportedDoneOnlyOnceOthersSeeItsCommit) {
  auto store = Open(db_);
  std::int64_t id = 0;
  store->run([&](Transaction& tx) { id = tx.create_player("v@b.c", 1); });
  constexpr int kJobs = 40;
  std::vector<std::promise<std::string>> seen(kJobs);
  for (int i = 0; i < kJobs; ++i) {
    std::string marker = "m" + std::to_string(i);
    ASSERT_TRUE(store->submit([id, marker](Transaction& tx) { tx.add_unlock(id, marker, 1); },
                              [&, i, marker](std::exception_ptr error) {
                                seen[i].set_value(error ? "failed"
                                                        : db_.query("SELECT count(*) FROM unlock "
                                                                    "WHERE marker = '" +
                                                                    marker + "'"));
                              }));
  }
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(seen[i].get_future().get(), "1") << i;
}

TEST_P(StoreTest, RefusesJobsBeyondItsQueueBound) {
  auto store = Open(db_, 4, 1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::promise<void> started;
  std::atomic<int> done{0};
  // The first job holds the store's connection; the queue behind it then fills up.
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
  EXPECT_FALSE(store->submit([](Transaction&) {}, [](std::exception_ptr) {}));
}

TEST_P(StoreTest, SessionsExpireAndEmailsAreUnique) {
  auto store = Open(db_);
  store->run([](Transaction& tx) {
    auto id = tx.create_player("s@b.c", 1);
    tx.add_session(id, std::string("sel\0ctor", 8), "verifier", 100);
    ASSERT_TRUE(tx.find_session(std::string("sel\0ctor", 8)).has_value());
    EXPECT_EQ(tx.find_session(std::string("sel\0ctor", 8))->verifier, "verifier");
    EXPECT_FALSE(tx.find_session("sel").has_value());
    tx.delete_expired_sessions(99);
    EXPECT_TRUE(tx.find_session(std::string("sel\0ctor", 8)).has_value());
    tx.delete_expired_sessions(100);
    EXPECT_FALSE(tx.find_session(std::string("sel\0ctor", 8)).has_value());
  });
  EXPECT_THROW(store->run([](Transaction& tx) { tx.create_player("s@b.c", 2); }), std::runtime_error);
}

// The player's sessions that expire last stay (of two that expire together, the later one),
// and no other player's are touched.
TEST_P(StoreTest, TrimmingKeepsThePlayersLastSessions) {
  auto store = Open(db_);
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

// The costs of the stored key hashes, each once; hashes of another form are left out.
TEST_P(StoreTest, LoginKeyCostsAreTheDistinctCostsOfTheStoredHashes) {
  auto store = Open(db_);
  std::vector<int> costs;
  store->run([&](Transaction& tx) {
    costs = tx.login_key_costs();
    EXPECT_TRUE(costs.empty());
    int i = 0;
    for (const char* hash : {"scrypt$15$8$1$salt$hash", "scrypt$10$8$1$s$h", "scrypt$15$8$1$other$h",
                             "bcrypt$12$x", "scrypt$$8$1$s$h", "scrypt$x5$8$1$s$h", "plain"}) {
      tx.set_login_key(tx.create_player("cost" + std::to_string(i++) + "@b.c", 1), hash);
    }
    tx.create_player("nokey@b.c", 1);
    costs = tx.login_key_costs();
  });
  std::sort(costs.begin(), costs.end());
  EXPECT_EQ(costs, (std::vector<int>{10, 15}));
}

TEST_P(StoreTest, PlayersKeepTheirKeysSubjectsAndUnlocks) {
  auto store = Open(db_);
  store->run([](Transaction& tx) {
    auto id = tx.create_player("k@b.c", 1);
    auto fresh = tx.find_player("k@b.c");
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->id, id);
    EXPECT_EQ(fresh->key_hash, "");
    EXPECT_EQ(fresh->google_subject, "");
    tx.set_login_key(id, "scrypt$hash");
    tx.set_google_subject(id, "sub-\xc3\xa9");
    tx.add_unlock(id, "Rare_A_0_1", 5);
    tx.add_unlock(id, "Rare_A_0_1", 6);  // again: still one
    tx.add_unlock(id, "Common_B_1_2", 7);
  });
  store.reset();
  store = Open(db_);
  store->run([](Transaction& tx) {
    auto p = tx.find_player("k@b.c");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->key_hash, "scrypt$hash");
    EXPECT_EQ(p->google_subject, "sub-\xc3\xa9");
    auto same = tx.player(p->id);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->email, "k@b.c");
    auto markers = tx.unlocked_markers(p->id);
    EXPECT_EQ(std::set<std::string>(markers.begin(), markers.end()),
              (std::set<std::string>{"Rare_A_0_1", "Common_B_1_2"}));
    EXPECT_FALSE(tx.player(p->id + 1000).has_value());
    EXPECT_FALSE(tx.find_player("K@b.c").has_value());
  });
}

// Two stores on one database, as two server instances: the same new players created from
// both at once end up once each, and no job fails for having lost the race.
TEST_P(StoreTest, TwoStoresCreatingTheSamePlayersMakeEachOnce) {
  auto a = Open(db_);
  auto b = Open(db_);
  constexpr int kPlayers = 40;
  std::atomic<int> failures{0};
  std::atomic<int> finished{0};
  std::vector<std::int64_t> ids_a(kPlayers), ids_b(kPlayers);
  for (int i = 0; i < kPlayers; ++i) {
    std::string email = "race" + std::to_string(i) + "@b.c";
    for (auto [store, ids] : {std::pair{a.get(), &ids_a}, std::pair{b.get(), &ids_b}}) {
      ASSERT_TRUE(store->submit(
          [email, i, ids = ids](Transaction& tx) {
            auto p = tx.find_player(email);
            (*ids)[static_cast<std::size_t>(i)] = p ? p->id : tx.create_player(email, 1);
          },
          [&](std::exception_ptr e) {
            if (e) ++failures;
            ++finished;
          }));
    }
  }
  a->close();
  b->close();
  EXPECT_EQ(finished.load(), 2 * kPlayers);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ids_a, ids_b);
  EXPECT_EQ(db_.query("SELECT count(*) FROM player"), std::to_string(kPlayers));
}

TEST(OpenStore, PathsAndTheSqlitePrefixOpenSqliteFiles) {
  testing::TempFolder dir{"tazo-store"};
  for (const std::string& setting : {dir.str("plain.db"), "sqlite:" + dir.str("prefixed.db")}) {
    OpenStore(setting, {})->close();
    EXPECT_EQ(DescribeDatabase(setting), setting);
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "plain.db"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "prefixed.db"));
  EXPECT_THROW(OpenStore("sqlite:", {}), std::runtime_error);
}

// --- PostgreSQL ------------------------------------------------------------------------

class PostgresStoreTest : public ::testing::Test {
 protected:
  testing::TempFolder dir_{"tazo-store"};
  TestDatabase db_{StoreKind::kPostgres, dir_};
};

// Servers that start together on a new database: the migration runs once, under its lock,
// and none of them fails on tables the other is creating.
TEST_F(PostgresStoreTest, ServersStartingTogetherMigrateOnce) {
  constexpr int kServers = 8;
  std::vector<std::thread> starts;
  std::atomic<int> failures{0};
  std::atomic<bool> go{false};
  std::mutex mutex;
  std::string first_error;
  for (int i = 0; i < kServers; ++i) {
    starts.emplace_back([&] {
      while (!go) std::this_thread::yield();
      try {
        PostgresStoreOptions options;
        options.connections = 1;
        OpenPostgresStore(db_.setting(), options)->close();
      } catch (const std::exception& e) {
        ++failures;
        std::lock_guard lock(mutex);
        first_error = e.what();
      }
    });
  }
  go = true;
  for (auto& t : starts) t.join();
  EXPECT_EQ(failures.load(), 0) << first_error;
  EXPECT_EQ(db_.query("SELECT version FROM tazo_schema"), std::to_string(PostgresSchemaVersion()));
  EXPECT_EQ(db_.query("SELECT count(*) FROM tazo_schema"), "1");
}

// A migration that fails part way takes everything back: no table of it is left.
TEST_F(PostgresStoreTest, AFailedMigrationLeavesNothingBehind) {
  db_.query("CREATE TABLE unlock (something_else integer)");
  EXPECT_THROW(OpenPostgresStore(db_.setting()), std::runtime_error);
  EXPECT_EQ(
      db_.query("SELECT count(*) FROM pg_tables WHERE tablename IN ('player', 'session', 'tazo_schema')"),
      "0");
}

// Two jobs on two stores that lock two rows in opposite orders: the database ends one
// transaction as a deadlock victim, and that store runs its batch again instead of
// failing it.
TEST_F(PostgresStoreTest, ADeadlockVictimRunsItsBatchAgain) {
  auto a = Open(db_);
  auto b = Open(db_);
  a->run([](Transaction& tx) {
    tx.create_player("one@b.c", 1);
    tx.create_player("two@b.c", 1);
  });
  std::mutex mutex;
  std::condition_variable cv;
  int holding = 0;
  std::atomic<int> runs{0};
  // The first run of each job waits until both hold their first row.
  auto job = [&](const char* first, const char* second) {
    return [&, first, second](Transaction& tx) {
      bool first_run = runs.fetch_add(1) < 2;
      ASSERT_TRUE(tx.find_player(first).has_value());
      if (first_run) {
        std::unique_lock lock(mutex);
        ++holding;
        cv.notify_all();
        cv.wait_for(lock, 10s, [&] { return holding == 2; });
      }
      ASSERT_TRUE(tx.find_player(second).has_value());
    };
  };
  std::promise<std::exception_ptr> done_a, done_b;
  ASSERT_TRUE(a->submit(job("one@b.c", "two@b.c"), [&](std::exception_ptr e) { done_a.set_value(e); }));
  ASSERT_TRUE(b->submit(job("two@b.c", "one@b.c"), [&](std::exception_ptr e) { done_b.set_value(e); }));
  EXPECT_EQ(done_a.get_future().get(), nullptr);
  EXPECT_EQ(done_b.get_future().get(), nullptr);
  // One of the two ran again; under load its second run may meet the other's commit and be
  // retried once more, which is the same behaviour, so only the lower bound is exact.
  EXPECT_GE(runs.load(), 3);
  EXPECT_LE(runs.load(), 4);
}

// A connection the database drops (a restart, an administrator) is opened again: jobs
// fail while it is gone, then the store serves again.
TEST_F(PostgresStoreTest, ADroppedConnectionIsOpenedAgain) {
  PostgresStoreOptions options;
  options.connections = 2;
  auto store = OpenPostgresStore(db_.setting(), options);
  store->run([](Transaction& tx) { tx.create_player("c@b.c", 1); });
  auto name = db_.setting().substr(std::string("postgresql:///").size());
  name = name.substr(0, name.find('?'));
  EXPECT_EQ(db_.query("SELECT count(*) FROM (SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                      "application_name = 'tazo-server' AND datname = '" +
                      name + "') AS t"),
            "2");
  int failed = 0;
  bool served = false;
  for (int i = 0; i < 10 && !served; ++i) {
    try {
      bool found = false;
      store->run([&](Transaction& tx) { found = tx.find_player("c@b.c").has_value(); });
      served = found;
    } catch (const std::runtime_error&) {
      ++failed;
    }
  }
  EXPECT_TRUE(served);
  EXPECT_LE(failed, 2);
}

TEST_F(PostgresStoreTest, TextThatPostgresCannotHoldFailsTheJobOnly) {
  auto store = OpenPostgresStore(db_.setting());
  for (const std::string& email : {std::string("nul\0byte@b.c", 12), std::string("bad\xff utf8@b.c")}) {
    EXPECT_THROW(store->run([&](Transaction& tx) { tx.create_player(email, 1); }), std::runtime_error);
  }
  bool serving = false;
  store->run([&](Transaction& tx) { serving = !tx.find_player("x@b.c").has_value(); });
  EXPECT_TRUE(serving);
}

struct RedactCase {
  const char* name;
  std::string uri;
  std::string redacted;
};
void PrintTo(const RedactCase& c, std::ostream* os) { *os << c.name; }

class RedactUri : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactUri, DropsEveryPassword) {
  EXPECT_EQ(RedactPostgresUri(GetParam().uri), GetParam().redacted);
  EXPECT_TRUE(IsPostgresUri(GetParam().uri));
}

INSTANTIATE_TEST_SUITE_P(
    Uris, RedactUri,
    ::testing::ValuesIn(std::vector<RedactCase>{
        {"NoUserInfo", "postgresql://db.example/tazo", "postgresql://db.example/tazo"},
        {"UserOnly", "postgresql://tazo@db.example:5433/tazo", "postgresql://tazo@db.example:5433/tazo"},
        {"UserAndPassword", "postgresql://tazo:pw@db.example/tazo", "postgresql://tazo:***@db.example/tazo"},
        {"PasswordWithAnAt", "postgres://tazo:p@w@db.example/tazo", "postgres://tazo:***@db.example/tazo"},
        {"NoPath", "postgresql://tazo:pw@db.example", "postgresql://tazo:***@db.example"},
        {"PasswordParameter", "postgresql:///tazo?host=/run/pg&password=pw&sslmode=require",
         "postgresql:///tazo?host=/run/pg&password=***&sslmode=require"},
        {"EncodedParameterName", "postgresql:///tazo?pass%77ord=pw", "postgresql:///tazo?pass%77ord=***"},
        {"UpperCaseParameterName", "postgresql:///tazo?PASSWORD=pw", "postgresql:///tazo?PASSWORD=***"},
        {"HostsAndBoth", "postgresql://u:pw@h1:5432,h2:5433/tazo?password=x",
         "postgresql://u:***@h1:5432,h2:5433/tazo?password=***"},
    }),
    [](const auto& p) { return std::string(p.param.name); });

// --- SQLite ----------------------------------------------------------------------------

TEST(SqliteStore, OpensInWalModeAtTheCurrentSchema) {
  testing::TempFolder dir{"tazo-server"};
  TestDatabase db(StoreKind::kSqlite, dir);
  OpenSqliteStore(db.setting())->close();
  EXPECT_EQ(db.query("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(db.query("PRAGMA user_version"), std::to_string(SqliteSchemaVersion()));
}

TEST(SqliteStore, RefusesAFileThatIsNoDatabase) {
  testing::TempFolder dir{"tazo-server"};
  std::string path =
      dir.write_text("db", "this is not an SQLite database, just some text that is long enough");
  EXPECT_THROW(OpenSqliteStore(path), std::runtime_error);
}

}  // namespace
}  // namespace tazo::server
