/*
 * Answers HTTP requests on loopback from one background thread, which handles connections one
 * after another, so a slow reply holds up the next client. HandleConnection reads and parses a
 * request, Answer records it and picks the reply, and SendReply sends that with the delays and
 * filler it asks for. The test's threads share the recorded requests, queue, handler and fallback
 * with the server thread under mutex_. The byte the destructor writes to wake_pipe_ is not read
 * back, so each later poll on the pipe returns at once and long pauses and sends end early.
 */
#include "testing/scripted_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace tazo::testing {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, which a plain char may hold, hence the cast to
  // unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a write to a closed connection return an error; the default SIGPIPE would
    // end the test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "a%2Bb+c" to "a+b c". A percent sign without two hex digits after it is kept as it
// stands.
std::string FormDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

// Ignores case in names and returns the first match. A missing header and one with an empty value
// both give an empty string.
std::string RecordedRequest::header(std::string_view name) const {
  std::string want = Lower(name);
  for (const auto& [n, v] : headers)
    if (Lower(n) == want) return v;
  return {};
}

ScriptedHttpServer::ScriptedHttpServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ < 0) throw std::runtime_error("scripted server: no socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, so tests running in parallel do not clash;
  // getsockname then tells which one it was.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("scripted server: cannot listen on loopback");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe(wake_pipe_) != 0) throw std::runtime_error("scripted server: no pipe");
  // Starts last, because Serve uses the socket and the pipe from its first step.
  thread_ = std::thread([this] { Serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  // The flag is for code that is between polls, the byte for a poll that is already blocked. The
  // descriptors are closed only after the join, as the thread uses them until then.
  stopping_ = true;
  char b = 1;
  [[maybe_unused]] auto n = ::write(wake_pipe_[1], &b, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

std::string ScriptedHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void ScriptedHttpServer::Enqueue(CannedReply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

void ScriptedHttpServer::SetHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void ScriptedHttpServer::SetFallback(CannedReply reply) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(reply);
}

std::vector<RecordedRequest> ScriptedHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ScriptedHttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool ScriptedHttpServer::WaitForRequests(std::size_t n, int timeout_ms) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return requests_.size() >= n; });
}

CannedReply ScriptedHttpServer::Answer(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the reply is chosen, so WaitForRequests can return while the client still
    // waits for its answer.
    requests_.push_back(request);
    arrived_.notify_all();
    // Queued replies go first, each used once and in order; after them the handler answers, or the
    // fallback if no handler is set.
    if (next_ < queue_.size()) return queue_[next_++];
    if (!handler_) return fallback_;
    // Copied so that it runs without the lock: a handler may then call Enqueue or requests, which
    // would deadlock on the held mutex.
    handler = handler_;
  }
  return handler(request);
}

void ScriptedHttpServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before the listening socket, so stopping wins over a connection that is waiting.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    HandleConnection(fd);
    ::close(fd);
  }
}

// One request per connection, answered with "Connection: close": enough for a client that
// keeps no connection between requests.
void ScriptedHttpServer::HandleConnection(int fd) {
  std::string data;
  char buf[4096];
  std::size_t header_end = std::string::npos;
  while (header_end == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    data.append(buf, static_cast<std::size_t>(n));
    // Not HTTP (a TLS hello, say): hang up rather than wait for a header end that never comes.
    if (!std::isalpha(static_cast<unsigned char>(data[0]))) return;
    // Searches all the data again, which finds a blank line split across two reads.
    header_end = data.find("\r\n\r\n");
    if (data.size() > (1u << 20)) return;
  }
  RecordedRequest req;
  std::string_view head(data.data(), header_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  std::size_t sp1 = request_line.find(' ');
  std::size_t sp2 = request_line.find(' ', sp1 == std::string_view::npos ? 0 : sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return;
  req.method = std::string(request_line.substr(0, sp1));
  // In "POST /login HTTP/1.1" the spaces are at 4 and 11, so the target is the 6 characters from 5
  // on.
  req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::size_t content_length = 0;
  bool expect_continue = false;
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t e = head.find("\r\n", pos);
    // The head was cut before its closing blank line, so the last header has no CRLF of its own.
    if (e == std::string_view::npos) e = head.size();
    std::string_view line = head.substr(pos, e - pos);
    if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string name(Trim(line.substr(0, colon)));
      std::string value(Trim(line.substr(colon + 1)));
      if (Lower(name) == "content-length") content_length = std::stoul(value);
      if (Lower(name) == "expect" && Lower(value) == "100-continue") expect_continue = true;
      req.headers.emplace_back(std::move(name), std::move(value));
    }
    pos = e + 2;
  }
  // A client that sent this header may hold back its body until it gets the interim answer, so
  // this must go out before the body is read.
  if (expect_continue) WriteAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
  // The reads for the head may already have brought in part of the body.
  std::string body = data.substr(header_end + 4);
  while (body.size() < content_length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A request whose body breaks off is dropped here and is not recorded.
    if (n <= 0) return;
    body.append(buf, static_cast<std::size_t>(n));
  }
  // Cuts whatever came after the declared length; without a Content-Length the body is empty.
  body.resize(content_length);
  req.body = std::move(body);

  SendReply(fd, Answer(req));
}

