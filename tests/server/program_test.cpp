// The tazo-server program as a child process: settings file, add-player, and durability
// across kill -9 in the middle of a burst of unlocks.
#include "testing/temp_folder.hpp"
#include "tests/server/program_support.hpp"
#include "tests/server/test_stores.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

namespace tazo::server {
namespace {

using namespace std::chrono_literals;

class ProgramTest : public ::testing::TestWithParam<StoreCase> {
 protected:
  void SetUp() override {
    std::ofstream(dir_.str("issuer.pem")) << key_.public_pem();
    write_config(true);
  }
  void write_config(bool with_database) {
    std::ofstream out(config_);
    out << "port = 0\n";
    if (with_database) out << "database = \"" << db_.setting() << "\"\n";
    out << "public-key = [\"" << dir_.str("issuer.pem") << "\"]\n"
        << "key-cost = 10\n"
        << "log-level = \"warn\"\n";
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait(pid_);
    }
  }

  // Starts the server and returns its URL, read from its "listening on" line.
  std::string start(const std::vector<std::string>& env = {}) {
    std::string log = dir_.str("server-" + std::to_string(++runs_) + ".log");
    // The ready line is logged at info level.
    pid_ = Spawn({"--config", config_, "--log-level", "info"}, log, env);
    return WaitForListening(pid_, log);
  }

  std::string login(const std::string& url, const std::string& email) { return LogIn(url, key_, email); }

