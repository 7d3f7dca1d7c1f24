#pragma once
// HTTP form posts. The transfer runs on a background worker; its outcome is handed to the
// main thread with Engine::post_to_main, so whoever waits resumes in a later frame.
//
//   auto request = web::WebRequest::Post(url, std::move(form));
//   co_await request->Send();                 // inside a Task or an Async
//   request->responseCode(); request->text(); request->error();
//   request->Dispose();
//
// A request that got no answer at all (refused, unknown host, reset, timed out, or an answer
// past the size limits) completes with status 0, no body and an error text. No header of our
// own is set; https peers are verified.
#include "platform/engine/task.hpp"

#include <coroutine>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

// The text fields of a web form, in the order added.
class WWWForm {
 public:
  void AddField(std::string name, std::string value);
  void AddField(std::string name, int value);  // sent in decimal
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  // The standard form encoding (application/x-www-form-urlencoded).
  std::string Encode() const;

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Form encoding of one name or value: letters, digits and "*-._" stay, a space becomes "+",
// every other byte is written as %XX.
std::string FormEncode(std::string_view text);
// Query encoding of a URL query value: as FormEncode but a space becomes %20.
std::string QueryEncode(std::string_view text);

// Bounds on one transfer, so that no server can make the app wait or allocate without end.
struct Limits {
  std::size_t max_answer_bytes = std::size_t{1} << 20;  // the body
  std::size_t max_head_bytes = std::size_t{64} << 10;   // status line and headers
  long connect_timeout_ms = 10'000;
  // A transfer slower than this many bytes per second for this long is given up.
  long low_speed_bytes_per_second = 64;
  long low_speed_seconds = 15;
  long total_timeout_ms = 30'000;  // from the start to the last byte
};

// The limits of the requests sent from now on; tests shorten them.
void SetDefaultLimits(const Limits& limits);
Limits DefaultLimits();

class WebRequest;
using WebRequestPtr = std::shared_ptr<WebRequest>;

namespace detail {
struct State {
  std::string url;
  std::string body;
  Limits limits;
  std::vector<std::pair<std::string, std::string>> fields;  // the form as posted, for a watcher
  bool sent = false;
  bool done = false;
  bool disposed = false;
  long status = 0;
  std::string text;
  std::string error;
  std::shared_ptr<void> transfer;  // the worker's job while in flight
};
}  // namespace detail

// Awaitable of a sent request: ready once its outcome has reached the main thread.
class WebRequestWait {
 public:
  explicit WebRequestWait(std::shared_ptr<detail::State> s) : s_(std::move(s)) {}
  bool await_ready() const noexcept { return s_->done; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    engine::Wait w;
    w.kind = engine::Wait::Kind::Until;
    w.until = [s = s_] { return s->done; };
    engine::detail::suspend_with(h.promise(), h, std::move(w));
  }
  void await_resume() const noexcept {}

 private:
  std::shared_ptr<detail::State> s_;
};

class WebRequest {
 public:
  static WebRequestPtr Post(std::string url, WWWForm form);
  ~WebRequest();
  WebRequest(const WebRequest&) = delete;
  WebRequest& operator=(const WebRequest&) = delete;

  // Replaces the limits taken from the defaults when the request was made; before Send.
  void SetLimits(const Limits& limits) { s_->limits = limits; }
  const Limits& limits() const { return s_->limits; }
  // Starts the transfer (once; a second call only waits again) and returns its wait.
  WebRequestWait Send();
  bool isDone() const { return s_->done; }
  // The HTTP status; 0 while pending and when no answer came.
  long responseCode() const { return s_->status; }
  const std::string& text() const { return s_->text; }
  // Empty on success; the transport's text when no answer came, the status line for an
  // HTTP error status (400 and up).
  const std::string& error() const { return s_->error; }
  const std::string& url() const { return s_->url; }
  // Releases the request: an unfinished transfer is abandoned and the body dropped.
  void Dispose();

 private:
  WebRequest() : s_(std::make_shared<detail::State>()) {}
  std::shared_ptr<detail::State> s_;
};

// The path of an address, without its query or fragment, for a log line: "/signin/token" of
// "http://host:8080/signin/token?x=1". Bytes that are not printable ASCII read '?'; long paths are
// cut to 80 bytes.
std::string UrlPath(std::string_view url);

// Number of transfers the worker holds; for tests of release.
std::size_t web_transfers_in_flight();

// What a watcher (the headless player's transcript) learns of a request once it ends: its
// address and form, and the outcome without the answer's body. Called on the main thread
// when the outcome arrives, or when a sent request is released before it.
struct RequestOutcome {
  const std::string& url;
  const std::vector<std::pair<std::string, std::string>>& fields;
  bool released = false;  // released before its outcome arrived
  long status = 0;
  const std::string& error;
  std::size_t answer_bytes = 0;
};
using RequestWatcher = std::function<void(const RequestOutcome&)>;
// One watcher at a time; an empty one removes it.
void set_request_watcher(RequestWatcher watcher);

}  // namespace web
