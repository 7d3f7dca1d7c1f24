#include "server/http_server.hpp"

#include "server/server.hpp"
#include "server/service.hpp"

// Boost 1.74's asio/awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <spdlog/spdlog.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace tazo::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr std::size_t kDrainBytes = 256 * 1024;

struct Shared {
  const Config& config;
  Service& service;
  std::shared_ptr<spdlog::logger> log;
  std::atomic<std::size_t> connections{0};
  std::string target = "/";
};

bool IsFormType(beast::string_view type) {
  // "application/x-www-form-urlencoded", optionally followed by parameters.
  constexpr beast::string_view kForm = "application/x-www-form-urlencoded";
  if (type.size() < kForm.size() || !beast::iequals(type.substr(0, kForm.size()), kForm)) return false;
  if (type.size() == kForm.size()) return true;
  char next = type[kForm.size()];
  return next == ';' || next == ' ' || next == '\t';
}

const char* MethodName(http::verb v) {
  switch (v) {
    case http::verb::post: return "POST";
    case http::verb::get: return "GET";
    case http::verb::head: return "HEAD";
    case http::verb::put: return "PUT";
    case http::verb::delete_: return "DELETE";
    case http::verb::options: return "OPTIONS";
    default: return "OTHER";
  }
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Shared& shared) : stream_(std::move(socket)), shared_(shared) {
    ++shared_.connections;
  }
  ~Session() { --shared_.connections; }

  void run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_header(); });
  }

 private:
  using Clock = std::chrono::steady_clock;

  void read_header() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(shared_.config.max_header_bytes));
    parser_->body_limit(shared_.config.max_body_bytes);
    // One deadline for the whole header: a client that trickles bytes is cut off when it
    // passes, however steadily it keeps sending.
    stream_.expires_after(shared_.config.header_timeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    started_ = Clock::now();
    if (ec) {
      if (ec == http::error::header_limit) return refuse(codes::kHeadersTooLarge, "-");
      // The parser already compares a declared Content-Length with the body limit.
      if (ec == http::error::body_limit) return refuse(codes::kBodyTooLarge, "-");
      if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message) {
        return refuse(codes::kMalformed, "-");
      }
      return close();  // time-out, reset, or the client closed between requests
    }
    auto& req = parser_->get();
    method_ = MethodName(req.method());
    if (req.method() != http::verb::post) return refuse(codes::kMethod, "-");
    if (req.target() != shared_.target) return refuse(codes::kNotFound, "-");
    if (auto length = parser_->content_length(); length && *length > shared_.config.max_body_bytes) {
      return refuse(codes::kBodyTooLarge, "-");
    }
    auto encoding = req[http::field::content_encoding];
    if (!encoding.empty() && !beast::iequals(encoding, "identity")) return refuse(codes::kMediaType, "-");
    if (!IsFormType(req[http::field::content_type])) return refuse(codes::kMediaType, "-");
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      continue_.emplace(http::status::continue_, req.version());
      stream_.expires_after(shared_.config.write_timeout);
      http::async_write(stream_, *continue_, [self = shared_from_this()](beast::error_code wec, std::size_t) {
        if (wec) return self->close();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  void read_body() {
    stream_.expires_after(shared_.config.body_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
  }

  void on_body(beast::error_code ec) {
    if (ec == http::error::body_limit) return refuse(codes::kBodyTooLarge, "-");
    if (ec) return close();
    stream_.expires_never();  // the store may take a while under load; the client waits
    keep_alive_ = parser_->get().keep_alive();
    shared_.service.handle(parser_->get().body(), [self = shared_from_this()](Reply reply) {
      auto executor = self->stream_.get_executor();
      net::post(executor, [self = std::move(self), reply = std::move(reply)]() mutable {
        self->write(std::move(reply));
      });
    });
  }

  // Refuses a request without reading the rest of it, then closes.
  void refuse(codes::Code code, const char* cid) {
    keep_alive_ = false;
    Reply reply = Refusal(code, cid);
    write(std::move(reply));
  }

  void write(Reply reply) {
    unsigned version = parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
    response_.emplace(static_cast<http::status>(reply.status), version);
    response_->set(http::field::content_type, "application/json");
    response_->set(http::field::cache_control, "no-store");
    if (reply.status == codes::kMethod.status) response_->set(http::field::allow, "POST");
    response_->keep_alive(keep_alive_);
    response_->body() = std::move(reply.body);
    response_->prepare_payload();
    log_request(reply);
    stream_.expires_after(shared_.config.write_timeout);
    http::async_write(stream_, *response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      if (self->keep_alive_) return self->read_header();
      self->linger();
    });
  }

  void log_request(const Reply& reply) {
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
    shared_.log->info("{} cid={} status={} {:.2f} ms", method_, reply.cid, reply.status, ms);
  }

  // Closing a socket with unread input makes the kernel send a reset, which can destroy
  // the refusal we just wrote before the client reads it. So stop sending, then read and
  // drop a bounded amount for a short time before closing.
  void linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    drained_ = 0;
    stream_.expires_after(kDrainTime);
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(drain_buffer_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ >= kDrainBytes) return self->close();
                              self->drain();
                            });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  Shared& shared_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::empty_body>> continue_;
  std::optional<http::response<http::string_body>> response_;
  bool keep_alive_ = false;
  const char* method_ = "-";
  Clock::time_point started_ = Clock::now();
  std::size_t drained_ = 0;
  std::array<char, 4096> drain_buffer_{};
};

}  // namespace

struct HttpServer::Impl {
  Impl(const Config& config, Service& service, std::shared_ptr<spdlog::logger> log)
      : shared{config, service, std::move(log)}, acceptor(io) {}

  void accept() {
    acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted) return;
      if (!ec) {
        if (shared.connections.load() >= shared.config.max_connections) {
          beast::error_code ignored;
          socket.close(ignored);
        } else {
          std::make_shared<Session>(std::move(socket), shared)->run();
        }
      }
      if (acceptor.is_open()) accept();
    });
  }

  Shared shared;
  net::io_context io;
  tcp::acceptor acceptor;
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
  bool stopped = false;
};

HttpServer::HttpServer(const Config& config, Service& service, std::shared_ptr<spdlog::logger> log)
    : impl_(std::make_unique<Impl>(config, service, std::move(log))) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start() {
  const Config& cfg = impl_->shared.config;
  beast::error_code ec;
  auto address = net::ip::make_address(cfg.address, ec);
  if (ec) throw StartError("not an IP address: " + cfg.address);
  tcp::endpoint endpoint(address, cfg.port);
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec)
    throw StartError("cannot listen on " + cfg.address + ":" + std::to_string(cfg.port) + ": " +
                     ec.message());
  impl_->port = acceptor.local_endpoint().port();
  impl_->accept();
  int n = std::max(1, cfg.threads);
  for (int i = 0; i < n; ++i) impl_->threads.emplace_back([this] { impl_->io.run(); });
}

void HttpServer::stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->io.stop();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  impl_->threads.clear();
  // No thread runs the context any more, so the acceptor can be closed from here.
  beast::error_code ec;
  impl_->acceptor.close(ec);
}

std::uint16_t HttpServer::port() const { return impl_->port; }

}  // namespace tazo::server
