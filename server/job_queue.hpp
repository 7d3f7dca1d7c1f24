#pragma once
// The bounded queue between a store's callers and the threads that run its jobs: callers
// submit, each store thread takes a batch of jobs at a time and runs them in its own way.
#include "server/store.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace tazo::server {

class JobQueue {
 public:
  struct Item {
    Store::Job job;
    Store::Done done;
  };

  explicit JobQueue(std::size_t max_queued) : max_queued_(max_queued) {}

  // False when the queue is full or closed; `done` is then never called.
  bool submit(Store::Job job, Store::Done done) {
    {
      std::lock_guard lock(mutex_);
      if (closing_ || queue_.size() >= max_queued_) return false;
      queue_.push_back({std::move(job), std::move(done)});
    }
    wake_.notify_one();
    return true;
  }

  // Takes no new jobs; the threads still take what is queued.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
  }

  // Waits for work and moves up to `max` jobs into `batch` (cleared first); false once the
  // queue is closed and empty, when the calling thread should end.
  bool take(std::vector<Item>& batch, std::size_t max) {
    batch.clear();
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return false;
      while (!queue_.empty() && batch.size() < max) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    // More work may be waiting: let another thread take it while this one works.
    wake_.notify_one();
    return true;
  }

 private:
  const std::size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  bool closing_ = false;
};

}  // namespace tazo::server
