// The native transport: libcurl's multi interface on one background thread.
#include "platform/engine/engine.hpp"
#include "platform/web/detail/transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace web::detail {

namespace {

// One transfer as the worker holds it. Everything but `cancelled` belongs to the worker
// thread until the outcome is posted.
struct Transfer {
  std::string url;
  std::string body;
  Limits limits;
  std::string response;
  std::string status_line;
  std::size_t head_bytes = 0;
  const char* overflow = nullptr;  // set when the answer broke a size limit
  // curl writes its message here while the transfer runs, so the buffer must outlive the easy
  // handle.
  char errbuf[CURL_ERROR_SIZE] = {};
  engine::Engine* engine = nullptr;
  std::weak_ptr<State> state;
  CURL* easy = nullptr;
  bool cancelled = false;  // guarded by the worker's mutex
  std::uint64_t run = 0;   // the engine run it belongs to
};

// Marks compared by address, not by text: finish() tells the two limits apart by which pointer a
// callback stored.
constexpr const char* kBodyTooLarge = "body";
constexpr const char* kHeadTooLarge = "head";

// Returning less than was handed over makes curl abandon the transfer.
std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // The room left is found by subtraction, which the min() keeps from wrapping below zero. With a
  // limit of 100 and 90 bytes held, a chunk of 10 fits and one of 11 is refused whole.
  if (n > t->limits.max_answer_bytes - std::min(t->response.size(), t->limits.max_answer_bytes)) {
    t->overflow = kBodyTooLarge;
    return 0;
  }
  t->response.append(data, n);
  return n;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Adds up over the header lines, so the limit covers the head as a whole and not a single line.
  t->head_bytes += n;
  if (t->head_bytes > t->limits.max_head_bytes) {
    t->overflow = kHeadTooLarge;
    return 0;
  }
  std::string_view line(data, n);
  // An interim answer such as 100 Continue has a status line too; the last one seen replaces those
  // before it.
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // It reaches log lines: short, and nothing a terminal would act on.
    t->status_line = std::string(line.substr(0, 200));
    for (char& c : t->status_line)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  }
  return n;
}

// The one background thread of all transfers: a curl multi handle driven by a poll loop.
class Worker {
 public:
  static Worker& get() {
    static Worker worker;
    return worker;
  }

  void add(std::shared_ptr<Transfer> t) {
    {
      std::lock_guard lock(mutex_);
      // Stamped under the lock that guards run_, so a later cancel_all() makes this transfer stale
      // by its number, without visiting it.
      t->run = run_;
      pending_.push_back(std::move(t));
      ++held_;
    }
    wake();
  }

  void cancel(const std::shared_ptr<Transfer>& t) {
    {
      std::lock_guard lock(mutex_);
      // Only a mark: the curl handle is the worker thread's to touch, so the transfer is dropped
      // on its next pass.
      t->cancelled = true;
    }
    wake();
  }

  // Transfers of an engine that is gone must never post to it.
  void cancel_all() {
    {
      std::lock_guard lock(mutex_);
      ++run_;
    }
    wake();
  }

