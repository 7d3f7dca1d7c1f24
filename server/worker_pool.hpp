#pragma once
// A fixed set of threads with a bounded queue, for the CPU-heavy work (login key hashing)
// that must not hold up the network threads.
#include "server/bounded_queue.hpp"

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace tazo::server {

class WorkerPool {
 public:
  WorkerPool(int threads, std::size_t max_queued) : queue_(max_queued) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
  }
  ~WorkerPool() { stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False when the queue is full or the pool is stopping.
  bool submit(std::function<void()> task) { return queue_.push(std::move(task)); }

  // Runs what is queued, then joins.
  void stop() {
    queue_.close();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  void loop() {
    std::vector<std::function<void()>> task;
    while (queue_.take(task, 1)) {
      task.front()();
      task.clear();  // what the task holds goes now, not when the next one comes
    }
  }

  BoundedQueue<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
};

}  // namespace tazo::server
