/*
 * Turns a Config into a working server and takes it down again. The constructor checks the limits,
 * loads marker names and public keys, opens the store and then builds the service and the HTTP
 * side on top of them. start() binds the address first and only then launches a thread that prunes
 * expired sessions at intervals. stop() ends that thread, the network, the workers and the store
 * in this order, because the earlier ones hand work to the later ones.
 */
#include "server/server.hpp"

#include "content/content_pack.hpp"
#include "server/http_server.hpp"
#include "server/issuer.hpp"
#include "server/open_store.hpp"
#include "server/service.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tazo::server {

namespace {

std::shared_ptr<spdlog::logger> MakeLogger(const std::string& level) {
  // One sink for every server in the process; loggers are not registered, so tests can run
  // several servers side by side.
  static auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  auto log = std::make_shared<spdlog::logger>("tazo-server", sink);
  auto lvl = spdlog::level::from_str(level);
  // spdlog's from_str answers off for a name it does not know, so off counts as a real choice only
  // when it was spelled out; a typo such as "inof" stops the start instead of silencing the log.
  if (lvl == spdlog::level::off && level != "off") throw StartError("unknown log level: " + level);
  log->set_level(lvl);
  log->set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%l%$ %v");
  return log;
}

std::int64_t Now(const Config& c) {
  if (c.clock) return c.clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void CheckLimits(const Config& c) {
  if (c.threads < 1 || c.threads > 256) throw StartError("threads must be 1..256");
  if (c.workers < 1 || c.workers > 256) throw StartError("workers must be 1..256");
  if (c.max_body_bytes < 256) throw StartError("the body limit must be at least 256 bytes");
  if (c.max_header_bytes < 1024) throw StartError("the header limit must be at least 1024 bytes");
  if (c.clock_skew_seconds < 0 || c.clock_skew_seconds > 3600)
    throw StartError("clock skew must be 0..3600 s");
  if (c.access_token_lifetime_seconds < 1) throw StartError("the access token lifetime must be positive");
  if (c.max_sessions_per_player < 1) throw StartError("a player needs at least one session");
  if (!KeyHashCostAllowed(c.key_hash_cost))
    throw StartError("the key cost must be 10..20 (with r = 8, p = 1)");
  if (c.max_queued_key_checks < 1) throw StartError("limits must be positive");
  for (const ThrottleLimits* t : {&c.key_login_per_address, &c.key_login_per_email}) {
    // Each range test is negated as a whole so that a NaN, for which these comparisons are false,
    // would be refused too.
    if (!(t->burst >= 1 && t->burst <= 1e12) || !(t->refill_seconds > 0 && t->refill_seconds <= 1e9) ||
        t->max_keys < 1)
      throw StartError(
          "key log-in throttling needs a burst of at least 1, a positive refill time and room for keys");
  }
  // With an interval of zero the timed wait in maintain() would return at once and the loop would
  // prune without pause.
  if (c.session_prune_interval.count() <= 0) throw StartError("the prune interval must be positive");
  if (c.max_connections < 1 || c.max_connections_per_address < 1 || c.max_queued_requests < 1)
    throw StartError("limits must be positive");
  if (c.database_connections < 1 || c.database_connections > 256)
    throw StartError("database connections must be 1..256");
  if (c.first_byte_timeout.count() <= 0 || c.header_timeout.count() <= 0 || c.body_timeout.count() <= 0 ||
      c.write_timeout.count() <= 0) {
    throw StartError("time-outs must be positive");
  }
}

std::unique_ptr<Store> OpenStore(const Config& c) {
  try {
    StoreSettings settings;
    settings.max_queued_jobs = c.max_queued_requests;
    settings.connections = c.database_connections;
    return server::OpenStore(c.database_path, settings);
  } catch (const std::exception& e) {
    throw StartError(e.what());
  }
}

// Makes the key from 24 random bytes, which base64url turns into 32 characters. Key and hash are
// ready before the transaction starts, so the slow hashing does not hold it open and a repeated
// run of the job would store the same hash.
std::string RegisterKey(Store& store, const Config& c, const std::string& email) {
  if (!PlausibleEmail(email)) throw std::invalid_argument("not an e-mail address");
  std::string key = EncodeBase64Url(RandomBytes(24));
  std::string hash = HashLoginKey(key, c.key_hash_cost);
  std::int64_t at = Now(c);
  store.run([&](Transaction& tx) {
    auto player = tx.find_player(email);
    std::int64_t id = player ? player->id : tx.create_player(email, at);
    tx.set_login_key(id, hash);
  });
  return key;
}

}  // namespace

// The service keeps plain references to the store and the worker pool, and the issuer is given the
// pool too, so the teardown below drops those two last.
struct Server::Impl {
  Config config;
  std::shared_ptr<spdlog::logger> log;
  std::unique_ptr<Store> store;
  std::unique_ptr<WorkerPool> workers;
  std::unique_ptr<Service> service;
  std::unique_ptr<Issuer> issuer;
  std::unique_ptr<HttpServer> http;
  std::uint16_t port = 0;
  bool started = false;
  bool stopped = false;

