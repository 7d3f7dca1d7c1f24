// Load on the game server over loopback: log-ins, marker requests and unlocks from many
// concurrent clients, next to the raw rate of durable single-row SQLite commits on the same
// disk, which bounds what a server that syncs each unlock could reach.
#include "server/server.hpp"
#include "server/testkit/testkit.hpp"

#include <sqlite3.h>
#include <sys/vfs.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using tazo::server::testkit::Fields;
using tazo::server::testkit::HttpClient;

struct Figures {
  double rate = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  long requests = 0;
  long failures = 0;
};

Figures Summarise(std::vector<double>& latencies_ms, long failures, double seconds) {
  Figures f;
  f.requests = static_cast<long>(latencies_ms.size());
  f.failures = failures;
  f.rate = static_cast<double>(latencies_ms.size()) / seconds;
  if (!latencies_ms.empty()) {
    std::sort(latencies_ms.begin(), latencies_ms.end());
    auto at = [&](double q) {
      return latencies_ms[std::min(latencies_ms.size() - 1,
                                   static_cast<std::size_t>(q * static_cast<double>(latencies_ms.size())))];
    };
    f.p50_ms = at(0.50);
    f.p99_ms = at(0.99);
  }
  return f;
}

// Runs `clients` threads, each calling `step(client, http)` until it returns false or time
// is up; returns the successes' latencies.
template <typename Step>
Figures Drive(const std::string& url, int clients, double seconds, Step step) {
  std::vector<std::vector<double>> lat(static_cast<std::size_t>(clients));
  std::atomic<long> failures{0};
  std::atomic<bool> go{false};
  auto start = Clock::now();
  auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      HttpClient http(url);
      while (!go) std::this_thread::yield();
      while (Clock::now() < until) {
        auto t0 = Clock::now();
        int status = 0;
        if (!step(c, http, status)) break;
        if (status == 200) {
          lat[static_cast<std::size_t>(c)].push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        } else {
          ++failures;
        }
      }
    });
  }
  start = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  return Summarise(all, failures, elapsed);
}

// Single-row INSERTs, each its own transaction, WAL with synchronous=FULL: one sync each.
double RawDurableCommits(const std::string& path, double seconds) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
               "CREATE TABLE t (id INTEGER PRIMARY KEY, player INTEGER, marker TEXT, at INTEGER);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t (player, marker, at) VALUES (?1, 'Uncommon_Arka_0_1', ?1)", -1, &st,
                     nullptr);
  long n = 0;
  auto start = Clock::now();
  auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < until) {
    sqlite3_bind_int64(st, 1, n);
    if (sqlite3_step(st) != SQLITE_DONE) {
      std::cerr << "insert failed: " << sqlite3_errmsg(db) << "\n";
      break;
    }
    sqlite3_reset(st);
    ++n;
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  sqlite3_finalize(st);
  sqlite3_close(db);
  return static_cast<double>(n) / elapsed;
}

