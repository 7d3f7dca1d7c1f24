// Load on the game server over loopback: log-ins, marker requests, unlocks and key log-ins
// from many concurrent clients, against tazo-server processes on SQLite (one instance) and on
// PostgreSQL (one or more instances on one database, the clients' requests spread over them
// in turn, as a load balancer without affinity would). Beside them, the raw rate of durable
// single-row commits of each database on the same disk, which bounds what a server that
// syncs each unlock could reach.
#include "server/server.hpp"
#include "server/testkit/child_process.hpp"
#include "server/testkit/postgres_cluster.hpp"
#include "server/testkit/testkit.hpp"

#include <libpq-fe.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tazo::server::testkit::HttpClient;

// What one phase achieved. Latencies and `requests` cover the answers with status 200; other
// outcomes are counted in `failures`.
struct Figures {
  double rate = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  long requests = 0;
  long failures = 0;
};

// Sorts the caller's vector in place. With no successes the percentiles stay 0.
Figures Summarise(std::vector<double>& latencies_ms, long failures, double seconds) {
  Figures f;
  f.requests = static_cast<long>(latencies_ms.size());
  f.failures = failures;
  f.rate = static_cast<double>(latencies_ms.size()) / seconds;
  if (!latencies_ms.empty()) {
    std::sort(latencies_ms.begin(), latencies_ms.end());
    // Picks the sample at rank q * n without interpolating: of 150 latencies p50 is index 75 and
    // p99 is index 148. min() keeps the index within the vector.
    auto at = [&](double q) {
      return latencies_ms[std::min(latencies_ms.size() - 1,
                                   static_cast<std::size_t>(q * static_cast<double>(latencies_ms.size())))];
    };
    f.p50_ms = at(0.50);
    f.p99_ms = at(0.99);
  }
  return f;
}

// Each client holds one kept-alive connection per instance and sends its requests to them
// in turn.
class Clients {
 public:
  Clients(const std::vector<std::string>& urls, int clients) : instances_(urls.size()) {
    for (int c = 0; c < clients; ++c) {
      std::vector<std::unique_ptr<HttpClient>> mine;
      for (const auto& u : urls) mine.push_back(std::make_unique<HttpClient>(u));
      http_.push_back(std::move(mine));
      // Client c starts at instance c modulo the count, so the first requests are spread out and
      // do not all hit instance 0.
      turn_.push_back(static_cast<std::size_t>(c));
    }
  }
  int size() const { return static_cast<int>(http_.size()); }
  // The client's connection for its next request.
  HttpClient& next(int c) {
    // With two instances, client 3 goes to instance 1, then 0, then 1. The counter and connections
    // of a client are used by its own thread alone, so there is no lock; two threads must not
    // share a client number.
    auto uc = static_cast<std::size_t>(c);
    return *http_[uc][turn_[uc]++ % instances_];
  }

 private:
  std::size_t instances_;
  std::vector<std::vector<std::unique_ptr<HttpClient>>> http_;
  std::vector<std::size_t> turn_;
};

