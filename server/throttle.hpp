#pragma once
// Tries per key (a client address, an e-mail) as token buckets: `burst` tries at once, then
// one more every `refill_seconds`. The state lives in this process's memory only, and the
// number of keys it follows is bounded: when the table is full, keys whose bucket has filled
// up again are dropped (they are as good as new); if none has, a new key is refused until
// one has. Keys are kept as a keyed hash, so a client cannot pick keys that collide.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tazo::server {

struct ThrottleLimits {
  double burst = 10;
  double refill_seconds = 6;
  std::size_t max_keys = 65536;
};

class Throttle {
 public:
  explicit Throttle(const ThrottleLimits& limits);

  // Takes a try for `key` at `now` (seconds). False when it has none left; `retry_after`
  // then says how many seconds until it has one.
  bool take(std::string_view key, double now, double* retry_after = nullptr);
  // Gives back a try taken at `now`, for one that turned out well.
  void give_back(std::string_view key, double now);

  std::size_t size() const;

 private:
  struct Bucket {
    double tries;
    double at;  // when `tries` was counted
  };
  std::string slot(std::string_view key) const;
  double refilled(const Bucket& b, double now) const;
  void sweep(double now);

  ThrottleLimits limits_;
  std::string secret_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
  double last_sweep_ = -1e300;
};

}  // namespace tazo::server