void Print(const char* what, const Figures& f) {
  std::printf("%-44s %9.0f /s   p50 %7.2f ms   p99 %7.2f ms   (%ld ok, %ld failed)\n", what, f.rate, f.p50_ms,
              f.p99_ms, f.requests, f.failures);
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 64;
  int threads = 2;
  double seconds = 5;
  std::string dir = std::filesystem::temp_directory_path().string();
  CLI::App app{"Load on tazo-server over loopback"};
  app.add_option("--clients", clients, "Concurrent clients")->capture_default_str();
  app.add_option("--threads", threads, "Server network threads")->capture_default_str();
  app.add_option("--seconds", seconds, "Length of each phase")->capture_default_str();
  app.add_option("--dir", dir, "Folder for the databases (use the disk you deploy on)")
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  namespace fs = std::filesystem;
  fs::path work = fs::path(dir) / ("tazo-server-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  struct statfs sfs {};
  statfs(work.c_str(), &sfs);
  std::printf("databases in %s (filesystem type 0x%lx%s)\n", work.c_str(),
              static_cast<unsigned long>(sfs.f_type),
              sfs.f_type == 0x01021994 ? ", tmpfs: syncs are free, figures meaningless" : "");

  // The disk's sync rate drifts with whatever else the machine does, so it is measured
  // before and after the server phases and the ratio uses the mean.
  double raw_before = RawDurableCommits((work / "raw-before.db").string(), seconds);

  auto key = tazo::server::testkit::SigningKey::Rsa();
  tazo::server::Config cfg;
  cfg.port = 0;
  cfg.threads = threads;
  cfg.database_path = (work / "server.db").string();
  cfg.public_key_pems = {key.public_pem()};
  cfg.log_level = "off";
  // Every client comes from the one loopback address, and logs in again and again.
  cfg.max_connections_per_address = cfg.max_connections;
  cfg.key_login_per_address.burst = cfg.key_login_per_email.burst = 1e12;
  tazo::server::Server server(cfg);
  server.start();
  const std::string url = server.url();
  const auto markers = server.marker_names().size();

  // Each client rotates over its own players, so every unlock below is a new row.
  const int players_per_client = 12;
  std::vector<std::vector<std::string>> emails(static_cast<std::size_t>(clients));
  std::vector<std::vector<std::string>> id_tokens(static_cast<std::size_t>(clients));
  std::vector<std::vector<std::string>> access(static_cast<std::size_t>(clients));
  for (int c = 0; c < clients; ++c) {
    for (int p = 0; p < players_per_client; ++p) {
      std::string email = "c" + std::to_string(c) + "p" + std::to_string(p) + "@bench.example";
      emails[static_cast<std::size_t>(c)].push_back(email);
      id_tokens[static_cast<std::size_t>(c)].push_back(tazo::server::testkit::MintIdToken(key, email));
      access[static_cast<std::size_t>(c)].emplace_back();
    }
  }

  std::vector<int> login_round(static_cast<std::size_t>(clients), 0);
  Figures logins = Drive(url, clients, seconds, [&](int c, HttpClient& http, int& status) {
    auto uc = static_cast<std::size_t>(c);
    auto p = static_cast<std::size_t>(login_round[uc]++ % players_per_client);
    auto r = http.post_form(
        {{"cid", "10002"}, {"email", emails[uc][p]}, {"version", "1.0.0"}, {"token", id_tokens[uc][p]}});
    status = r.status;
    if (r.status == 200) access[uc][p] = r.json()["data"]["access_token"];
    return true;
  });
  for (const auto& a : access) {
    for (const auto& t : a) {
      if (t.empty()) {
        std::cerr << "a player never logged in; raise --seconds\n";
        return 1;
      }
    }
  }

  std::vector<int> reads(static_cast<std::size_t>(clients), 0);
  Figures marker_requests = Drive(url, clients, seconds, [&](int c, HttpClient& http, int& status) {
    auto uc = static_cast<std::size_t>(c);
    auto p = static_cast<std::size_t>(reads[uc]++ % players_per_client);
    status = http.post_form({{"cid", "10003"}, {"token", access[uc][p]}, {"version", "1.0.0"}}).status;
    return true;
  });

  std::vector<std::size_t> next(static_cast<std::size_t>(clients), 0);
  std::atomic<bool> exhausted{false};
  Figures unlocks = Drive(url, clients, seconds, [&](int c, HttpClient& http, int& status) {
    auto uc = static_cast<std::size_t>(c);
    std::size_t i = next[uc]++;
    if (i >= markers * players_per_client) {
      exhausted = true;
      return false;
    }
    auto p = i / markers;
    status = http.post_form({{"cid", "20001"},
                             {"token", access[uc][p]},
                             {"marker_id", std::to_string(i % markers)},
                             {"version", "1.0.0"}})
                 .status;
    return true;
  });
  // Log-ins with a registered key pay for the slow hash (scrypt at the default cost) on the
  // worker threads; fewer clients, since a few saturate the workers.
  const int key_clients = std::min(clients, 16);
  std::vector<std::string> key_emails(static_cast<std::size_t>(key_clients));
  std::vector<std::string> keys(static_cast<std::size_t>(key_clients));
  {
    std::vector<std::thread> adders;
    for (int c = 0; c < key_clients; ++c) {
      adders.emplace_back([&, c] {
        auto uc = static_cast<std::size_t>(c);
        key_emails[uc] = "key" + std::to_string(c) + "@bench.example";
        keys[uc] = server.add_player(key_emails[uc]);
      });
    }
    for (auto& t : adders) t.join();
  }
  Figures key_logins = Drive(url, key_clients, seconds, [&](int c, HttpClient& http, int& status) {
    auto uc = static_cast<std::size_t>(c);
    status =
        http.post_form({{"cid", "40001"}, {"email", key_emails[uc]}, {"version", "1.0.0"}, {"key", keys[uc]}})
            .status;
    return true;
  });
  server.stop();
  double raw_after = RawDurableCommits((work / "raw-after.db").string(), seconds);
  double raw = (raw_before + raw_after) / 2;

  std::printf("%-44s %9.0f /s   (before %.0f, after %.0f)\n", "raw durable single-row SQLite commits", raw,
              raw_before, raw_after);
  std::printf("%d clients, %d server threads, %.0f s per phase\n", clients, threads, seconds);
  Print("log-ins (10002: RS256 check + durable session)", logins);
  Print("marker requests (10003: read only)", marker_requests);
  Print("unlocks (20001: durable before the answer)", unlocks);
  std::printf("%d clients:\n", key_clients);
  Print("key log-ins (40001: scrypt N=2^15, r=8)", key_logins);
  std::printf("%-44s %9.2f\n", "unlocks / raw durable commits", unlocks.rate / raw);
  if (exhausted) std::printf("note: some clients ran out of new unlocks before the phase ended\n");
  fs::remove_all(work);
  return 0;
}
