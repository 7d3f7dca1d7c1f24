#pragma once
// The data folder in the browser's storage. The page keeps the folder in memory and mirrors it
// to IndexedDB (emscripten's IDBFS): the page loads it before the app starts, and every change
// under the folder (a write, a rename that completes an atomic write, a removal) marks it
// changed; at the end of a frame that changed it, the mirror is brought up to date. Writes
// that land while that runs bring it up to date again once it ends, so the last completed
// write always reaches IndexedDB within a frame or two of it. A storage that refuses (full, or
// none in a private window) is tried again after a pause that doubles up to kMaxRetryFrames,
// not at every frame; the data stays in memory meanwhile.
#include <cstdint>
#include <functional>
#include <string>

namespace tazo::web {

class StorageSync {
 public:
  static constexpr int kFirstRetryFrames = 30, kMaxRetryFrames = 1800;

  // Starts bringing the mirror up to date; calls `done` (later, on the main thread) with
  // whether it worked and, if not, why.
  using Flush = std::function<void(std::function<void(bool ok, const std::string& error)> done)>;

  explicit StorageSync(Flush flush);

  // Something under the data folder changed.
  void changed();
  // At the end of each frame, and when the page is hidden or closing.
  void end_of_frame();

  bool dirty() const { return dirty_; }
  bool flushing() const { return flushing_; }
  std::uint64_t flushes() const { return flushes_; }  // started
  std::uint64_t failures() const { return failures_; }

 private:
  Flush flush_;
  bool dirty_ = false, flushing_ = false;
  std::uint64_t flushes_ = 0, failures_ = 0;
  int retry_in_ = 0;  // frames to wait before the next try, after a failure
  int next_retry_ = kFirstRetryFrames;
};

// The page's storage: the data folder at `folder` mirrored to IndexedDB, every change under it
// told to `sync`. The folder must have been loaded by the page before the app starts.
void WatchDataFolder(const std::string& folder, StorageSync* sync);
// The IndexedDB flush of the page (for StorageSync).
StorageSync::Flush IndexedDbFlush();

}  // namespace tazo::web
