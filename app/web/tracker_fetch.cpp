#include "app/web/tracker_fetch.hpp"

#include "platform/ar/tracker.hpp"

#include <emscripten.h>

#include <filesystem>
#include <memory>
#include <set>

// clang-format off
// Starts fetching `url` into the file `path`. Module.tazoTrackerFetches says how it went: 0 under
// way, 1 written, -1 a network error, -2 too large, -3 out of time, -1000 - status for an
// HTTP error.
EM_JS(void, tazo_tracker_fetch_start_js, (const char* url_c, const char* path_c, int max_bytes, int max_ms), {
  const url = UTF8ToString(url_c), path = UTF8ToString(path_c);
  const fetches = Module.tazoTrackerFetches || (Module.tazoTrackerFetches = new Map());
  if (fetches.get(path) === 0) return;
  fetches.set(path, 0);
  const abort = new AbortController();
  const timer = setTimeout(function() { abort.abort(); }, max_ms);
  const end = function(code, why) {
    clearTimeout(timer);
    fetches.set(path, code);
    if (why) console.warn("tazo: " + url + ": " + why);
  };
  fetch(url, { signal: abort.signal }).then(function(r) {
    if (!r.ok) return end(-1000 - r.status, "HTTP " + r.status);
    const reader = r.body.getReader();
    const parts = [];
    let size = 0;
    const more = function() {
      return reader.read().then(function(chunk) {
        if (chunk.done) {
          const bytes = new Uint8Array(size);
          let at = 0;
          for (const part of parts) { bytes.set(part, at); at += part.length; }
          FS.mkdirTree(path.slice(0, path.lastIndexOf("/")));
          FS.writeFile(path, bytes);
          return end(1, "");
        }
        size += chunk.value.length;
        if (size > max_bytes) {
          end(-2, "larger than " + max_bytes + " bytes");
          abort.abort();
          return;
        }
        parts.push(chunk.value);
        return more();
      });
    };
    return more();
  }).catch(function(e) {
    if (fetches.get(path) === 0) end(abort.signal.aborted ? -3 : -1, String(e));
  });
});

EM_JS(int, tazo_tracker_fetch_state_js, (const char* path_c), {
  const fetches = Module.tazoTrackerFetches;
  const state = fetches ? fetches.get(UTF8ToString(path_c)) : undefined;
  return state === undefined ? -1 : state;
});
// clang-format on

namespace tazo::web {
namespace {

// A tracker data file is some 250 KB; the bounds leave room for a slow phone link that
// fetches a whole rarity at once.
constexpr int kMaxFileBytes = 32 << 20;
constexpr int kMaxMilliseconds = 300'000;

bool PlainName(const std::string& name) {
  if (name.empty() || name.front() == '.' || name.size() > 200) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

class PageTrackerFetcher final : public ar::TrackerFileFetcher {
 public:
  explicit PageTrackerFetcher(const std::string& assets_folder) : prefix_(assets_folder + "/trackers/") {}

  void fetch(const std::string& path) override {
    // Only the page's tracker data folder is fetched, and a file that is there (an earlier
    // scan's) is read as it is; anything else goes to the worker, which says what is wrong.
    if (path.compare(0, prefix_.size(), prefix_) != 0) return;
    const std::string name = path.substr(prefix_.size());
    std::error_code ec;
    if (!PlainName(name) || std::filesystem::exists(path, ec)) return;
    started_.insert(path);
    tazo_tracker_fetch_start_js(("trackers/" + name).c_str(), path.c_str(), kMaxFileBytes, kMaxMilliseconds);
  }

  State state(const std::string& path, std::string& error) override {
    if (!started_.count(path)) return State::Ready;
    const int s = tazo_tracker_fetch_state_js(path.c_str());
    if (s == 0) return State::Pending;
    started_.erase(path);
    if (s == 1) return State::Ready;
    if (s <= -1000) error = "the page's server answered HTTP " + std::to_string(-1000 - s);
    else if (s == -2) error = "the page's server sent more than " + std::to_string(kMaxFileBytes) + " bytes";
    else if (s == -3) error = "not fetched within " + std::to_string(kMaxMilliseconds / 1000) + " s";
    else error = "the page's server could not be reached";
    return State::Failed;
  }

 private:
  std::string prefix_;
  std::set<std::string> started_;
};

}  // namespace

void UsePageTrackerFetcher(const std::string& assets_folder) {
  ar::set_tracker_file_fetcher(std::make_shared<PageTrackerFetcher>(assets_folder));
}

}  // namespace tazo::web
