// Several tazo-server processes on one PostgreSQL database, as behind a load balancer:
// first log-ins racing on two instances, the same medallion unlocked on two at once, access
// tokens that work on every instance, and kill -9 of one instance under load.
#include "server/postgres_store.hpp"
#include "testing/temp_folder.hpp"
#include "tests/server/program_support.hpp"
#include "tests/server/test_stores.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <fstream>
#include <mutex>
#include <thread>

namespace tazo::server {
namespace {

using nlohmann::json;
using testkit::Fields;

class InstancesTest : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(dir_.str("issuer.pem")) << key_.public_pem(); }
  void TearDown() override {
    for (pid_t& pid : pids_) {
      if (pid > 0) {
        kill(pid, SIGKILL);
        Wait(pid);
      }
    }
  }

  // Starts `n` instances on the one database; their URLs.
  void start(int n) {
    for (int i = 0; i < n; ++i) {
      std::string log = dir_.str("instance-" + std::to_string(i) + ".log");
      pids_.push_back(Spawn({"--port", "0", "--database", db_.setting(), "--public-key",
                             dir_.str("issuer.pem"), "--key-cost", "10", "--log-level", "info"},
                            log));
    }
    for (int i = 0; i < n; ++i) {
      urls_.push_back(WaitForListening(pids_[static_cast<std::size_t>(i)],
                                       dir_.str("instance-" + std::to_string(i) + ".log")));
      ASSERT_FALSE(urls_.back().empty());
    }
  }

  testkit::HttpResult login_as(int instance, const std::string& email, const std::string& subject) {
    json claims = testkit::IdTokenClaims(email, testkit::NowSeconds());
    claims["sub"] = subject;
    return testkit::PostForm(
        url(instance), {{"cid", "10002"},
                        {"email", email},
                        {"version", "1.0.0"},
                        {"token", testkit::MintToken(key_, testkit::IdTokenHeader(key_.kid()), claims)}});
  }
  testkit::HttpResult markers(int instance, const std::string& token) {
    return testkit::PostForm(url(instance), {{"cid", "10003"}, {"token", token}, {"version", "1.0.0"}});
  }
  const std::string& url(int instance) const { return urls_[static_cast<std::size_t>(instance)]; }

  // Runs f(0) and f(1) on two threads released at the same moment.
  template <typename F>
  static void AtOnce(F f) {
    std::barrier meet(2);
    std::thread other([&] {
      meet.arrive_and_wait();
      f(1);
    });
    meet.arrive_and_wait();
    f(0);
    other.join();
  }

  testing::TempFolder dir_{"tazo-instances"};
  TestDatabase db_{StoreKind::kPostgres, dir_};
  testkit::SigningKey key_ = testkit::SigningKey::Rsa();
  std::vector<pid_t> pids_;
  std::vector<std::string> urls_;
};

TEST_F(InstancesTest, AFirstLogInOnTwoInstancesAtOnceMakesOneAccount) {
  start(2);
  constexpr int kPlayers = 12;
  for (int p = 0; p < kPlayers; ++p) {
    std::string email = "first" + std::to_string(p) + "@example.com";
    testkit::HttpResult answers[2];
    AtOnce([&](int i) { answers[i] = login_as(i, email, "sub-" + email); });
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(answers[i].status, 200) << email << " on instance " << i << ": " << answers[i].body;
      // Each instance's token works on the other one.
      std::string token = answers[i].json()["data"]["access_token"];
      auto m = markers(1 - i, token);
      EXPECT_EQ(m.status, 200) << m.body;
      EXPECT_EQ(m.json()["data"]["email"], email);
    }
    EXPECT_EQ(db_.query("SELECT count(*) FROM player WHERE email = '" + email + "'"), "1");
  }
  EXPECT_EQ(db_.query("SELECT count(*) FROM player"), std::to_string(kPlayers));
}

// Two games-services accounts with one e-mail, logging in for the first time on two
// instances at once: exactly one of them gets the e-mail.
TEST_F(InstancesTest, TwoAccountsRacingForOneEmailOnTwoInstancesLeaveOneOwner) {
  start(2);
  // Half the e-mails are new; the other half have a player row with no games-services
  // account yet (nor a login key), so the race is on the update rather than the insert.
  {
    auto store = OpenPostgresStore(db_.setting());
    store->run([](Transaction& tx) {
      for (int p = 0; p < 12; p += 2) tx.create_player("owner" + std::to_string(p) + "@example.com", 1);
    });
  }
  for (int p = 0; p < 12; ++p) {
    std::string email = "owner" + std::to_string(p) + "@example.com";
    testkit::HttpResult answers[2];
    AtOnce([&](int i) { answers[i] = login_as(i, email, "account-" + std::to_string(i)); });
    int winners = 0;
    int winner = -1;
    for (int i = 0; i < 2; ++i) {
      if (answers[i].status == 200) {
        ++winners;
        winner = i;
      } else {
        EXPECT_EQ(answers[i].status, 401) << answers[i].body;
        EXPECT_EQ(answers[i].json()["code"], "30001");
      }
    }
    ASSERT_EQ(winners, 1) << email;
    EXPECT_EQ(db_.query("SELECT google_subject FROM player WHERE email = '" + email + "'"),
              "account-" + std::to_string(winner));
  }
}

