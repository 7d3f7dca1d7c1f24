// The tazo-server program as a child process: settings file, add-player, and durability
// across kill -9 in the middle of a burst of unlocks.
#include "server/testkit/testkit.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

namespace tazo::server {
namespace {

using namespace std::chrono_literals;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the program with `args`, output to `log`; returns its pid.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
  // The child would otherwise write out whatever the parent still has buffered.
  std::cout.flush();
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    FILE* out = freopen(log.c_str(), "a", stdout);
    (void)out;
    dup2(fileno(stdout), fileno(stderr));
    std::vector<char*> argv;
    static std::string bin = TAZO_SERVER_BIN;
    argv.push_back(bin.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunProgram(const std::vector<std::string>& args, const std::string& log) {
  return Wait(Spawn(args, log));
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_.str("issuer.pem")) << key_.public_pem();
    std::ofstream(config_) << "port = 0\n"
                           << "database = \"" << dir_.str("server.db") << "\"\n"
                           << "public-key = [\"" << dir_.str("issuer.pem") << "\"]\n"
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
  std::string start() {
    std::string log = dir_.str("server-" + std::to_string(++runs_) + ".log");
    // The ready line is logged at info level.
    pid_ = Spawn({"--config", config_, "--log-level", "info"}, log);
    std::regex ready("listening on (http://127\\.0\\.0\\.1:[0-9]+/)");
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      std::smatch m;
      std::string text = ReadFile(log);
      if (std::regex_search(text, m, ready)) return m[1];
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        ADD_FAILURE() << "server exited: " << text;
        return {};
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "server did not start: " << ReadFile(log);
    return {};
  }

  std::string login(const std::string& url, const std::string& email) {
    auto r = testkit::PostForm(url, {{"cid", "10002"},
                                     {"email", email},
                                     {"version", "1.0.0"},
                                     {"token", testkit::MintIdToken(key_, email)}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.json()["data"]["access_token"].get<std::string>() : std::string();
  }

  testing::TempFolder dir_{"tazo-server"};
  testkit::SigningKey key_ = testkit::SigningKey::Rsa();
  std::string config_ = dir_.str("server.toml");
  pid_t pid_ = -1;
  int runs_ = 0;
};

TEST_F(ProgramTest, HelpAndUsageErrors) {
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
  EXPECT_EQ(RunProgram({"--no-such-flag"}, log), 2);
  EXPECT_EQ(RunProgram({"--port", "http"}, log), 2);
  // Bad settings that parse: a clear message and a failed start.
  EXPECT_EQ(RunProgram({"--config", config_, "--content", dir_.str("missing.json")}, log), 1);
  EXPECT_NE(ReadFile(log).find("content pack"), std::string::npos);
}

TEST_F(ProgramTest, AddPlayerPrintsAKeyThatLogsIn) {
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
  sqlite3* db = nullptr;
  sqlite3_open(dir_.str("server.db").c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT key_hash FROM player WHERE email = 'cli@example.com'", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  std::string stored = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_EQ(stored.find(key), std::string::npos);
  EXPECT_EQ(stored.rfind("scrypt$", 0), 0u);
}

// Every unlock answered with success must survive kill -9 of the server mid-burst. Where
// the kill lands is luck, so the burst, kill and check run several rounds.
TEST_F(ProgramTest, AnsweredUnlocksSurviveKillNine) {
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

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.str("server.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

}  // namespace
}  // namespace tazo::server