  // Housekeeping on a schedule, on a thread of its own.
  std::thread maintenance;
  std::mutex maintenance_mutex;
  std::condition_variable maintenance_wake;
  bool maintenance_stopping = false;

  // A true result of the wait means stop() asked for the end, a false one that the interval ran
  // out, so the first pruning comes one interval after the start, ten minutes by default. The
  // mutex stays held during prune(), which only queues a job.
  void maintain() {
    std::unique_lock lock(maintenance_mutex);
    while (!maintenance_wake.wait_for(lock, config.session_prune_interval,
                                      [this] { return maintenance_stopping; })) {
      service->prune();
    }
  }

  // Also runs from the destructor, even when the constructor threw half-way, which is why each
  // part is tested for null and the log is used only after a successful start. The pruning thread
  // is joined first since it calls the service; the store closes last since worker tasks submit
  // jobs to it.
  void stop() {
    if (stopped) return;
    stopped = true;
    {
      // Setting the flag under the mutex keeps maintain() from missing the wake-up between testing
      // the flag and going to sleep.
      std::lock_guard lock(maintenance_mutex);
      maintenance_stopping = true;
    }
    maintenance_wake.notify_all();
    if (maintenance.joinable()) maintenance.join();
    if (http) http->stop();
    if (workers) workers->stop();
    if (store) store->close();
    // Nothing can post to the network side any more: dropping it closes every connection.
    http.reset();
    if (started) log->info("stopped");
  }

  ~Impl() {
    stop();
    // The network side goes first: its queued handlers may still refer to the service.
    http.reset();
    service.reset();
    issuer.reset();
    workers.reset();
    store.reset();
  }
};

Server::Server(Config config) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.config = std::move(config);
  const Config& c = m.config;
  CheckLimits(c);
  m.log = MakeLogger(c.log_level);

  std::vector<std::string> markers;
  std::string content_path = c.content_path.empty() ? content::DefaultContentPackPath() : c.content_path;
  try {
    markers = content::LoadContentPack(content_path).marker_names();
  } catch (const std::exception& e) {
    throw StartError(std::string("content pack: ") + e.what());
  }
  if (markers.empty()) throw StartError("content pack: " + content_path + " has no medallions");
  m.log->info("content pack {}", content_path);

