// Whole request bodies through the protocol, on an in-memory store: any body gets exactly
// one answer of the documented shape, and only a refused version carries "30004".
#include "server/service.hpp"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <map>

namespace {

using namespace tazo::server;

// Keeps its tables in maps that outlive each job, so what one input stores is still there for the
// next.
class MemoryTransaction final : public Transaction {
 public:
  std::optional<PlayerRow> find_player(std::string_view email) override {
    for (auto& [id, p] : players) {
      if (p.email == email) return p;
    }
    return std::nullopt;
  }
  std::optional<PlayerRow> player(std::int64_t id) override {
    auto it = players.find(id);
    if (it == players.end()) return std::nullopt;
    return it->second;
  }
  std::int64_t create_player(std::string_view email, std::int64_t) override {
    // Count plus one is a free id only because players are never erased: the first gets 1, the
    // second 2.
    std::int64_t id = static_cast<std::int64_t>(players.size()) + 1;
    players[id] = PlayerRow{id, std::string(email), "", ""};
    return id;
  }
  // The id must come from create_player: operator[] would add a blank row for an unknown one and
  // so shift the ids given out later.
  void set_login_key(std::int64_t id, std::string_view hash) override { players[id].key_hash = hash; }
  void set_google_subject(std::int64_t id, std::string_view s) override { players[id].google_subject = s; }
  void add_session(std::int64_t id, std::string_view sel, std::string_view ver, std::int64_t exp) override {
    sessions[std::string(sel)] = SessionRow{id, std::string(ver), exp};
  }
  std::optional<SessionRow> find_session(std::string_view sel) override {
    auto it = sessions.find(std::string(sel));
    if (it == sessions.end()) return std::nullopt;
    return it->second;
  }
  void delete_expired_sessions(std::int64_t) override {}
  void trim_sessions(std::int64_t, std::size_t) override {}
  std::vector<int> login_key_costs() override {
    std::vector<int> out;
    for (auto& [id, p] : players) {
      // One entry per player, repeats included; a player whose hash yields no cost is left out.
      if (auto cost = LoginKeyHashCost(p.key_hash)) out.push_back(cost->log2_n);
    }
    return out;
  }
  std::vector<std::string> unlocked_markers(std::int64_t id) override { return unlocks[id]; }
  void add_unlock(std::int64_t id, std::string_view marker, std::int64_t) override {
    unlocks[id].emplace_back(marker);
  }

  std::map<std::int64_t, PlayerRow> players;
  std::map<std::string, SessionRow> sessions;
  std::map<std::int64_t, std::vector<std::string>> unlocks;
};

class MemoryStore final : public Store {
 public:
  // Runs the job on the calling thread, so done has been called before submit returns. An
  // exception from the job reaches done as a pointer, which is null on success; whatever the job
  // wrote before throwing stays in the maps.
  bool submit(Job job, Done done) override {
    std::exception_ptr error;
    try {
      job(tx);
    } catch (...) {
      error = std::current_exception();
    }
    done(error);
    return true;
  }
  void close() override {}
  MemoryTransaction tx;
};

// The service is built over store and workers; being declared after them, it is destroyed first.
struct Setup {
  MemoryStore store;
  WorkerPool workers{1, 16};
  std::unique_ptr<Service> service;
  Setup() {
    const KeyHashCost cost{10, 8, 1};
    ServiceSettings settings;
    settings.token_policy = TokenPolicy{"tazo-gamesvc", "tazo-app", 60, 8192};
    settings.key_hash_cost = cost;
    settings.clock = [] { return std::int64_t{1'700'000'000}; };
    // The clock stands still, so without a large burst the key checks would soon be throttled
    // for good and the fuzzer would not reach them.
    settings.key_login_per_email = ThrottleLimits{1e12, 1, 4096};
    auto log = std::make_shared<spdlog::logger>("fuzz", std::make_shared<spdlog::sinks::null_sink_mt>());
    service = std::make_unique<Service>(
        std::move(settings), std::vector<std::string>{"Rare_A_0_1", "Epic_B_1_1", "Uncommon_C_2_3"},
        KeyRing{}, store, workers, log);
    // One registered player, so that key log-ins reach the hash check.
    store.tx.create_player("a@b.c", 0);
    // Id 1 is the one create_player has just given out on the empty store.
    store.tx.set_login_key(1, HashLoginKey("key", cost));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  // The callback holds references to these locals, so the wait on the future below keeps them
  // alive until the answer has come. A body that never got an answer would show as a hang.
  std::promise<Reply> answered;
  auto reply = answered.get_future();
  int calls = 0;
  setup.service->handle(std::string_view(reinterpret_cast<const char*>(data), size), [&](Reply r) {
    if (++calls > 1) std::abort();
    answered.set_value(std::move(r));
  });
  Reply r = reply.get();
  // With exceptions off, bad JSON gives a discarded value, which is not an object. A missing key
  // reads as null through operator[], so it fails its type check too; the order matters, as
  // "marker" is looked up only once "data" is known to be an object.
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (!j.is_object() || !j["code"].is_string() || !j["data"].is_object() || !j["data"]["marker"].is_array()) {
    std::abort();
  }
  bool refused_version = j["code"] == "30004";
  // In a reply other than 200, the digits may appear in the body only if they are the code itself.
  // A 200 body may contain them by chance, so there only the code is checked, on the next line.
  if (r.status != 200 && (r.body.find("30004") != std::string::npos) != refused_version) std::abort();
  if (refused_version && r.status == 200) std::abort();
  return 0;
}
