#pragma once
// A small HTTP/1.1 server on loopback for tests: it answers each request with a canned status
// and body (in queue order, or from a handler), and records every request it received with
// its raw body. Runs on its own thread; the port is chosen by the OS. Connections are served
// one at a time, one request each, so a handler that waits holds back later requests.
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

  static CannedReply Json(int status, std::string body) { return {status, std::move(body), false}; }
  static CannedReply HangUp() { return {0, {}, true}; }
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
  CannedReply Answer(const RecordedRequest& request);

  int listen_fd_ = -1;
  int port_ = 0;
  int wake_pipe_[2] = {-1, -1};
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
