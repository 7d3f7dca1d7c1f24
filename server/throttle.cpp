/*
 * Spends and refills token buckets without a timer: a call hashes its key before locking, finds
 * the bucket under the mutex and credits it for the time since it was last counted. Only take adds
 * buckets, and it alone sweeps a full table to make room. give_back leaves the table's keys as
 * they are, so a key that is not in it is ignored.
 */
#include "server/throttle.hpp"

#include "server/crypto.hpp"

#include <algorithm>

namespace tazo::server {

namespace {

constexpr double kSweepEvery = 1;  // seconds between sweeps of a full table at most

}  // namespace

Throttle::Throttle(const ThrottleLimits& limits) : limits_(limits), secret_(RandomBytes(16)) {
  // With a burst under 1 no bucket could hold the whole try that take asks for, and a refill time
  // of zero would divide by zero.
  limits_.burst = std::max(1.0, limits_.burst);
  limits_.refill_seconds = std::max(1e-3, limits_.refill_seconds);
  limits_.max_keys = std::max<std::size_t>(1, limits_.max_keys);
}

std::string Throttle::slot(std::string_view key) const {
  std::string keyed = secret_;
  keyed.append(key);
  Sha256Digest d = Sha256(keyed);
  return std::string(reinterpret_cast<const char*>(d.data()), 16);
}

double Throttle::refilled(const Bucket& b, double now) const {
  double elapsed = std::max(0.0, now - b.at);  // a clock that steps back gives nothing
  return std::min(limits_.burst, b.tries + elapsed / limits_.refill_seconds);
}

void Throttle::sweep(double now) {
  last_sweep_ = now;
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    if (refilled(it->second, now) >= limits_.burst) {
      it = buckets_.erase(it);
    } else {
      ++it;
    }
  }
}

bool Throttle::take(std::string_view key, double now, double* retry_after) {
  std::string s = slot(key);
  std::lock_guard lock(mutex_);
  auto it = buckets_.find(s);
  if (it == buckets_.end()) {
    // A sweep walks the whole table under the lock, so between sweeps new keys are refused without
    // one.
    if (buckets_.size() >= limits_.max_keys && now - last_sweep_ >= kSweepEvery) sweep(now);
    if (buckets_.size() >= limits_.max_keys) {
      if (retry_after != nullptr) *retry_after = kSweepEvery;
      return false;
    }
    it = buckets_.emplace(std::move(s), Bucket{limits_.burst, now}).first;
  }
  Bucket& b = it->second;
  b.tries = refilled(b, now);
  // Never moves back, or a clock that steps back and recovers would credit the same seconds twice.
  b.at = std::max(b.at, now);
  if (b.tries < 1) {
    // With 0.25 tries left and 6 seconds per try, the wait is 0.75 * 6 = 4.5 seconds.
    if (retry_after != nullptr) *retry_after = (1 - b.tries) * limits_.refill_seconds;
    return false;
  }
  b.tries -= 1;
  return true;
}

void Throttle::give_back(std::string_view key, double now) {
  std::string s = slot(key);
  std::lock_guard lock(mutex_);
  auto it = buckets_.find(s);
  if (it == buckets_.end()) return;
  Bucket& b = it->second;
  b.tries = std::min(limits_.burst, refilled(b, now) + 1);
  b.at = std::max(b.at, now);
}

std::size_t Throttle::size() const {
  std::lock_guard lock(mutex_);
  return buckets_.size();
}

}  // namespace tazo::server