// Runs every client on its own thread, each calling `step(client, http, status)` until it
// returns false or time is up; the successes' latencies.
template <typename Step>
Figures Drive(Clients& clients, double seconds, Step step) {
  const int n = clients.size();
  // One latency vector per thread, so recording needs no lock; they are merged after the join.
  std::vector<std::vector<double>> lat(static_cast<std::size_t>(n));
  std::atomic<long> failures{0};
  // Holds the threads back until all of them exist and the deadline is set, so that the cost of
  // starting threads stays out of the measured time.
  std::atomic<bool> go{false};
  Clock::time_point until;
  std::vector<std::thread> threads;
  for (int c = 0; c < n; ++c) {
    // `c` is captured by copy because the loop goes on changing it; the other variables are shared
    // by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, c] {
      while (!go) std::this_thread::yield();
      // The deadline is checked between requests and does not cut one short, so the last answers
      // may arrive after it.
      while (Clock::now() < until) {
        auto t0 = Clock::now();
        int status = 0;
        // A step that returns false ends this client's run and counts neither as a success nor as
        // a failure. The other clients carry on.
        if (!step(c, clients.next(c), status)) break;
        // A step that leaves the status at 0 counts as a failure, like any answer other than 200.
        // Failures are left out of the latencies, so quick refusals do not improve the
        // percentiles.
        if (status == 200) {
          lat[static_cast<std::size_t>(c)].push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        } else {
          ++failures;
        }
      }
    });
  }
  auto start = Clock::now();
  until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  // `until` has to be written before this store. The atomic flag publishes it, so a thread that
  // sees `go` also sees the deadline.
  go = true;
  for (auto& t : threads) t.join();
  // Measured after the join rather than taken from `seconds`, so requests that finished past the
  // deadline are divided by the time they really took.
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  return Summarise(all, failures, elapsed);
}

// Single-row INSERTs, each its own transaction, WAL with synchronous=FULL: one sync each.
double RawSqliteCommits(const std::string& path, double seconds) {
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
  // There is no BEGIN, so each step commits on its own and waits for its own sync.
  while (Clock::now() < until) {
    sqlite3_bind_int64(st, 1, n);
    // On a failed insert the loop ends and the rate covers the rows written so far.
    if (sqlite3_step(st) != SQLITE_DONE) {
      std::cerr << "insert failed: " << sqlite3_errmsg(db) << "\n";
      break;
    }
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so this has
    // to come before the next bind.
    sqlite3_reset(st);
    ++n;
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  sqlite3_finalize(st);
  sqlite3_close(db);
  return static_cast<double>(n) / elapsed;
}

// The same on PostgreSQL: one connection, each INSERT its own transaction, committed with
// synchronous_commit on (a WAL flush each).
double RawPostgresCommits(const std::string& uri, double seconds) {
  // PQconnectdb returns an object even when connecting fails, which is why the failure path reads
  // its message and still calls PQfinish. The rate is then 0, which main guards against before
  // dividing.
  PGconn* c = PQconnectdb(uri.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    std::cerr << "raw commits: " << PQerrorMessage(c);
    PQfinish(c);
    return 0;
  }
  PQclear(PQexec(
      c, "CREATE TABLE raw_commits (id bigserial PRIMARY KEY, player bigint, marker text, at bigint)"));
  // Prepared once, so the loop measures execution and commit and not parsing. The single parameter
  // fills both player and at.
  PQclear(PQprepare(c, "insert",
                    "INSERT INTO raw_commits (player, marker, at) VALUES ($1, 'Uncommon_Arka_0_1', $1)", 1,
                    nullptr));
  long n = 0;
  auto start = Clock::now();
  auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < until) {
    // The parameter travels as text, and `values` points into this string, so it must live until
    // the call returns.
    std::string v = std::to_string(n);
    const char* values[] = {v.c_str()};
    PGresult* r = PQexecPrepared(c, "insert", 1, values, nullptr, nullptr, 0);
    // The status and the error text are read before PQclear, which frees the result they belong
    // to.
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) std::cerr << "insert failed: " << PQresultErrorMessage(r);
    PQclear(r);
    if (!ok) break;
    ++n;
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  // main calls this several times on the same database, and the next call creates the table again.
  // The drop comes after the time was taken.
  PQclear(PQexec(c, "DROP TABLE raw_commits"));
  PQfinish(c);
  return static_cast<double>(n) / elapsed;
}