  std::size_t held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  Worker() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    // Started last, when multi_ is set and the other members are built, because run() uses them at
    // once.
    thread_ = std::thread([this] { run(); });
  }
  ~Worker() {
    stop_ = true;
    wake();
    // After the join no other thread uses active_, so the leftovers can be taken apart here. Each
    // easy handle leaves the multi handle before it is freed.
    thread_.join();
    for (auto& [easy, t] : active_) {
      curl_multi_remove_handle(multi_, easy);
      curl_easy_cleanup(easy);
    }
    curl_multi_cleanup(multi_);
  }

  void wake() { curl_multi_wakeup(multi_); }

  void start(const std::shared_ptr<Transfer>& t) {
    CURL* easy = curl_easy_init();
    if (!easy) {
      std::snprintf(t->errbuf, sizeof t->errbuf, "%s", "could not create the transfer");
      // There is no easy handle yet; finish() reads it only for CURLE_OK, so this path can still
      // report an outcome.
      finish(t, CURLE_FAILED_INIT);
      return;
    }
    t->easy = easy;
    curl_easy_setopt(easy, CURLOPT_URL, t->url.c_str());
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // curl keeps this pointer and does not copy the body; the reference in active_ keeps it alive.
    // The explicit size lets a body contain zero bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t->body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errbuf);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, t.get());
    const Limits& l = t->limits;
    // Refuses early when the server announces a length; OnBody catches an answer that announces
    // none.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(l.max_answer_bytes));
    // To curl, 0 means its own default for the connect timeout and no limit for the total one, so
    // both are raised to at least 1 ms.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, l.connect_timeout_ms));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, std::max(1L, l.total_timeout_ms));
    // Here 0 is a useful value, turning the low-speed rule off, so negative settings are clamped
    // to it.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, std::max(0L, l.low_speed_bytes_per_second));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(0L, l.low_speed_seconds));
    active_[easy] = t;
    curl_multi_add_handle(multi_, easy);
  }

  // Hands the outcome to the main thread, unless the request was released meanwhile.
  void finish(const std::shared_ptr<Transfer>& t, CURLcode code) {
    long status = 0;
    std::string error;
    // CURLE_OK only means that an answer came: a 404 lands here too and is posted with both its
    // body and an error text.
    if (code == CURLE_OK) {
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 400) error = t->status_line.empty() ? HttpStatusText(status) : t->status_line;
    } else {
      // No answer: nothing of a partial body is handed on.
      t->response.clear();
      if (t->overflow == kHeadTooLarge) error = TooLarge("head", t->limits.max_head_bytes);
      else if (t->overflow == kBodyTooLarge || code == CURLE_FILESIZE_EXCEEDED)
        error = TooLarge("body", t->limits.max_answer_bytes);
      else error = t->errbuf[0] ? std::string(t->errbuf) : std::string(curl_easy_strerror(code));
    }
    // Held through the post, so that no cancel() or cancel_all() can slip in between the check and
    // PostOutcome.
    std::lock_guard lock(mutex_);
    --held_;
    if (t->cancelled || t->run != run_ || !t->engine) return;
    PostOutcome(*t->engine, t->state, TransferOutcome{status, std::move(error), std::move(t->response)});
  }

  void run() {
    while (!stop_) {
      std::vector<std::shared_ptr<Transfer>> starting;
      std::uint64_t run = 0;
      {
        std::lock_guard lock(mutex_);
        starting.swap(pending_);
        run = run_;
      }
      for (auto& t : starting) {
        bool dropped;
        {
          std::lock_guard lock(mutex_);
          // A new run that begins after the snapshot goes unnoticed here, but the next pass drops
          // the transfer and finish() compares with the live run_.
          dropped = t->cancelled || t->run != run;
          if (dropped) --held_;
        }
        if (!dropped) start(t);
      }
      // Gathered first and removed afterwards, as erasing inside the loop over active_ would
      // invalidate its iterator.
      std::vector<CURL*> dropping;
      {
        std::lock_guard lock(mutex_);
        for (auto& [easy, t] : active_)
          if (t->cancelled || t->run != run) dropping.push_back(easy);
        held_ -= dropping.size();
      }
      for (CURL* easy : dropping) {
        curl_multi_remove_handle(multi_, easy);
        curl_easy_cleanup(easy);
        active_.erase(easy);
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = active_.find(msg->easy_handle);
        if (it == active_.end()) continue;
        auto t = it->second;
        // The order matters: the result is read before removal invalidates msg, and finish()
        // queries the easy handle before it is freed.
        finish(t, msg->data.result);
        curl_multi_remove_handle(multi_, t->easy);
        curl_easy_cleanup(t->easy);
        active_.erase(it);
      }
      // Sleeps until a socket is ready, a curl timeout is due, wake() is called or a second has
      // passed. A wakeup sent before the poll begins is not lost: the poll then returns at once.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Transfer>> pending_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;  // worker thread only
  // Counts a transfer from add() until finish() or a drop in run(), whether pending or active;
  // guarded by mutex_.
  std::size_t held_ = 0;
  std::uint64_t run_ = 0;
};

std::atomic<bool> g_worker_started{false};

// The initialiser runs during static initialisation and registers the hook as a side effect.
[[maybe_unused]] const bool kResetPerRun = [] {
  engine::Engine::on_new_run([] {
    // Only touch the worker if a transfer ever started it.
    if (g_worker_started) Worker::get().cancel_all();
  });
  return true;
}();

}  // namespace

std::shared_ptr<void> StartTransfer(TransferStart start) {
  auto t = std::make_shared<Transfer>();
  t->url = std::move(start.url);
  t->body = std::move(start.body);
  t->limits = start.limits;
  t->engine = start.engine;
  t->state = std::move(start.state);
  g_worker_started = true;
  Worker::get().add(t);
  return t;
}

void CancelTransfer(const std::shared_ptr<void>& handle) {
  // The cast is unchecked, so the handle must come from StartTransfer(). Cancelling a transfer
  // that has already ended only sets its mark.
  Worker::get().cancel(std::static_pointer_cast<Transfer>(handle));
}

std::size_t TransfersInFlight() {
  if (!g_worker_started) return 0;
  // A cancelled transfer still counts until the worker gets round to dropping it.
  return Worker::get().held();
}

}  // namespace web::detail
