#pragma once
// A small HTTP/1.1 server on loopback for tests: it answers each request with a canned status
// and body (in queue order, or from a handler), and records every request it received with
// its raw body. Runs on its own thread; the port is chosen by the OS. Connections are served
// one at a time, one request each, so a handler that waits holds back later requests.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tazo::testing {

struct CannedReply {
  int status = 200;
  std::string body;
  bool hang_up = false;  // close the connection without any answer
  // Misbehaving servers. Every wait ends early when the server is destroyed.
  int delay_ms = 0;                   // wait this long before anything is sent
  std::size_t filler_bytes = 0;       // this many bytes of 'x' follow `body`
  bool declare_length = true;         // without a Content-Length the close ends the body
  int byte_interval_ms = 0;           // the body goes out one byte at a time, this far apart
  std::size_t head_filler_bytes = 0;  // about this many bytes of extra header lines
  std::string reason = {};            // the status line's text; empty: the usual one

  static CannedReply Json(int status, std::string body) { return {status, std::move(body), false}; }
  static CannedReply HangUp() { return {0, {}, true}; }
  // Takes the request and says nothing for `ms`, then hangs up.
  static CannedReply Silent(int ms) {
    CannedReply r = HangUp();
    r.delay_ms = ms;
    return r;
  }
  // A 200 answer with a body of `bytes` bytes, its length declared or not.
  static CannedReply Huge(std::size_t bytes, bool declare_length) {
    CannedReply r = Json(200, "");
    r.filler_bytes = bytes;
    r.declare_length = declare_length;
    return r;
  }
  // A 200 answer whose body arrives one byte every `interval_ms`.
  static CannedReply Trickle(std::string body, int interval_ms) {
    CannedReply r = Json(200, std::move(body));
    r.byte_interval_ms = interval_ms;
    return r;
  }
};

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;                                          // raw, as on the wire

  // The header's value, name compared without case; empty if absent.
  std::string header(std::string_view name) const;
};

class ScriptedHttpServer {
 public:
  using Handler = std::function<CannedReply(const RecordedRequest&)>;

  ScriptedHttpServer();
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port><path>".
  std::string url(std::string_view path = "/") const;

  // Replies are used in the order queued; once the queue is empty the handler answers, and
  // without one the fallback (status 404, empty body).
  void Enqueue(CannedReply reply);
  void SetHandler(Handler handler);
  void SetFallback(CannedReply reply);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Waits (wall clock) until at least `n` requests have arrived; false on time-out.
  bool WaitForRequests(std::size_t n, int timeout_ms = 60000) const;

 private:
  void Serve();
  void HandleConnection(int fd);
  void SendReply(int fd, const CannedReply& reply);
  // False once the server is stopping or the peer is gone.
  bool Pause(int ms) const;
  bool SendAll(int fd, std::string_view data) const;
  CannedReply Answer(const RecordedRequest& request);

  int listen_fd_ = -1;
  int port_ = 0;
  int wake_pipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<CannedReply> queue_;
  std::size_t next_ = 0;
  Handler handler_;
  CannedReply fallback_{404, {}, false};
  std::vector<RecordedRequest> requests_;
};

// The fields of a form-encoded body, decoded, in wire order.
std::vector<std::pair<std::string, std::string>> ParseFormBody(std::string_view body);
// Just the field names, in wire order.
std::vector<std::string> FormFieldNames(std::string_view body);
// A loopback port on which nothing listens (bound, then released).
int UnusedLoopbackPort();

}  // namespace tazo::testing
