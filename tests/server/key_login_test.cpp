// Log-ins with a registered key (cid 40001): throttled per client address and per e-mail,
// the same scrypt work whether the e-mail is registered or not (whatever cost its key was
// registered at), keys moved to the configured cost when they are used, and bounded costs.
#include "server/crypto.hpp"
#include "tests/server/server_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace tazo::server {
namespace {

constexpr const char* kPlayer = "keyed@example.com";

class KeyLogIn : public ServerTest {
 protected:
  Config limits() {
    Config c = base_config();
    c.key_login_per_address = {3, 60, 1000};
    c.key_login_per_email = {5, 60, 1000};
    return c;
  }
  testkit::HttpResult key_login(const std::string& source, const std::string& email, const std::string& key) {
    return testkit::PostFormFrom(server_->url(), source,
                                 {{"cid", "40001"}, {"email", email}, {"version", kVersion}, {"key", key}});
  }
  // E-mails of these tests are plain, so they can stand in the SQL text.
  std::string stored_hash(const std::string& email) {
    return db_->query("SELECT key_hash FROM player WHERE email = '" + email + "'");
  }
};

INSTANTIATE_TEST_SUITE_P(Stores, KeyLogIn, ::testing::ValuesIn(AllStores()),
                         [](const auto& p) { return std::string(p.param.name); });

void ExpectThrottled(const testkit::HttpResult& r, const std::string& what) {
  EXPECT_EQ(r.status, 429) << what << ": " << r.body;
  EXPECT_EQ(r.json()["code"], "40029") << what;
  EXPECT_NE(r.head.find("Retry-After: "), std::string::npos) << what << ": " << r.head;
}

// Wrong guesses use up the tries of the address they come from, and of the e-mail they aim
// at; other addresses and e-mails keep theirs; a right key gives its try back; time refills.
TEST_P(KeyLogIn, IsThrottledPerAddressAndPerEmail) {
  start(limits());
  std::string key = server_->add_player(kPlayer);
  std::string other_key = server_->add_player("other@example.com");

  for (int i = 0; i < 3; ++i) EXPECT_EQ(key_login("127.0.0.2", kPlayer, "guess").status, 401) << i;
  ExpectThrottled(key_login("127.0.0.2", kPlayer, "guess"), "the address's fourth try");
  ExpectThrottled(key_login("127.0.0.2", "other@example.com", other_key), "the same address, another e-mail");
  // The player, from elsewhere, still gets in, again and again: a right key costs nothing.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(key_login("127.0.0.3", kPlayer, key).status, 200) << i;

  // Guesses from more addresses use up the e-mail's own tries (3 of 5 are gone).
  EXPECT_EQ(key_login("127.0.0.4", kPlayer, "guess").status, 401);
  EXPECT_EQ(key_login("127.0.0.4", kPlayer, "guess").status, 401);
  ExpectThrottled(key_login("127.0.0.5", kPlayer, "guess"), "the e-mail's sixth try");
  ExpectThrottled(key_login("127.0.0.3", kPlayer, key), "the player while the e-mail is throttled");
  EXPECT_EQ(key_login("127.0.0.5", "other@example.com", other_key).status, 200);

  clock_ += 60;  // one try back for the e-mail and for each address
  EXPECT_EQ(key_login("127.0.0.3", kPlayer, key).status, 200);
  EXPECT_EQ(key_login("127.0.0.2", "other@example.com", other_key).status, 200);
}

// The answer's time must not tell a registered e-mail from an unknown one, so both cost the
// same scrypt work, also for a key registered at another cost than the one configured now.
TEST_P(KeyLogIn, CostsTheSameWorkForRegisteredAndUnknownEmails) {
  Config cheap = limits();
  cheap.key_hash_cost = KeyHashCost{10, 8, 1};
  start(cheap);
  std::string old_key = server_->add_player("old@example.com");
  Config dear = limits();
  dear.key_hash_cost = KeyHashCost{12, 8, 1};
  dear.session_prune_interval = std::chrono::milliseconds(100);
  start(dear);
  server_->add_player("new@example.com");

  auto work = [&](const std::string& email, const std::string& source) {
    std::uint64_t before = LoginKeyWork();
    auto r = key_login(source, email, "a-wrong-key");
    EXPECT_EQ(r.status, 401) << email;
    return LoginKeyWork() - before;
  };
  std::uint64_t old_work = work("old@example.com", "127.0.0.2");
  std::uint64_t new_work = work("new@example.com", "127.0.0.3");
  std::uint64_t unknown_work = work("nobody@example.com", "127.0.0.4");
  EXPECT_EQ(old_work, unknown_work);
  EXPECT_EQ(new_work, unknown_work);
  EXPECT_GE(unknown_work, std::uint64_t{8} << 12);  // at least the configured cost

  // Used once, the old key moves to the configured cost.
  EXPECT_EQ(key_login("127.0.0.5", "old@example.com", old_key).status, 200);
  EXPECT_EQ(stored_hash("old@example.com").rfind("scrypt$12$8$1$", 0), 0u) << stored_hash("old@example.com");
  EXPECT_EQ(key_login("127.0.0.6", "old@example.com", old_key).status, 200);
  // No stored key has the old cost now: after the next pruning, checks no longer pay for it,
  // and the old e-mail costs what any other does.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::uint64_t now_work = 0;
  for (int i = 2; std::chrono::steady_clock::now() < until; ++i) {
    now_work = work("nobody" + std::to_string(i) + "@example.com", "127.0.1." + std::to_string(i % 250 + 1));
    if (now_work == (std::uint64_t{8} << 12)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(now_work, std::uint64_t{8} << 12);
  EXPECT_EQ(work("old@example.com", "127.0.2.1"), now_work);
}

TEST_P(KeyLogIn, RefusesCostsOutsideTheBounds) {
  for (KeyHashCost cost :
       {KeyHashCost{9, 8, 1}, KeyHashCost{21, 8, 1}, KeyHashCost{12, 16, 1}, KeyHashCost{12, 8, 2}}) {
    Config c = base_config();
    c.key_hash_cost = cost;
    EXPECT_THROW(Server{c}, StartError) << cost.log2_n << " " << cost.r << " " << cost.p;
    EXPECT_THROW(AddPlayer(c, "bounded@example.com"), std::exception) << cost.log2_n;
  }
}

}  // namespace
}  // namespace tazo::server