TEST_F(InstancesTest, TheSameMedallionOnTwoInstancesAtOnceCountsOnce) {
  start(2);
  auto login = login_as(0, "same@example.com", "sub-same");
  ASSERT_EQ(login.status, 200) << login.body;
  std::string token = login.json()["data"]["access_token"];
  constexpr int kMarkers = 30;
  for (int m = 0; m < kMarkers; ++m) {
    testkit::HttpResult answers[2];
    AtOnce([&](int i) {
      answers[i] = testkit::PostForm(
          url(i),
          {{"cid", "20001"}, {"token", token}, {"marker_id", std::to_string(m)}, {"version", "1.0.0"}});
    });
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(answers[i].status, 200) << answers[i].body;
      EXPECT_TRUE(answers[i].json()["data"]["marker"][static_cast<std::size_t>(m)].get<bool>());
    }
  }
  EXPECT_EQ(db_.query("SELECT count(*) FROM unlock"), std::to_string(kMarkers));
  EXPECT_EQ(db_.query("SELECT count(DISTINCT marker) FROM unlock"), std::to_string(kMarkers));
  auto flags = markers(1, token).json()["data"]["marker"].get<std::vector<bool>>();
  for (std::size_t i = 0; i < flags.size(); ++i) EXPECT_EQ(flags[i], i < kMarkers) << i;
}

TEST_F(InstancesTest, AnAccessTokenWorksOnEveryInstance) {
  start(3);
  auto login = login_as(0, "roam@example.com", "sub-roam");
  ASSERT_EQ(login.status, 200) << login.body;
  std::string token = login.json()["data"]["access_token"];
  for (int i = 0; i < 3; ++i) {
    auto r = testkit::PostForm(
        url(i), {{"cid", "20001"}, {"token", token}, {"marker_id", std::to_string(i)}, {"version", "1.0.0"}});
    ASSERT_EQ(r.status, 200) << "instance " << i << ": " << r.body;
  }
  for (int i = 0; i < 3; ++i) {
    auto flags = markers(i, token).json()["data"]["marker"].get<std::vector<bool>>();
    ASSERT_GE(flags.size(), 3u);
    EXPECT_TRUE(flags[0] && flags[1] && flags[2]) << "instance " << i;
  }
  // A token no instance issued is refused by all of them.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(markers(i, std::string(43, 'A')).status, 401);
}

// kill -9 of one instance while every instance is busy with unlocks: the others go on
// serving without a single failure, and every unlock that any instance answered is kept.
TEST_F(InstancesTest, KillNineOfOneInstanceUnderLoadLosesNothingAnswered) {
  constexpr int kInstances = 3;
  constexpr int kClientsPerInstance = 3;
  constexpr int kClients = kInstances * kClientsPerInstance;
  constexpr int kMarkers = 150;
  start(kInstances);
  std::vector<std::string> tokens;
  for (int c = 0; c < kClients; ++c) {
    auto r =
        login_as(c % kInstances, "load" + std::to_string(c) + "@example.com", "sub-load" + std::to_string(c));
    ASSERT_EQ(r.status, 200) << r.body;
    tokens.push_back(r.json()["data"]["access_token"]);
  }
  std::vector<std::vector<int>> answered(kClients);
  std::atomic<int> total{0};
  std::atomic<bool> killed{false};
  std::atomic<int> served_after_kill{0};
  std::atomic<int> survivor_failures{0};
  const int kill_after = 200;
  std::mutex mutex;
  std::string first_failure;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      const int instance = c % kInstances;
      testkit::HttpClient client(url(instance));
      for (int m = 0; m < kMarkers; ++m) {
        auto r = client.post_form(
            {{"cid", "20001"}, {"token", tokens[c]}, {"marker_id", std::to_string(m)}, {"version", "1.0.0"}});
        if (r.status != 200) {
          if (instance == 0 && killed) return;  // its instance is gone
          ++survivor_failures;
          std::lock_guard lock(mutex);
          if (first_failure.empty()) first_failure = std::to_string(r.status) + " " + r.body;
          return;
        }
        answered[c].push_back(m);
        if (killed && instance != 0) ++served_after_kill;
        if (++total == kill_after) {
          // Marked first: a client of the killed instance may see its failure before kill returns.
          killed = true;
          kill(pids_[0], SIGKILL);
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  ASSERT_TRUE(killed.load()) << "the load ended before the kill";
  EXPECT_EQ(Wait(pids_[0]), 128 + SIGKILL);
  pids_[0] = -1;
  EXPECT_EQ(survivor_failures.load(), 0) << first_failure;
  EXPECT_GT(served_after_kill.load(), 0);

  int checked = 0;
  for (int c = 0; c < kClients; ++c) {
    auto r = markers(1, tokens[c]);
    ASSERT_EQ(r.status, 200) << r.body;
    auto flags = r.json()["data"]["marker"].get<std::vector<bool>>();
    for (int m : answered[c]) {
      EXPECT_TRUE(flags[static_cast<std::size_t>(m)]) << "client " << c << " marker " << m;
      ++checked;
    }
  }
  EXPECT_EQ(checked, total.load());
  std::cout << "kill -9 of one of " << kInstances << " instances after " << kill_after
            << " answered unlocks; " << total.load() << " answered in all (" << served_after_kill.load()
            << " by the others after the kill), every one kept\n";
}

}  // namespace
}  // namespace tazo::server
