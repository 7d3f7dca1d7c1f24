#pragma once
// A bounded queue between the threads that hand work in and the threads that do it: callers
// push, each worker takes what is waiting (up to a batch) and runs it in its own way. The
// stores queue their jobs in one, the worker pool its tasks.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace tazo::server {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t max_queued) : max_queued_(max_queued) {}

  // False when the queue is full or closed; the item is then dropped.
  bool push(T item) {
    {
      std::lock_guard lock(mutex_);
      if (closing_ || queue_.size() >= max_queued_) return false;
      queue_.push_back(std::move(item));
    }
    wake_.notify_one();
    return true;
  }

  // Takes no new items; the workers still take what is queued.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
  }

  // Waits for work and moves up to `max` items into `batch` (cleared first); false once the
  // queue is closed and empty, when the calling worker should end.
  bool take(std::vector<T>& batch, std::size_t max) {
    batch.clear();
    bool more = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return false;
      while (!queue_.empty() && batch.size() < max) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      more = !queue_.empty();
    }
    // Let another worker take the rest while this one works.
    if (more) wake_.notify_one();
    return true;
  }

 private:
  const std::size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<T> queue_;
  bool closing_ = false;
};

}  // namespace tazo::server
