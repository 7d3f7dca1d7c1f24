/*
 * Marks the data folder changed from inside wrapped file system calls and, at a frame's end,
 * starts at most one flush to IndexedDB. The JavaScript wrappers call tazo_storage_changed, which
 * reaches the StorageSync through g_sync; FS.syncfs reports back through tazo_storage_flushed,
 * which runs the callback kept in PendingFlush. Changes go unnoticed until WatchDataFolder has
 * run. The StorageSync must outlive both the watching and a running flush, since each holds a bare
 * pointer to it.
 */
#include "app/web/storage_sync.hpp"

#include "platform/engine/log.hpp"

#include <emscripten.h>

#include <algorithm>

#include <memory>
#include <utility>

namespace tazo::web {

StorageSync::StorageSync(Flush flush) : flush_(std::move(flush)) {}

void StorageSync::changed() { dirty_ = true; }

void StorageSync::end_of_frame() {
  if (retry_in_ > 0) --retry_in_;
  if (!dirty_ || flushing_ || retry_in_ > 0) return;
  // Cleared before the flush starts, so a write that lands while it runs sets it again and gets a
  // flush of its own.
  dirty_ = false;
  flushing_ = true;
  ++flushes_;
  flush_([this](bool ok, const std::string& error) {
    flushing_ = false;
    if (ok) {
      next_retry_ = kFirstRetryFrames;
      return;
    }
    ++failures_;
    dirty_ = true;
    retry_in_ = next_retry_;
    // Successive failures wait 30, 60, 120 and so on up to 960 frames, then 1800 each time; a
    // success goes back to 30.
    next_retry_ = std::min(next_retry_ * 2, kMaxRetryFrames);
    if (failures_ == 1 || failures_ % 100 == 0)
      engine::log_warning("storage: the browser's storage did not take the data folder (" + error +
                          "); trying again");
  });
}

namespace {
StorageSync* g_sync = nullptr;

std::function<void(bool, const std::string&)>*& PendingFlush() {
  static std::function<void(bool, const std::string&)>* pending = nullptr;
  return pending;
}
}  // namespace

}  // namespace tazo::web

// clang-format off
// Every call that changes a file or folder under `prefix` tells the app. The file system's
// calls are wrapped where the C library's file calls reach them.
EM_JS(void, tazo_storage_watch_js, (const char* prefix_ptr), {
  let folder = UTF8ToString(prefix_ptr);
  while (folder.length > 1 && folder.charAt(folder.length - 1) === "/") folder = folder.slice(0, -1);
  const prefix = folder + "/";
  const under = function(path) {
    if (typeof path !== "string") return false;
    return path === prefix.slice(0, -1) || path.indexOf(prefix) === 0;
  };
  const wrap = function(name, pathOf) {
    const original = FS[name];
    FS[name] = function() {
      // The original runs first, so a call that throws marks nothing, and the change is already in
      // memory when the app is told.
      const result = original.apply(this, arguments);
      let hit = false;
      try { hit = pathOf(arguments); } catch (e) {}
      if (hit) _tazo_storage_changed();
      return result;
    };
  };
  const streamPath = function(a) { return a[0] && under(a[0].path); };
  wrap("write", streamPath);
  wrap("ftruncate", function(a) { const s = FS.getStream(a[0]); return s && under(s.path); });
  // Opening with O_TRUNC truncates by node, not by path.
  wrap("truncate", function(a) { return under(typeof a[0] === "string" ? a[0] : FS.getPath(a[0])); });
  wrap("rename", function(a) { return under(a[0]) || under(a[1]); });
  wrap("unlink", function(a) { return under(a[0]); });
  wrap("rmdir", function(a) { return under(a[0]); });
  wrap("mkdir", function(a) { return under(a[0]); });
  wrap("symlink", function(a) { return under(a[1]); });
});

EM_JS(void, tazo_storage_flush_js, (), {
  FS.syncfs(false, function(err) {
    const text = err ? String(err.message || err.errno || err) : "";
    const len = lengthBytesUTF8(text) + 1;
    const ptr = _malloc(len);
    stringToUTF8(text, ptr, len);
    _tazo_storage_flushed(err ? 0 : 1, ptr);
    _free(ptr);
  });
});
// clang-format on

namespace tazo::web {

void WatchDataFolder(const std::string& folder, StorageSync* sync) {
  g_sync = sync;
  tazo_storage_watch_js(folder.c_str());
}

StorageSync::Flush IndexedDbFlush() {
  return [](std::function<void(bool, const std::string&)> done) {
    // One slot is enough because StorageSync does not start a flush while another is running.
    auto*& pending = PendingFlush();
    delete pending;
    pending = new std::function<void(bool, const std::string&)>(std::move(done));
    tazo_storage_flush_js();
  };
}

}  // namespace tazo::web

extern "C" {

EMSCRIPTEN_KEEPALIVE void tazo_storage_changed() {
  if (tazo::web::g_sync) tazo::web::g_sync->changed();
}

EMSCRIPTEN_KEEPALIVE void tazo_storage_flushed(int ok, const char* error) {
  auto*& pending = tazo::web::PendingFlush();
  // Ownership leaves the slot before the call, so a flush started from within the callback would
  // not delete the function being run.
  std::unique_ptr<std::function<void(bool, const std::string&)>> done(pending);
  pending = nullptr;
  if (done && *done) (*done)(ok != 0, error ? error : "");
}
}
