#include "server/http_server.hpp"

#include "server/http_request.hpp"
#include "server/issuer.hpp"
#include "server/server.hpp"
#include "server/service.hpp"
#include "server/static_files.hpp"

// Boost 1.74's asio/awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <spdlog/spdlog.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/buffer_body.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tazo::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr std::size_t kDrainBytes = 256 * 1024;
constexpr std::size_t kReadBytes = 8 * 1024;
constexpr std::size_t kFileChunkBytes = 64 * 1024;
constexpr std::string_view kNotFound = "not found\n";

struct Shared {
  Shared(const Config& c, Service& s, Issuer* i, std::shared_ptr<spdlog::logger> l)
      : config(c), service(s), issuer(i), log(std::move(l)) {
    if (!c.web_root.empty()) files.emplace(c.web_root);
  }
  const Config& config;
  Service& service;
  Issuer* issuer;  // null when the server runs none
  std::shared_ptr<spdlog::logger> log;
  std::optional<StaticFiles> files;  // the web page beside the endpoint, when one is served
  std::atomic<std::size_t> connections{0};
  std::mutex per_client_mutex;
  std::unordered_map<std::string, std::size_t> per_client;  // open connections by ClientKey

  // Takes a connection slot for `client`; false when it has its share already.
  bool take_slot(const std::string& client) {
    std::lock_guard lock(per_client_mutex);
    auto& n = per_client[client];
    if (n >= config.max_connections_per_address) {
      if (n == 0) per_client.erase(client);
      return false;
    }
    ++n;
    return true;
  }
  void give_back_slot(const std::string& client) {
    std::lock_guard lock(per_client_mutex);
    auto it = per_client.find(client);
    if (it != per_client.end() && --it->second == 0) per_client.erase(it);
  }
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Shared& shared, std::string client)
      : stream_(std::move(socket)),
        shared_(shared),
        client_(std::move(client)),
        // The reader keeps at most a head's worth of bytes unparsed, so this never fills.
        buffer_(shared.config.max_header_bytes + kReadBytes) {
    ++shared_.connections;
  }
  ~Session() {
    --shared_.connections;
    shared_.give_back_slot(client_);
  }

  void run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->next_request(); });
  }

 private:
  using Clock = std::chrono::steady_clock;

  void next_request() {
    reader_.emplace(RequestLimits{shared_.config.max_header_bytes, shared_.config.max_body_bytes,
                                  shared_.files.has_value(), shared_.issuer != nullptr});
    arrived_ = Clock::now();
    started_ = arrived_;
    // One deadline for the whole head: a client that trickles bytes is cut off when it
    // passes, however steadily it keeps sending. Before it, a shorter one for the first
    // byte, so an idle connection gives its slot back soon.
    head_deadline_ = arrived_ + shared_.config.header_timeout;
    if (buffer_.size() > 0) {  // the next request came with the last one
      stream_.expires_at(head_deadline_);
      return process();
    }
    waiting_first_byte_ = true;
    stream_.expires_at(std::min(head_deadline_, arrived_ + shared_.config.first_byte_timeout));
    read_more();
  }

  void read_more() {
    std::size_t room = std::min(kReadBytes, buffer_.max_size() - buffer_.size());
    if (room == 0) return refuse(codes::kBodyTooLarge);
    stream_.async_read_some(
        buffer_.prepare(room),
        [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->on_read(ec, n); });
  }

  void on_read(beast::error_code ec, std::size_t n) {
    if (ec) return close();  // time-out, reset, or the client closed
    buffer_.commit(n);
    if (waiting_first_byte_) {
      waiting_first_byte_ = false;
      stream_.expires_at(head_deadline_);
    }
    process();
  }

  void process() {
    while (true) {
      auto before = reader_->state();
      auto data = buffer_.data();
      std::size_t used = reader_->feed(std::string_view(static_cast<const char*>(data.data()), data.size()));
      buffer_.consume(used);
      switch (reader_->state()) {
        case RequestReader::State::kRefused: return refuse(reader_->refusal());
        case RequestReader::State::kDone: return dispatch();
        case RequestReader::State::kBody:
          if (before == RequestReader::State::kHead) {
            started_ = Clock::now();
            if (reader_->expects_continue()) return send_continue();
            stream_.expires_after(shared_.config.body_timeout);
            continue;
          }
          return read_more();
        case RequestReader::State::kHead: return read_more();
      }
    }
  }

  void send_continue() {
    continue_.emplace(http::status::continue_, reader_->version());
    stream_.expires_after(shared_.config.write_timeout);
    http::async_write(stream_, *continue_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->stream_.expires_after(self->shared_.config.body_timeout);
      self->process();
    });
  }

  void dispatch() {
    keep_alive_ = reader_->keep_alive();
    if (reader_->file_request()) return serve_file();
    stream_.expires_never();  // the store may take a while under load; the client waits
    auto answer = [self = shared_from_this()](Reply reply) {
      auto executor = self->stream_.get_executor();
      net::post(executor, [self = std::move(self), reply = std::move(reply)]() mutable {
        self->write(std::move(reply));
      });
    };
    const std::string path = reader_->path();
    if (shared_.issuer != nullptr && IsIssuerPath(path))
      return shared_.issuer->handle(path, reader_->body(), client_, std::move(answer));
    shared_.service.handle(reader_->body(), client_, std::move(answer));
  }

  // A file of the web page. The page runs threads, which a browser allows only in a document
  // isolated from other origins: hence the opener and embedder policies on every file. The
  // file goes out from disk a chunk at a time, so a download holds one chunk in memory.
  void serve_file() {
    const bool gzip = AcceptsGzip(reader_->header_values("Accept-Encoding"));
    std::optional<StaticFile> file = shared_.files->find(reader_->path(), gzip);
    http::status status = http::status::not_found;
    if (file) {
      status = EtagMatches(reader_->header_values("If-None-Match"), file->etag) ? http::status::not_modified
                                                                                : http::status::ok;
    }
    file_serializer_.reset();
    file_response_.emplace(status, reader_->version());
    auto& r = *file_response_;
    r.set("Cross-Origin-Opener-Policy", "same-origin");
    r.set("Cross-Origin-Embedder-Policy", "require-corp");
    r.set("Cross-Origin-Resource-Policy", "same-origin");
    r.set("X-Content-Type-Options", "nosniff");
    // Asked again at each load, and answered "not modified" while the file stays as it is.
    r.set(http::field::cache_control, "no-cache");
    r.set(http::field::content_type, file ? file->content_type : std::string("text/plain; charset=utf-8"));
    r.keep_alive(keep_alive_);
    std::uint64_t length = 0;
    if (file) {
      r.set(http::field::etag, file->etag);
      if (file->has_gzip) r.set(http::field::vary, "Accept-Encoding");
      if (file->gzip) r.set(http::field::content_encoding, "gzip");
      if (status == http::status::ok) length = file->size;
    } else {
      length = kNotFound.size();
    }
    if (status != http::status::not_modified) r.content_length(length);
    const bool sends_file = status == http::status::ok && !reader_->head_only();
    file_left_ = sends_file ? length : 0;
    file_ = sends_file ? std::move(file->file) : OpenFile();
    r.body().data = nullptr;
    r.body().size = 0;
    r.body().more = file_left_ > 0;
    file_serializer_.emplace(r);
    shared_.log->info("{} file status={} {} bytes{}", reader_->method(), static_cast<int>(status), length,
                      file && file->gzip ? " gzip" : "");
    file_deadline_ = Clock::now() + shared_.config.file_send_timeout;
    stream_.expires_at(std::min(Clock::now() + shared_.config.write_timeout, file_deadline_));
    if (reader_->head_only()) {
      // The length of what a GET would bring, and no body.
      http::async_write_header(
          stream_, *file_serializer_,
          [self = shared_from_this()](beast::error_code ec, std::size_t) { self->file_sent(ec); });
      return;
    }
    if (!file) {
      r.body().data = const_cast<char*>(kNotFound.data());
      r.body().size = kNotFound.size();
      r.body().more = false;
    }
    send_file_chunk();
  }

  // The head goes with the first chunk. Each chunk has write_timeout to leave, and the file
  // file_send_timeout in all.
  void send_file_chunk() {
    auto& body = file_response_->body();
    if (file_left_ > 0) {
      if (chunk_.empty()) chunk_.resize(kFileChunkBytes);
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(file_left_, chunk_.size()));
      const long got = file_.read(chunk_.data(), want);
      if (got != static_cast<long>(want)) {
        // Shorter than its length said (rewritten while it was sent): the answer cannot be
        // finished, so the connection ends here.
        shared_.log->warn("file shorter than announced; connection closed");
        return close();
      }
      file_left_ -= want;
      body.data = chunk_.data();
      body.size = want;
      body.more = file_left_ > 0;
      stream_.expires_at(std::min(Clock::now() + shared_.config.write_timeout, file_deadline_));
    }
    http::async_write(stream_, *file_serializer_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec == http::error::need_buffer) return self->send_file_chunk();
                        self->file_sent(ec);
                      });
  }

  void file_sent(beast::error_code ec) {
    file_ = OpenFile();
    if (ec) return close();
    if (keep_alive_) return next_request();
    linger();
  }

  // Refuses a request without reading the rest of it, then closes.
  void refuse(codes::Code code) {
    keep_alive_ = false;
    write(Refusal(code));
  }

  void write(Reply reply) {
    response_.emplace(static_cast<http::status>(reply.status), reader_ ? reader_->version() : 11);
    response_->set(http::field::content_type, "application/json");
    response_->set(http::field::cache_control, "no-store");
    if (reply.status == codes::kMethod.status) {
      response_->set(http::field::allow, shared_.files ? "POST, GET, HEAD" : "POST");
    }
    if (reply.retry_after_seconds > 0) {
      response_->set(http::field::retry_after, std::to_string(reply.retry_after_seconds));
    }
    response_->keep_alive(keep_alive_);
    response_->body() = std::move(reply.body);
    response_->prepare_payload();
    log_request(reply);
    stream_.expires_after(shared_.config.write_timeout);
    http::async_write(stream_, *response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      if (self->keep_alive_) return self->next_request();
      self->linger();
    });
  }

  void log_request(const Reply& reply) {
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
    shared_.log->info("{} cid={} status={} {:.2f} ms", reader_ ? reader_->method() : "-", reply.cid,
                      reply.status, ms);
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
  std::string client_;
  beast::flat_buffer buffer_;
  std::optional<RequestReader> reader_;
  std::optional<http::response<http::empty_body>> continue_;
  std::optional<http::response<http::string_body>> response_;
  std::optional<http::response<http::buffer_body>> file_response_;
  std::optional<http::response_serializer<http::buffer_body>> file_serializer_;
  OpenFile file_;
  std::uint64_t file_left_ = 0;  // bytes of the file still to read and send
  Clock::time_point file_deadline_ = Clock::now();
  std::vector<char> chunk_;  // made at the first file this connection sends
  bool keep_alive_ = false;
  bool waiting_first_byte_ = false;
  Clock::time_point arrived_ = Clock::now();
  Clock::time_point head_deadline_ = Clock::now();
  Clock::time_point started_ = Clock::now();
  std::size_t drained_ = 0;
  std::array<char, 4096> drain_buffer_{};
};

}  // namespace

struct HttpServer::Impl {
  Impl(const Config& config, Service& service, Issuer* issuer, std::shared_ptr<spdlog::logger> log)
      : shared{config, service, issuer, std::move(log)}, acceptor(io) {}

  void accept() {
    acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted) return;
      if (!ec) {
        beast::error_code peer_ec;
        auto peer = socket.remote_endpoint(peer_ec);
        std::string client = peer_ec ? std::string("?") : ClientKey(peer.address().to_string());
        if (shared.connections.load() >= shared.config.max_connections || !shared.take_slot(client)) {
          beast::error_code ignored;
          socket.close(ignored);
        } else {
          std::make_shared<Session>(std::move(socket), shared, std::move(client))->run();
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

HttpServer::HttpServer(const Config& config, Service& service, Issuer* issuer,
                       std::shared_ptr<spdlog::logger> log)
    : impl_(std::make_unique<Impl>(config, service, issuer, std::move(log))) {}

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