// Sleeps by polling the wake pipe, so that stopping cuts the wait short. False tells the caller to
// give up on the reply.
bool ScriptedHttpServer::Pause(int ms) const {
  if (ms <= 0) return !stopping_;
  pollfd wake{wake_pipe_[0], POLLIN, 0};
  ::poll(&wake, 1, ms);
  return !stopping_ && !(wake.revents & POLLIN);
}

bool ScriptedHttpServer::SendAll(int fd, std::string_view data) const {
  while (!data.empty()) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_pipe_[0], POLLIN, 0}};
    // The timeout does not limit the send: when it passes, the loop looks at stopping_ and waits
    // again, so a client that reads slowly is still served in full.
    if (::poll(fds, 2, 1000) < 0) return false;
    if (stopping_ || fds[1].revents) return false;
    if (fds[0].revents & (POLLERR | POLLHUP)) return false;
    if (!(fds[0].revents & POLLOUT)) continue;
    // POLLOUT promises some room, not room for all of `data`. A blocking send could get stuck
    // here, where the wake pipe cannot reach it; this one sends what fits and returns to poll.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ScriptedHttpServer::SendReply(int fd, const CannedReply& reply) {
  // The delay also applies to a hang-up, so a connection can be dropped after a wait.
  if (!Pause(reply.delay_ms)) return;
  if (reply.hang_up) {
    // A reset rather than an orderly close, so the client sees no answer at all.
    linger lg{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    // The reset itself happens when Serve closes the descriptor.
    return;
  }
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     (reply.reason.empty() ? std::string(Reason(reply.status)) : reply.reason) +
                     "\r\nContent-Type: application/json\r\n";
  // Without the header, the client can tell the end of the body only by the connection closing.
  if (reply.declare_length)
    head += "Content-Length: " + std::to_string(reply.body.size() + reply.filler_bytes) + "\r\n";
  for (std::size_t sent = 0; sent < reply.head_filler_bytes; sent += 1024)
    head += "X-Filler: " + std::string(1010, 'h') + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!SendAll(fd, head)) return;
  // The head has gone out in one piece; here the body trickles, one byte after each pause.
  if (reply.byte_interval_ms > 0) {
    for (char c : reply.body)
      if (!Pause(reply.byte_interval_ms) || !SendAll(fd, std::string_view(&c, 1))) return;
  } else if (!SendAll(fd, reply.body)) {
    return;
  }
  // Large fillers go out in blocks from this one buffer: 150000 bytes are sent as 65536, 65536 and
  // 18928.
  const std::string filler(64 * 1024, 'x');
  for (std::size_t left = reply.filler_bytes; left > 0;) {
    const std::size_t n = std::min(left, filler.size());
    if (!SendAll(fd, std::string_view(filler.data(), n))) return;
    left -= n;
  }
  ::shutdown(fd, SHUT_WR);
}

// Keeps the fields in order, with duplicates, so tests can check exactly what was sent.
std::vector<std::pair<std::string, std::string>> ParseFormBody(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> out;
  if (body.empty()) return out;
  std::size_t pos = 0;
  // Includes the end position, so a trailing "&" counts as one more, empty field: "a=1&" gives
  // {"a", "1"} and {"", ""}.
  while (pos <= body.size()) {
    std::size_t amp = body.find('&', pos);
    if (amp == std::string_view::npos) amp = body.size();
    std::string_view pair = body.substr(pos, amp - pos);
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(FormDecode(pair), std::string());
    } else {
      // Splits at the first "=" and decodes afterwards, so "a=b%3Dc" and "a=b=c" both give the
      // value "b=c".
      out.emplace_back(FormDecode(pair.substr(0, eq)), FormDecode(pair.substr(eq + 1)));
    }
    pos = amp + 1;
  }
  return out;
}

std::vector<std::string> FormFieldNames(std::string_view body) {
  std::vector<std::string> names;
  for (auto& [n, v] : ParseFormBody(body)) names.push_back(n);
  return names;
}

// Binds a socket to learn a free port, then closes it, so a connection there should be refused.
// Nothing reserves the port afterwards, so use it soon.
int UnusedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace tazo::testing
