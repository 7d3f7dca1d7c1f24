// What the database keeps: a bounded number of sessions per player, expired ones pruned on a
// schedule, and files that only the server's user can read.
#include "server/sqlite_store.hpp"
#include "tests/server/server_fixture.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

namespace tazo::server {
namespace {

using namespace std::chrono_literals;

class SessionLimits : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    Config c = base_config();
    c.max_sessions_per_player = 4;
    c.session_prune_interval = 100ms;
    start(c);
  }
  // A one-number query on the database the server has open.
  std::int64_t count(const std::string& sql) { return std::stoll(db_->query(sql)); }
  std::int64_t sessions(const std::string& email) {
    return count("SELECT count(*) FROM session JOIN player ON player.id = session.player_id WHERE email = '" +
                 email + "'");
  }
};

INSTANTIATE_TEST_SUITE_P(Stores, SessionLimits, ::testing::ValuesIn(AllStores()),
                         [](const auto& p) { return std::string(p.param.name); });

// One ID token replayed again and again must not grow the table: the newest sessions stay,
// the oldest give way, and other players keep theirs.
TEST_P(SessionLimits, EachPlayerKeepsItsNewestSessionsOnly) {
  std::string other = login("other@example.com");
  std::string id_token = testkit::MintIdToken(Keys().issuer, "replay@example.com", clock_.load());
  std::vector<std::string> tokens;
  for (int i = 0; i < 12; ++i) {
    auto r = login_google("replay@example.com", id_token);
    ASSERT_EQ(r.status, 200) << r.body;
    tokens.push_back(r.json()["data"]["access_token"]);
    clock_ += 1;  // each one expires a little later than the one before
  }
  EXPECT_EQ(sessions("replay@example.com"), 4);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(markers(tokens[i]).status, i < tokens.size() - 4 ? 401 : 200) << i;
  }
  EXPECT_EQ(sessions("other@example.com"), 1);
  EXPECT_EQ(markers(other).status, 200);
}

// Expired sessions go without any log-in to trigger it.
TEST_P(SessionLimits, ExpiredSessionsArePrunedOnASchedule) {
  login("a@example.com");
  login("b@example.com");
  ASSERT_EQ(count("SELECT count(*) FROM session"), 2);
  clock_ += 24 * 3600;  // both expire now
  auto until = std::chrono::steady_clock::now() + 5s;
  while (count("SELECT count(*) FROM session") != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(count("SELECT count(*) FROM session"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM player"), 2);  // the players stay
}

// --- Private files -------------------------------------------------------------------

unsigned Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

struct FilesCase {
  const char* name;
  // Opens the database at `path` the way one user of it does, writes to it, and calls
  // `check` while it is still open (the WAL and shared-memory files exist only then).
  std::function<void(const std::string& path, const std::function<void()>& check)> open;
};
void PrintTo(const FilesCase& c, std::ostream* os) { *os << c.name; }

Config Embedded(const std::string& path) {
  Config c;
  c.port = 0;
  c.database_path = path;
  c.key_hash_cost = KeyHashCost{10, 8, 1};
  c.log_level = "off";
  return c;
}

std::vector<FilesCase> FilesCases() {
  return {
      {"Store",
       [](const std::string& path, const std::function<void()>& check) {
         auto store = OpenSqliteStore(path);
         store->run([](Transaction& tx) { tx.create_player("a@example.com", 1); });
         check();
       }},
      // What the app embeds, and what add-player opens.
      {"EmbeddedServer",
       [](const std::string& path, const std::function<void()>& check) {
         Server server(Embedded(path));
         server.start();
         server.add_player("b@example.com");
         check();
       }},
      {"AddPlayer",
       [](const std::string& path, const std::function<void()>& check) {
         AddPlayer(Embedded(path), "c@example.com");
         auto store = OpenSqliteStore(path);  // to see the WAL files
         store->run([](Transaction& tx) { tx.create_player("d@example.com", 1); });
         check();
       }},
  };
}

class PrivateFiles : public ::testing::TestWithParam<FilesCase> {
 protected:
  void SetUp() override { old_mask_ = ::umask(022); }
  void TearDown() override { ::umask(old_mask_); }
  testing::TempFolder dir_{"tazo-server"};
  mode_t old_mask_ = 0;
};

TEST_P(PrivateFiles, TheDatabaseAndItsLogAreReadableByTheOwnerOnly) {
  std::string path = dir_.str("fresh.db");
  GetParam().open(path, [&] {
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(Mode(path + suffix), 0600u) << suffix;
  });
}

// A database left readable by an earlier build is made private when it is opened again.
TEST_P(PrivateFiles, AnOpenDatabaseIsMadePrivate) {
  std::string path = dir_.str("old.db");
  OpenSqliteStore(path)->close();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::string file = path + suffix;
    if (Mode(file) == 0) std::ofstream(file).flush();
    ::chmod(file.c_str(), 0644);
  }
  GetParam().open(path, [&] {
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(Mode(path + suffix), 0600u) << suffix;
  });
}

INSTANTIATE_TEST_SUITE_P(Opened, PrivateFiles, ::testing::ValuesIn(FilesCases()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tazo::server