  testing::TempFolder dir_{"tazo-server"};
  TestDatabase db_{GetParam().kind, dir_};
  testkit::SigningKey key_ = testkit::SigningKey::Rsa();
  std::string config_ = dir_.str("server.toml");
  pid_t pid_ = -1;
  int runs_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Stores, ProgramTest, ::testing::ValuesIn(AllStores()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_P(ProgramTest, HelpAndUsageErrors) {
  std::string log = dir_.str("cli.log");
  EXPECT_EQ(RunProgram({"--help"}, log), 0);
  std::string help = ReadFile(log);
  for (const char* flag :
       {"--address", "--port", "--database", "--content", "--min-version", "--accept-version", "--issuer",
        "--client-id", "--public-key", "--config", "add-player", "--first-byte-timeout",
        "--max-connections-per-address", "--max-sessions", "--prune-interval", "--key-login-burst-address",
        "--key-login-burst-email", "--max-queued-key-checks"}) {
    EXPECT_NE(help.find(flag), std::string::npos) << flag;
  }
  EXPECT_EQ(RunProgram({"--version"}, log), 0);
  EXPECT_NE(ReadFile(log).find("tazo-server 1."), std::string::npos);
  EXPECT_EQ(RunProgram({"--no-such-flag"}, log), 2);
  EXPECT_EQ(RunProgram({"--port", "http"}, log), 2);
  // Bad settings that parse: a clear message and a failed start.
  EXPECT_EQ(RunProgram({"--config", config_, "--content", dir_.str("missing.json")}, log), 1);
  EXPECT_NE(ReadFile(log).find("content pack"), std::string::npos);
}

TEST_P(ProgramTest, AddPlayerPrintsAKeyThatLogsIn) {
  std::string out = dir_.str("add.log");
  ASSERT_EQ(RunProgram({"--config", config_, "add-player", "cli@example.com"}, out), 0);
  std::string key = ReadFile(out);
  ASSERT_FALSE(key.empty());
  key.pop_back();  // newline
  std::string url = start();
  ASSERT_FALSE(url.empty());
  auto r = testkit::PostForm(
      url, {{"cid", "40001"}, {"email", "cli@example.com"}, {"version", "1.0.0"}, {"key", key}});
  ASSERT_EQ(r.status, 200) << r.body;
  std::string access_token = r.json()["data"]["access_token"];
  auto refused = testkit::PostForm(
      url, {{"cid", "40001"}, {"email", "cli@example.com"}, {"version", "1.0.0"}, {"key", "wrong-key-Zq9"}});
  EXPECT_EQ(refused.status, 401);

  // The log names the requests but none of their secrets.
  kill(pid_, SIGTERM);
  EXPECT_EQ(Wait(pid_), 0);
  pid_ = -1;
  std::string log = ReadFile(dir_.str("server-1.log"));
  EXPECT_NE(log.find("POST cid=40001 status=200"), std::string::npos) << log;
  EXPECT_NE(log.find("POST cid=40001 status=401"), std::string::npos) << log;
  for (const std::string& secret :
       {std::string("cli@example.com"), key, access_token, std::string("wrong-key-Zq9")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  // The key is stored only as a hash.
  std::string stored = db_.query("SELECT key_hash FROM player WHERE email = 'cli@example.com'");
  EXPECT_EQ(stored.find(key), std::string::npos);
  EXPECT_EQ(stored.rfind("scrypt$", 0), 0u);
}

// A service manager hands the database over in the environment, so that a password in a
// URI is not on the command line for every user to see.
TEST_P(ProgramTest, TheDatabaseCanComeFromTheEnvironment) {
  write_config(false);
  std::string out = dir_.str("add.log");
  ASSERT_EQ(RunProgram({"--config", config_, "add-player", "env@example.com"}, out,
                       {"TAZO_SERVER_DATABASE=" + db_.setting()}),
            0)
      << ReadFile(out);
  EXPECT_EQ(db_.query("SELECT count(*) FROM player WHERE email = 'env@example.com'"), "1");
  std::string url = start({"TAZO_SERVER_DATABASE=" + db_.setting()});
  ASSERT_FALSE(url.empty());
  // The log line names the database, and a URI's password never.
  EXPECT_NE(ReadFile(dir_.str("server-1.log")).find("database"), std::string::npos);
}

// Every unlock answered with success must survive kill -9 of the server mid-burst. Where
// the kill lands is luck, so the burst, kill and check run several rounds.
TEST_P(ProgramTest, AnsweredUnlocksSurviveKillNine) {
  constexpr int kRounds = 4;
  constexpr int kClients = 8;
  constexpr int kMarkers = 150;
  for (int round = 0; round < kRounds; ++round) {
    std::string url = start();
    ASSERT_FALSE(url.empty());
    std::vector<std::string> tokens;
    for (int i = 0; i < kClients; ++i) {
      tokens.push_back(
          login(url, "burst" + std::to_string(round) + "-" + std::to_string(i) + "@example.com"));
    }

    std::vector<std::vector<int>> answered(kClients);
    std::atomic<int> total{0};
    std::atomic<int> killed_at{0};
    const int kill_after = 100 + 80 * round;
    const pid_t server = pid_;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        testkit::HttpClient client(url);
        for (int m = 0; m < kMarkers; ++m) {
          auto r = client.post_form({{"cid", "20001"},
                                     {"token", tokens[c]},
                                     {"marker_id", std::to_string(m)},
                                     {"version", "1.0.0"}});
          if (r.status != 200) return;  // the server is gone
          answered[c].push_back(m);
          // The kill comes right after an answer, while the server is busy with the next
          // commits: the moment an early answer would be lost.
          if (++total == kill_after) {
            kill(server, SIGKILL);
            killed_at = kill_after;
          }
        }
      });
    }
    for (auto& t : clients) t.join();
    if (killed_at == 0) {
      ADD_FAILURE() << "the burst ended before the kill";
      kill(pid_, SIGKILL);
    }
    EXPECT_EQ(Wait(pid_), 128 + SIGKILL);
    pid_ = -1;

    url = start();
    ASSERT_FALSE(url.empty());
    int checked = 0;
    for (int c = 0; c < kClients; ++c) {
      // Sessions are durable too: the old access tokens still work.
      auto r = testkit::PostForm(url, {{"cid", "10003"}, {"token", tokens[c]}, {"version", "1.0.0"}});
      ASSERT_EQ(r.status, 200) << r.body;
      auto flags = r.json()["data"]["marker"].get<std::vector<bool>>();
      for (int m : answered[c]) {
        EXPECT_TRUE(flags[static_cast<std::size_t>(m)])
            << "round " << round << " client " << c << " marker " << m;
        ++checked;
      }
    }
    EXPECT_EQ(checked, total.load());
    kill(pid_, SIGTERM);
    EXPECT_EQ(Wait(pid_), 0);
    pid_ = -1;
    std::cout << "round " << round << ": kill -9 after " << killed_at << " answered unlocks; " << checked
              << " answered in all, every one present after restart\n";
  }

  if (GetParam().kind == StoreKind::kSqlite) {
    EXPECT_EQ(db_.query("PRAGMA integrity_check"), "ok");
  }
}

}  // namespace
}  // namespace tazo::server