// A file that cannot be opened gives an empty string, so a log that does not exist yet simply
// means not ready to the wait in Instances.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// tazo-server processes on one database.
class Instances {
 public:
  Instances(int n, const std::string& database, const std::string& key_file, int threads, int connections,
            const fs::path& work) {
    // Counts across all objects of this class, so a later configuration does not write into the
    // log of an earlier one.
    static int started = 0;
    for (int i = 0; i < n; ++i) {
      std::string log = (work / ("instance-" + std::to_string(++started) + ".log")).string();
      logs_.push_back(log);
      // Port 0 lets the system choose a free port, so several instances can run side by side. The
      // port chosen is learnt from the log below.
      std::vector<std::string> args = {"--port", "0", "--database", database, "--public-key", key_file,
                                       "--threads", std::to_string(threads), "--database-connections",
                                       std::to_string(connections),
                                       // Every client comes from the one loopback address,
                                       // and logs in again and again.
                                       "--max-connections-per-address", "4096", "--key-login-burst-address",
                                       "1e9", "--key-login-burst-email", "1e9", "--log-level", "info"};
      pid_t pid = tazo::server::testkit::SpawnLogged(TAZO_SERVER_BIN, args, log);
      if (pid < 0) throw std::runtime_error("cannot start tazo-server");
      pids_.push_back(pid);
    }
    // The group captures the whole address, which becomes the URL the clients use.
    std::regex ready("listening on (http://127\\.0\\.0\\.1:[0-9]+/)");
    for (std::size_t i = 0; i < pids_.size(); ++i) {
      auto until = Clock::now() + std::chrono::seconds(30);
      std::smatch m;
      std::string text;
      // The log is read again in full on each try. It is stored in `text` because the match refers
      // to positions inside that string, and because the error below quotes it.
      while (!std::regex_search(text = ReadText(logs_[i]), m, ready)) {
        // Gives up after 30 seconds, or at once if the process has exited: with WNOHANG, waitpid
        // returns 0 for a child that is still running and its pid once it has ended.
        if (Clock::now() > until || waitpid(pids_[i], nullptr, WNOHANG) == pids_[i]) {
          throw std::runtime_error("tazo-server did not start: " + text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      urls_.push_back(m[1]);
    }
  }
  ~Instances() {
    // All instances are told to stop before any is waited for, so they shut down side by side. The
    // wait ensures that they are gone before the caller drops the database or deletes the folder.
    for (pid_t pid : pids_) kill(pid, SIGTERM);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  const std::vector<std::string>& urls() const { return urls_; }

 private:
  std::vector<pid_t> pids_;
  std::vector<std::string> logs_;
  std::vector<std::string> urls_;
};

struct Row {
  std::string config;
  int clients = 0;
  Figures logins, markers, unlocks, key_logins;
  bool exhausted = false;
};

// Runs the four phases on one fresh database, in a fixed order: the log-ins yield the tokens that
// the marker and unlock phases send, and the key log-ins come last with players of their own.
// Throws if a server does not start or a player has no token.
Row Measure(const std::string& config, const std::string& database, int instances, int clients, int threads,
            int connections, double seconds, const tazo::server::testkit::SigningKey& key,
            const std::string& key_file, const fs::path& work) {
  Row row;
  row.config = config;
  row.clients = clients;
  Instances servers(instances, database, key_file, threads, connections, work);
  // Declared after `servers`, so the connections are closed before the processes are stopped.
  Clients http(servers.urls(), clients);
  constexpr std::size_t kMarkers = 150;  // the content pack's
  // Each client rotates over its own players, so every unlock below is a new row.
  const int players_per_client = 40;
  const auto uclients = static_cast<std::size_t>(clients);
  // Indexed by client, then player. The tokens are minted here, ahead of the timing, and `access`
  // begins as empty strings that the log-in phase fills.
  std::vector<std::vector<std::string>> emails(uclients), id_tokens(uclients), access(uclients);
  for (int c = 0; c < clients; ++c) {
    for (int p = 0; p < players_per_client; ++p) {
      std::string email = "c" + std::to_string(c) + "p" + std::to_string(p) + "@bench.example";
      emails[static_cast<std::size_t>(c)].push_back(email);
      id_tokens[static_cast<std::size_t>(c)].push_back(tazo::server::testkit::MintIdToken(key, email));
      access[static_cast<std::size_t>(c)].emplace_back();
    }
  }

  std::vector<int> login_round(uclients, 0);
  row.logins = Drive(http, seconds, [&](int c, HttpClient& h, int& status) {
    auto uc = static_cast<std::size_t>(c);
    // Walks through the client's 40 players and starts over, so request 41 logs the first one in
    // again.
    auto p = static_cast<std::size_t>(login_round[uc]++ % players_per_client);
    auto r = h.post_form(
        {{"cid", "10002"}, {"email", emails[uc][p]}, {"version", "1.0.0"}, {"token", id_tokens[uc][p]}});
    status = r.status;
    // A repeated log-in replaces the token, so the later phases use the latest one. Each thread
    // writes to its own client's row.
    if (r.status == 200) access[uc][p] = r.json()["data"]["access_token"];
    return true;
  });
  // The phases below need a token for each player, so each client must complete one log-in for
  // each of its 40 within the phase. Otherwise the run stops here rather than measure requests
  // that carry an empty token.
  for (const auto& a : access) {
    for (const auto& t : a) {
      if (t.empty()) throw std::runtime_error("a player never logged in; raise --seconds");
    }
  }

  std::vector<int> reads(uclients, 0);
  row.markers = Drive(http, seconds, [&](int c, HttpClient& h, int& status) {
    auto uc = static_cast<std::size_t>(c);
    auto p = static_cast<std::size_t>(reads[uc]++ % players_per_client);
    status = h.post_form({{"cid", "10003"}, {"token", access[uc][p]}, {"version", "1.0.0"}}).status;
    return true;
  });

  // How many unlocks each client has sent. The count advances on failures too, so a failed unlock
  // is not tried again.
  std::vector<std::size_t> next(uclients, 0);
  std::atomic<bool> exhausted{false};
  row.unlocks = Drive(http, seconds, [&](int c, HttpClient& h, int& status) {
    auto uc = static_cast<std::size_t>(c);
    std::size_t i = next[uc]++;
    // 150 markers times 40 players give 6000 new unlocks per client. After that a request would
    // repeat an old row, so the client stops and the flag marks the row in the printed table.
    if (i >= kMarkers * players_per_client) {
      exhausted = true;
      return false;
    }
    status = h.post_form({{"cid", "20001"},
                          {"token", access[uc][i / kMarkers]},
                          {"marker_id", std::to_string(i % kMarkers)},
                          {"version", "1.0.0"}})
                 .status;
    return true;
  });
  row.exhausted = exhausted;

  // Log-ins with a registered key pay for the slow hash (scrypt at the default cost) on the
  // servers' worker threads; a few clients saturate them.
  const int key_clients = std::min(clients, 16);
  // Sized in advance, so each thread below fills its own element and the vectors are not resized
  // under it.
  std::vector<std::string> key_emails(static_cast<std::size_t>(key_clients));
  std::vector<std::string> keys(static_cast<std::size_t>(key_clients));
  {
    // The players are added from this process, straight into the database the running servers use,
    // and not through a request.
    tazo::server::Config cfg;
    cfg.database_path = database;
    cfg.log_level = "off";
    // One thread per player, so the hashing that registration needs can run in parallel.
    std::vector<std::thread> adders;
    for (int c = 0; c < key_clients; ++c) {
      adders.emplace_back([&, c] {
        auto uc = static_cast<std::size_t>(c);
        key_emails[uc] = "key" + std::to_string(c) + "@bench.example";
        keys[uc] = tazo::server::AddPlayer(cfg, key_emails[uc]);
      });
    }
    for (auto& t : adders) t.join();
  }
  // A second set of clients, because this phase uses at most 16 of them. The earlier connections
  // stay open but idle.
  Clients key_http(servers.urls(), key_clients);
  // Capped at 3 seconds, whatever the length given for the other phases.
  row.key_logins = Drive(key_http, std::min(seconds, 3.0), [&](int c, HttpClient& h, int& status) {
    auto uc = static_cast<std::size_t>(c);
    status =
        h.post_form({{"cid", "40001"}, {"email", key_emails[uc]}, {"version", "1.0.0"}, {"key", keys[uc]}})
            .status;
    return true;
  });
  return row;
}

// The median of each figure over the rounds of one configuration.
Row MedianRow(std::vector<Row>& rounds) {
  auto median = [&](auto get) {
    std::vector<double> v;
    for (auto& r : rounds) v.push_back(get(r));
    std::sort(v.begin(), v.end());
    // For an odd count this is the middle value: of 900, 1000 and 1200 it is 1000. For an even
    // count it is the upper of the two middle values, and a single round gives its own figure.
    return v[v.size() / 2];
  };
  // Takes a pointer to one of the four phases of Row, so the same code serves them all.
  auto figures = [&](Figures Row::*which) {
    Figures f;
    f.rate = median([&](Row& r) { return (r.*which).rate; });
    f.p50_ms = median([&](Row& r) { return (r.*which).p50_ms; });
    f.p99_ms = median([&](Row& r) { return (r.*which).p99_ms; });
    // Failures are summed over the rounds and not reduced to a median, so that a failure in a
    // single round still shows.
    for (auto& r : rounds) f.failures += (r.*which).failures;
    return f;
  };
  // Takes the name and client count from the first round; the four phases are replaced below.
  Row out = rounds.front();
  out.logins = figures(&Row::logins);
  out.markers = figures(&Row::markers);
  out.unlocks = figures(&Row::unlocks);
  out.key_logins = figures(&Row::key_logins);
  // One round that ran out of unlocks is enough to mark the row.
  for (auto& r : rounds) out.exhausted = out.exhausted || r.exhausted;
  return out;
}

// Prints 25 characters, to line up with the header in main; a count of failures is added when
// there were some and pushes the rest of the row to the right.
void PrintFigure(const Figures& f) {
  std::printf(" %8.0f %7.2f %7.2f", f.rate, f.p50_ms, f.p99_ms);
  if (f.failures > 0) std::printf(" (%ld failed)", f.failures);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> client_counts = {64, 256};
  std::vector<int> pg_instances = {1, 2, 4};
  int threads = 2;
  int connections = 4;
  int rounds = 1;
  double seconds = 5;
  bool skip_sqlite = false;
  std::string dir = fs::temp_directory_path().string();
  CLI::App app{"Load on tazo-server over loopback: SQLite, and PostgreSQL with several instances"};
  app.add_option("--clients", client_counts, "Concurrent clients (repeatable)")->capture_default_str();
  app.add_option("--instances", pg_instances, "Server instances on PostgreSQL (repeatable; 0: none)")
      ->capture_default_str();
  app.add_flag("--no-sqlite", skip_sqlite, "Leave out the SQLite server");
  app.add_option("--threads", threads, "Network threads of each server instance")->capture_default_str();
  app.add_option("--database-connections", connections, "PostgreSQL connections of each instance")
      ->capture_default_str();
  app.add_option("--rounds", rounds, "Rounds over every configuration; the figures are their medians")
      ->check(CLI::Range(1, 100))
      ->capture_default_str();
  app.add_option("--seconds", seconds, "Length of each phase")->capture_default_str();
  app.add_option("--dir", dir, "Folder for the databases (use the disk you deploy on)")
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  // A write to a connection the server has closed then returns an error to the caller; by default
  // the signal would end the whole benchmark.
  std::signal(SIGPIPE, SIG_IGN);

  fs::path work = fs::path(dir) / ("tazo-server-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  // Zeroed first, so the type prints as 0 if the call fails. On tmpfs the line printed below warns
  // that syncs cost nothing there.
  struct statfs sfs {};
  statfs(work.c_str(), &sfs);
  std::printf("databases in %s (filesystem type 0x%lx%s), %u cores\n", work.c_str(),
              static_cast<unsigned long>(sfs.f_type),
              sfs.f_type == 0x01021994 ? ", tmpfs: syncs are free, figures meaningless" : "",
              std::thread::hardware_concurrency());

  try {
    // The benchmark keeps the signing key to mint tokens, and the servers get the public half as a
    // file.
    auto key = tazo::server::testkit::SigningKey::Rsa();
    std::string key_file = (work / "issuer.pem").string();
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // server reads it.
    std::ofstream(key_file) << key.public_pem();

    // Stays null when no positive instance count was asked for; the uses outside the instance loop
    // test for that.
    std::unique_ptr<tazo::server::testkit::PostgresCluster> cluster;
    bool want_pg = std::any_of(pg_instances.begin(), pg_instances.end(), [](int n) { return n > 0; });
    if (want_pg) {
      tazo::server::testkit::PostgresClusterOptions options;
      // Places the cluster's data in the work folder, so that both databases are measured on the
      // same disk.
      options.parent_folder = work.string();
      options.durable = true;
      cluster = tazo::server::testkit::PostgresCluster::Start(options);
    }
    // The disks' sync rates drift with whatever else the machine does, so they are measured
    // before and after the server runs and the ratios use the means.
    double sqlite_before = RawSqliteCommits((work / "raw-before.db").string(), seconds);
    double pg_before = cluster ? RawPostgresCommits(cluster->uri("postgres"), seconds) : 0;

    // Every configuration once a round, the rounds one after the other, so that the drift of
    // a shared machine falls on all of them alike; the figures are the rounds' medians.
    std::vector<std::vector<Row>> runs;  // per configuration, one row per round
    std::vector<double> sqlite_raw, pg_raw;
    for (int round = 0; round < rounds; ++round) {
      std::size_t k = 0;
      // `k` is the position of the configuration within the round and starts at 0 each time. The
      // first round appends the entries and later ones add to them, which works because each round
      // visits the configurations in the same order.
      auto add = [&](Row r) {
        if (runs.size() <= k) runs.emplace_back();
        runs[k++].push_back(std::move(r));
      };
      for (int clients : client_counts) {
        if (!skip_sqlite) {
          // A new file for each client count and round, so the unlocks are inserts into an empty
          // database and not repeats.
          std::string db =
              (work / ("server-" + std::to_string(clients) + "-" + std::to_string(round) + ".db")).string();
          add(Measure("SQLite, 1 instance", db, 1, clients, threads, connections, seconds, key, key_file,
                      work));
        }
        for (int n : pg_instances) {
          // Skips the 0 that stands for no PostgreSQL. Any positive count has also caused the
          // cluster to be started, so it is not null below.
          if (n <= 0) continue;
          std::string name = cluster->create_database();
          add(Measure("PostgreSQL, " + std::to_string(n) + " instance" + (n > 1 ? "s" : ""),
                      cluster->uri(name), n, clients, threads, connections, seconds, key, key_file, work));
          // Measure has stopped its servers by the time it returns, so none of them still holds a
          // connection to this database.
          cluster->drop_database(name);
        }
      }
      // With several rounds, a short 2 second sample of the raw rates after each one shows how the
      // disk drifted in between.
      if (rounds > 1) {
        sqlite_raw.push_back(RawSqliteCommits((work / ("raw-" + std::to_string(round) + ".db")).string(), 2));
        if (cluster) pg_raw.push_back(RawPostgresCommits(cluster->uri("postgres"), 2));
      }
    }
    // One row per configuration, in the order they were run.
    std::vector<Row> rows;
    for (auto& per_round : runs) rows.push_back(MedianRow(per_round));
    double sqlite_after = RawSqliteCommits((work / "raw-after.db").string(), seconds);
    double pg_after = cluster ? RawPostgresCommits(cluster->uri("postgres"), seconds) : 0;

    std::printf("%-44s %9.0f /s   (before %.0f, after %.0f)\n", "raw durable single-row SQLite commits",
                (sqlite_before + sqlite_after) / 2, sqlite_before, sqlite_after);
    if (cluster) {
      std::printf("%-44s %9.0f /s   (before %.0f, after %.0f)\n", "raw durable single-row PostgreSQL commits",
                  (pg_before + pg_after) / 2, pg_before, pg_after);
    }
    if (rounds > 1) {
      std::printf("raw durable commits/s after each round: SQLite");
      for (double r : sqlite_raw) std::printf(" %.0f", r);
      std::printf(", PostgreSQL");
      for (double r : pg_raw) std::printf(" %.0f", r);
      std::printf("\n");
    }
    std::printf(
        "%d network threads and %d PostgreSQL connections per instance, %.0f s per phase, %d round%s "
        "(medians); rate /s, p50 and p99 in ms\n",
        threads, connections, seconds, rounds, rounds > 1 ? "s" : "");
    std::printf("%-24s %7s | %-24s | %-24s | %-24s | %s\n", "", "clients", "  log-ins (10002)",
                "  unlocks (20001, durable)", "  marker requests (10003)",
                "  key log-ins (40001, <=16 clients)");
    for (const Row& r : rows) {
      std::printf("%-24s %7d |", r.config.c_str(), r.clients);
      // The columns follow the header: log-ins, unlocks, markers, key log-ins. That is not the
      // order of the phases, where markers come before unlocks.
      PrintFigure(r.logins);
      std::printf(" |");
      PrintFigure(r.unlocks);
      std::printf(" |");
      PrintFigure(r.markers);
      std::printf(" |");
      PrintFigure(r.key_logins);
      std::printf("%s\n", r.exhausted ? "  (some clients ran out of new unlocks)" : "");
    }
    // Against the single SQLite instance at the same client count.
    std::map<int, double> sqlite_unlocks;
    for (const Row& r : rows) {
      // Keyed by client count, so a PostgreSQL row is compared with the SQLite row under the same
      // load.
      if (r.config.rfind("SQLite", 0) == 0) sqlite_unlocks[r.clients] = r.unlocks.rate;
    }
    for (const Row& r : rows) {
      // Leaves out the SQLite rows themselves and client counts without an SQLite figure, which is
      // every count under `--no-sqlite`.
      if (r.config.rfind("SQLite", 0) == 0 || sqlite_unlocks.count(r.clients) == 0) continue;
      std::printf("unlocks, %s / SQLite, 1 instance, %d clients: %.2f\n", r.config.c_str(), r.clients,
                  r.unlocks.rate / sqlite_unlocks[r.clients]);
    }
    if (cluster) {
      double raw = (pg_before + pg_after) / 2;
      for (const Row& r : rows) {
        // A raw rate of 0, as after failed connections, would make the ratio meaningless. The
        // ratio can exceed 1: the raw loop commits on one connection, while a server uses several,
        // and PostgreSQL can flush concurrent commits together.
        if (r.config.rfind("PostgreSQL", 0) != 0 || raw <= 0) continue;
        std::printf("unlocks, %s, %d clients / raw durable PostgreSQL commits: %.2f\n", r.config.c_str(),
                    r.clients, r.unlocks.rate / raw);
      }
    }
    // The cluster's data lies inside the work folder, so it has to be shut down before the folder
    // is removed. When an exception is thrown, unwinding destroys it before the handler runs.
    cluster.reset();
  } catch (const std::exception& e) {
    std::cerr << "bench_server: " << e.what() << "\n";
    fs::remove_all(work);
    return 1;
  }
  fs::remove_all(work);
  return 0;
}
