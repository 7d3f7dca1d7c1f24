// The browser's transport: fetch, on the page's main thread. The answer's body is read as a
// stream and copied into the transfer chunk by chunk, and the request is aborted as soon as it
// passes max_answer_bytes; the total time and the low-speed rule abort it through its
// AbortController. The browser keeps the head to itself (it bounds it on its own) and has no
// connect phase of its own to time, so max_head_bytes and connect_timeout_ms do not apply.
//
// JavaScript runs only on the browser's main thread, where the app's frame loop runs too; a
// transfer started from another thread (the unit tests' runner) is started there and its
// chunks and outcome are handed back through this file's exported functions, which post to the
// engine as the native worker does.
#include "platform/engine/engine.hpp"
#include "platform/web/detail/transport.hpp"

#include <emscripten.h>
#include <emscripten/threading.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace web::detail {

namespace {

struct Transfer {
  int id = 0;
  Limits limits;
  engine::Engine* engine = nullptr;
  std::weak_ptr<State> state;
  std::string response;  // guarded by g_mutex until posted
  bool cancelled = false;
  bool overflow = false;
};

std::mutex g_mutex;
std::unordered_map<int, std::shared_ptr<Transfer>> g_transfers;
int g_next_id = 1;

std::shared_ptr<Transfer> Find(int id) {
  auto it = g_transfers.find(id);
  return it == g_transfers.end() ? nullptr : it->second;
}

}  // namespace
}  // namespace web::detail

// The page's half, run on the main thread. Text passed in is copied before the call returns.
// clang-format off
EM_JS(void, tazo_fetch_start_js,
      (int id, const char* url, const char* body, int body_len, double total_ms, double low_bytes,
       double low_seconds), {
  const fetches = Module.tazoFetches || (Module.tazoFetches = {});
  const controller = new AbortController();
  const f = { controller: controller, reason: "", timers: [] };
  fetches[id] = f;
  const abort = function(reason) {
    if (!f.reason) f.reason = reason;
    controller.abort();
  };
  f.abort = abort;
  f.timers.push(setTimeout(function() { abort("timed out after " + total_ms + " ms"); }, Math.max(1, total_ms)));
  if (low_seconds > 0 && low_bytes > 0) {
    // Fewer than low_bytes a second over any window of low_seconds gives up.
    let window_bytes = 0;
    f.progress = function(n) { window_bytes += n; };
    f.timers.push(setInterval(function() {
      if (window_bytes < low_bytes * low_seconds) {
        abort("slower than " + low_bytes + " bytes per second for " + low_seconds + " s");
      }
      window_bytes = 0;
    }, low_seconds * 1000));
  } else {
    f.progress = function(n) {};
  }
  const done = function(status, error) {
    if (fetches[id] !== f) return;
    delete fetches[id];
    f.timers.forEach(function(t) { clearTimeout(t); clearInterval(t); });
    const len = lengthBytesUTF8(error) + 1;
    const text = _malloc(len);
    stringToUTF8(error, text, len);
    _tazo_fetch_done(id, status, text);
    _free(text);
  };
  const failed = function(e) {
    const what = f.reason || ("network error: " + ((e && e.message) || String(e)));
    done(0, what.substring(0, 200));
  };
  const bytes = HEAPU8.slice(body, body + body_len);
  let answer;
  try {
    answer = fetch(UTF8ToString(url), {
      method: "POST", body: bytes, signal: controller.signal, cache: "no-store",
      credentials: "same-origin", redirect: "follow",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
    });
  } catch (e) {
    setTimeout(function() { failed(e); }, 0);
    return;
  }
  answer.then(function(response) {
    const status = response.status;
    // It reaches log lines: short, and nothing a terminal would act on.
    const line = ("HTTP " + status + (response.statusText ? " " + response.statusText : ""))
        .substring(0, 200).replace(/[^\x20-\x7e]/g, "?");
    if (!response.body) { done(status, status >= 400 ? line : ""); return; }
    const reader = response.body.getReader();
    const pump = function() {
      return reader.read().then(function(r) {
        if (r.done) { done(status, status >= 400 ? line : ""); return; }
        const chunk = r.value;
        f.progress(chunk.length);
        // Through a buffer of our own: the transfer may be released on another thread meanwhile.
        const at = _malloc(Math.max(1, chunk.length));
        HEAPU8.set(chunk, at);
        const kept = _tazo_fetch_chunk(id, at, chunk.length);
        _free(at);
        if (!kept) {
          // Past the limit, or released: nothing more is read.
          f.reason = f.reason || "limit";
          if (fetches[id] === f) {
            delete fetches[id];
            f.timers.forEach(function(t) { clearTimeout(t); clearInterval(t); });
          }
          controller.abort();
          _tazo_fetch_done(id, -1, 0);
          return;
        }
        return pump();
      });
    };
    return pump();
  }).catch(failed);
});

