// Key log-ins (40001) under attack, over loopback:
// 1. what an answer's time says: a wrong key for an e-mail whose key was registered at a
//    lower cost than the server's, for one registered at the server's cost, and for an
//    unknown e-mail (medians; equal costs make the ratios 1);
// 2. how long a real log-in takes while many wrong guesses from one other address are in
//    flight, with the server's limits (throttling, per-address connections, a short queue of
//    key checks) and, as the peer in the same run, without them.
#include "server/server.hpp"
#include "server/testkit/testkit.hpp"

#include <CLI/CLI.hpp>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tazo::server::Config;
using tazo::server::Server;
using tazo::server::testkit::PostFormFrom;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

tazo::server::testkit::HttpResult KeyLogIn(const std::string& url, const std::string& source,
                                           const std::string& email, const std::string& key) {
  return PostFormFrom(url, source, {{"cid", "40001"}, {"email", email}, {"version", "1.0.0"}, {"key", key}});
}

Config Base(const fs::path& db, int cost) {
  Config c;
  c.port = 0;
  c.database_path = db.string();
  c.log_level = "off";
  c.key_hash_cost.log2_n = cost;
  return c;
}

// The limits this build did not have: no throttling, no per-address cap, a long queue.
void WithoutLimits(Config& c) {
  c.key_login_per_address.burst = c.key_login_per_email.burst = 1e12;
  c.max_connections_per_address = c.max_connections;
  c.max_queued_key_checks = c.max_queued_requests;
}

}  // namespace

int main(int argc, char** argv) {
  int cost = 15, old_cost = 10, samples = 31, guesses = 300;
  std::string dir = fs::temp_directory_path().string();
  CLI::App app{"Key log-in timing and throttling of tazo-server over loopback"};
  app.add_option("--cost", cost, "The server's key cost (log2 N)")->capture_default_str();
  app.add_option("--old-cost", old_cost, "The cost of a key registered earlier")->capture_default_str();
  app.add_option("--samples", samples, "Answers timed for each e-mail")->capture_default_str();
  app.add_option("--guesses", guesses, "Wrong guesses in flight at once")->capture_default_str();
  app.add_option("--dir", dir, "Folder for the databases")->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  fs::path work = fs::path(dir) / ("tazo-key-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);

  // 1. Answer times.
  {
    fs::path db = work / "timing.db";
    std::string old_key = tazo::server::AddPlayer(Base(db, old_cost), "old@bench.example");
    Config c = Base(db, cost);
    WithoutLimits(c);  // timing many answers from one address is the point here
    Server server(c);
    server.start();
    server.add_player("new@bench.example");
    std::printf("wrong key, median of %d answers (server cost 2^%d, the old key's 2^%d):\n", samples, cost,
                old_cost);
    // Round by round, so that the machine's drift falls on every e-mail alike.
    const std::vector<const char*> emails = {"nobody@bench.example", "old@bench.example",
                                             "new@bench.example"};
    std::vector<std::vector<double>> ms(emails.size());
    for (int i = 0; i < samples; ++i) {
      for (std::size_t e = 0; e < emails.size(); ++e) {
        auto t0 = Clock::now();
        KeyLogIn(server.url(), "127.0.0.2", emails[e], "not-the-key");
        ms[e].push_back(Ms(Clock::now() - t0));
      }
    }
    std::vector<std::pair<const char*, double>> rows;
    for (std::size_t e = 0; e < emails.size(); ++e) rows.emplace_back(emails[e], Median(ms[e]));
    double unknown = rows[0].second;
    for (auto& [email, m] : rows) std::printf("  %-24s %8.1f ms   %.2f x unknown\n", email, m, m / unknown);
    // The old key moves to the server's cost once used.
    KeyLogIn(server.url(), "127.0.0.3", "old@bench.example", old_key);
  }

  // 2. A real log-in while guesses are in flight.
  std::printf("a real key log-in while %d wrong guesses from another address are in flight:\n", guesses);
  for (bool limits : {true, false}) {
    fs::path db = work / (limits ? "limits.db" : "none.db");
    Config c = Base(db, cost);
    if (!limits) WithoutLimits(c);
    Server server(c);
    server.start();
    std::string key = server.add_player("player@bench.example");
    server.add_player("victim@bench.example");
    auto t0 = Clock::now();
    KeyLogIn(server.url(), "127.0.0.3", "player@bench.example", key);
    double idle = Ms(Clock::now() - t0);

    std::atomic<int> answered{0}, throttled{0}, dropped{0};
    std::vector<std::thread> attackers;
    for (int i = 0; i < guesses; ++i) {
      attackers.emplace_back([&] {
        auto r = KeyLogIn(server.url(), "127.0.0.2", "victim@bench.example", "guess");
        if (r.status == 0) {
          ++dropped;
        } else if (r.status == 429 || r.status == 503) {
          ++throttled;
        } else {
          ++answered;
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the guesses are queued by now
    t0 = Clock::now();
    auto r = KeyLogIn(server.url(), "127.0.0.3", "player@bench.example", key);
    double busy = Ms(Clock::now() - t0);
    for (auto& t : attackers) t.join();
    std::printf(
        "  %-24s idle %7.1f ms, under attack %8.1f ms (status %d; guesses: %d checked, %d refused, %d "
        "not accepted)\n",
        limits ? "with the limits" : "without (peer)", idle, busy, r.status, answered.load(),
        throttled.load(), dropped.load());
  }
  fs::remove_all(work);
  return 0;
}