  KeyRing keys;
  try {
    for (const auto& file : c.public_key_files) {
      std::string kid = keys.add_file(file);
      m.log->info("public key {} (kid {})", file, kid);
    }
    for (const auto& pem : c.public_key_pems) {
      std::string kid = keys.add_pem(pem, "public key text");
      m.log->info("public key (kid {})", kid);
    }
  } catch (const std::exception& e) {
    throw StartError(e.what());
  }
  m.workers = std::make_unique<WorkerPool>(c.workers, c.max_queued_key_checks);
  // The issuer gets the same issuer name and client id as the token policy below, and its public
  // key joins the ring before the ring is moved into the service, so the ID tokens it signs can
  // pass the check there. It needs the worker pool, hence the pool is made first.
  if (!c.sign_in_folder.empty()) {
    IssuerSettings is;
    is.folder = c.sign_in_folder;
    is.issuer = c.issuer;
    is.client_id = c.client_id;
    is.token_lifetime_seconds = c.sign_in_token_lifetime_seconds;
    is.max_accounts = c.sign_in_max_accounts;
    is.clock = c.clock;
    m.issuer = std::make_unique<Issuer>(std::move(is), *m.workers, m.log);
    try {
      keys.add_pem(m.issuer->public_key_pem(), "the sign-in issuer's key");
    } catch (const std::exception& e) {
      throw StartError(e.what());
    }
  }
  // The server still starts, as key log-ins need no public key.
  if (keys.empty()) m.log->warn("no public key configured: every games-services log-in will be refused");

  ServiceSettings settings;
  settings.token_policy.issuer = c.issuer;
  settings.token_policy.client_id = c.client_id;
  settings.token_policy.clock_skew_seconds = c.clock_skew_seconds;
  try {
    settings.versions = VersionPolicy(c.min_version, c.accepted_versions);
  } catch (const std::exception& e) {
    throw StartError(e.what());
  }
  settings.access_token_lifetime_seconds = c.access_token_lifetime_seconds;
  settings.max_sessions_per_player = c.max_sessions_per_player;
  settings.key_hash_cost = c.key_hash_cost;
  settings.key_login_per_address = c.key_login_per_address;
  settings.key_login_per_email = c.key_login_per_email;
  settings.clock = c.clock;

  // The store must be open by now: the Service constructor already runs a transaction on it to
  // read the stored key costs.
  m.store = OpenStore(c);
  m.service = std::make_unique<Service>(std::move(settings), std::move(markers), std::move(keys), *m.store,
                                        *m.workers, m.log);
  m.http = std::make_unique<HttpServer>(m.config, *m.service, m.issuer.get(), m.log);
}

Server::~Server() = default;

void Server::start() {
  if (impl_->started || impl_->stopped) throw StartError("a server starts only once");
  // Binding may throw, so it comes before the thread is made and started is set. The thread uses a
  // raw Impl pointer, which stays valid because stop() joins it before Impl goes.
  impl_->http->start();
  impl_->port = impl_->http->port();
  impl_->started = true;
  impl_->maintenance = std::thread([m = impl_.get()] { m->maintain(); });
  impl_->log->info("listening on {} ({} markers, database {})", url(), impl_->service->marker_names().size(),
                   DescribeDatabase(impl_->config.database_path));
}

void Server::stop() { impl_->stop(); }

std::uint16_t Server::port() const { return impl_->port; }

std::string Server::sign_in_kid() const { return impl_->issuer ? impl_->issuer->kid() : std::string(); }

std::string Server::url() const {
  const std::string& a = impl_->config.address;
  std::string host = a.find(':') != std::string::npos ? "[" + a + "]" : a;
  return "http://" + host + ":" + std::to_string(port()) + "/";
}

std::string Server::add_player(const std::string& email) {
  if (impl_->stopped) throw std::logic_error("the server is stopped");
  return RegisterKey(*impl_->store, impl_->config, email);
}

const std::vector<std::string>& Server::marker_names() const { return impl_->service->marker_names(); }

// Opens the store for a single transaction and closes it again. An implausible e-mail is noticed
// only once the store is open and throws std::invalid_argument, while a bad cost or database
// throws StartError.
std::string AddPlayer(const Config& config, const std::string& email) {
  if (!KeyHashCostAllowed(config.key_hash_cost))
    throw StartError("the key cost must be 10..20 (with r = 8, p = 1)");
  auto store = OpenStore(config);
  std::string key = RegisterKey(*store, config, email);
  store->close();
  return key;
}

}  // namespace tazo::server