EM_JS(void, tazo_fetch_abort_js, (int id), {
  const f = Module.tazoFetches && Module.tazoFetches[id];
  if (!f) return;
  delete Module.tazoFetches[id];
  f.timers.forEach(function(t) { clearTimeout(t); clearInterval(t); });
  f.controller.abort();
});

EM_JS(void, tazo_fetch_abort_all_js, (), {
  const fetches = Module.tazoFetches || {};
  Object.keys(fetches).forEach(function(id) {
    const f = fetches[id];
    delete fetches[id];
    f.timers.forEach(function(t) { clearTimeout(t); clearInterval(t); });
    f.controller.abort();
  });
});
// clang-format on

namespace web::detail {
namespace {

void Finish(int id, long status, std::string error) {
  std::shared_ptr<Transfer> t;
  TransferOutcome o;
  {
    std::lock_guard lock(g_mutex);
    t = Find(id);
    if (!t) return;
    g_transfers.erase(id);
    if (t->cancelled || !t->engine) return;
    o.status = status;
    if (t->overflow) {
      o.status = 0;
      o.error = TooLarge("body", t->limits.max_answer_bytes);
    } else if (status == 0) {
      o.error = std::move(error);
    } else {
      o.error = std::move(error);
      o.text = std::move(t->response);
    }
  }
  PostOutcome(*t->engine, t->state, std::move(o));
}

struct StartCall {
  int id;
  const std::string* url;
  const std::string* body;
  const Limits* limits;
};

void StartOnMain(StartCall* c) {
  tazo_fetch_start_js(c->id, c->url->c_str(), c->body->data(), static_cast<int>(c->body->size()),
                      static_cast<double>(c->limits->total_timeout_ms),
                      static_cast<double>(c->limits->low_speed_bytes_per_second),
                      static_cast<double>(c->limits->low_speed_seconds));
}

void AbortOnMain(int id) { tazo_fetch_abort_js(id); }
void AbortAllOnMain() { tazo_fetch_abort_all_js(); }

// A new engine run drops every transfer of the one before.
[[maybe_unused]] const bool kResetPerRun = [] {
  engine::Engine::on_new_run([] {
    {
      std::lock_guard lock(g_mutex);
      for (auto& [id, t] : g_transfers) t->cancelled = true;
      g_transfers.clear();
    }
    emscripten_sync_run_in_main_runtime_thread(EM_FUNC_SIG_V, &AbortAllOnMain);
  });
  return true;
}();

}  // namespace

std::shared_ptr<void> StartTransfer(TransferStart start) {
  auto t = std::make_shared<Transfer>();
  t->limits = start.limits;
  t->engine = start.engine;
  t->state = std::move(start.state);
  {
    std::lock_guard lock(g_mutex);
    t->id = g_next_id++;
    g_transfers[t->id] = t;
  }
  StartCall call{t->id, &start.url, &start.body, &t->limits};
  emscripten_sync_run_in_main_runtime_thread(EM_FUNC_SIG_VI, &StartOnMain, &call);
  return t;
}

void CancelTransfer(const std::shared_ptr<void>& handle) {
  auto t = std::static_pointer_cast<Transfer>(handle);
  {
    std::lock_guard lock(g_mutex);
    t->cancelled = true;
    g_transfers.erase(t->id);
  }
  emscripten_sync_run_in_main_runtime_thread(EM_FUNC_SIG_VI, &AbortOnMain, t->id);
}

std::size_t TransfersInFlight() {
  std::lock_guard lock(g_mutex);
  return g_transfers.size();
}

}  // namespace web::detail

extern "C" {

// Appends `n` bytes to transfer `id`'s answer; false once the answer would pass its limit
// (the page then aborts the transfer) or the transfer is gone.
EMSCRIPTEN_KEEPALIVE int tazo_fetch_chunk(int id, const char* data, int n) {
  using namespace web::detail;
  std::lock_guard lock(g_mutex);
  auto t = Find(id);
  if (!t || t->cancelled || n < 0) return 0;
  const auto size = static_cast<std::size_t>(n);
  if (size > t->limits.max_answer_bytes - std::min(t->response.size(), t->limits.max_answer_bytes)) {
    t->overflow = true;
    std::string().swap(t->response);
    return 0;
  }
  t->response.append(data, size);
  return 1;
}

// The end of transfer `id`: an HTTP status (0: no answer, with `error`; -1: aborted at a limit).
EMSCRIPTEN_KEEPALIVE void tazo_fetch_done(int id, int status, const char* error) {
  web::detail::Finish(id, status < 0 ? 0 : status, error ? error : "");
}
}
