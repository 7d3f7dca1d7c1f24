#include "server/http_request.hpp"

// Boost 1.74's asio/awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <limits>

namespace tazo::server {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && beast::iequals(s.substr(0, prefix.size()), prefix);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Calls `each` with every element of a comma-separated list, trimmed; empty ones are skipped
// as the list syntax allows.
template <typename Each>
void ForEachElement(std::string_view list, Each each) {
  while (true) {
    std::size_t comma = list.find(',');
    std::string_view element = Trim(list.substr(0, comma));
    if (!element.empty()) each(element);
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

bool IsFormType(std::string_view type) {
  // "application/x-www-form-urlencoded", optionally followed by parameters.
  constexpr std::string_view kForm = "application/x-www-form-urlencoded";
  if (!StartsWithNoCase(type, kForm)) return false;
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

}  // namespace

std::string_view TargetPath(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!StartsWithNoCase(target, scheme)) continue;
    target.remove_prefix(scheme.size());
    std::size_t end = target.find_first_of("/?");
    if (end == std::string_view::npos || target[end] == '?') return "/";
    target.remove_prefix(end);
    break;
  }
  return target.substr(0, target.find('?'));
}

std::string ClientKey(std::string_view text) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::string(text);
  if (address.is_v4()) return address.to_string();
  auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

struct RequestReader::Impl {
  http::request_parser<http::string_body> parser;
  bool head_done = false;
};

RequestReader::RequestReader(const RequestLimits& limits) : impl_(std::make_unique<Impl>()), limits_(limits) {
  auto& p = impl_->parser;
  p.eager(false);
  p.header_limit(static_cast<std::uint32_t>(
      std::min<std::size_t>(limits.max_header_bytes, std::numeric_limits<std::uint32_t>::max())));
  // The declared length is compared in check_head, after the method and the path, so that
  // those are answered first; the real limit is set there before any body byte is read.
  p.body_limit(std::numeric_limits<std::uint64_t>::max());
}

RequestReader::~RequestReader() = default;

void RequestReader::refuse(codes::Code code) {
  state_ = State::kRefused;
  refusal_ = code;
}

std::size_t RequestReader::feed(std::string_view bytes) {
  auto& p = impl_->parser;
  std::size_t used = 0;
  while ((state_ == State::kHead || state_ == State::kBody) && used < bytes.size()) {
    beast::error_code ec;
    std::size_t n = p.put(boost::asio::const_buffer(bytes.data() + used, bytes.size() - used), ec);
    used += n;
    if (state_ == State::kBody) body_wire_bytes_ += n;
    if (ec && ec != http::error::need_more) {
      if (ec == http::error::header_limit) {
        refuse(codes::kHeadersTooLarge);
      } else if (ec == http::error::body_limit) {
        refuse(codes::kBodyTooLarge);
      } else {
        refuse(codes::kMalformed);
      }
      break;
    }
    if (state_ == State::kHead) {
      if (!p.is_header_done()) break;  // it needs more
      impl_->head_done = true;
      check_head();
      if (state_ == State::kBody && p.is_done()) state_ = State::kDone;
      return used;
    }
    if (p.is_done()) {
      state_ = State::kDone;
      break;
    }
    // What the chunked coding adds around the content, with what is still waiting for the
    // end of its line, is counted against the header limit.
    std::size_t framing = body_wire_bytes_ - p.get().body().size();
    if (framing + (bytes.size() - used) > limits_.max_header_bytes) {
      refuse(codes::kBodyTooLarge);
      break;
    }
    if (ec == http::error::need_more || n == 0) break;
  }
  return used;
}

void RequestReader::check_head() {
  auto& p = impl_->parser;
  const auto& req = p.get();
  if (req.version() != 10 && req.version() != 11) return refuse(codes::kMalformed);
  if (req.method() != http::verb::post) return refuse(codes::kMethod);
  if (TargetPath(req.target()) != "/") return refuse(codes::kNotFound);

  // Only "chunked" alone is understood. Without it last the length of the body is unknown;
  // with another coding before it the content is not a form.
  bool coded = false, other = false, chunked_last = false;
  int chunked = 0;
  for (auto it = req.find(http::field::transfer_encoding);
       it != req.end() && it->name() == http::field::transfer_encoding; ++it) {
    ForEachElement(it->value(), [&](std::string_view coding) {
      coded = true;
      chunked_last = beast::iequals(coding, "chunked");
      if (chunked_last) {
        ++chunked;
      } else {
        other = true;
      }
    });
  }
  if (coded && (chunked != 1 || !chunked_last)) return refuse(codes::kMalformed);
  if (other) return refuse(codes::kMediaType);

  if (auto length = p.content_length(); length && *length > limits_.max_body_bytes) {
    return refuse(codes::kBodyTooLarge);
  }
  bool compressed = false;
  for (auto it = req.find(http::field::content_encoding);
       it != req.end() && it->name() == http::field::content_encoding; ++it) {
    ForEachElement(it->value(), [&](std::string_view coding) {
      if (!beast::iequals(coding, "identity")) compressed = true;
    });
  }
  if (compressed) return refuse(codes::kMediaType);
  auto types = req.equal_range(http::field::content_type);
  if (types.first == types.second) return refuse(codes::kMediaType);
  // Two types would let two readers disagree on what the body is.
  if (std::next(types.first) != types.second) return refuse(codes::kMalformed);
  if (!IsFormType(types.first->value())) return refuse(codes::kMediaType);

  p.body_limit(limits_.max_body_bytes);
  state_ = State::kBody;
}

const char* RequestReader::method() const {
  return impl_->head_done ? MethodName(impl_->parser.get().method()) : "-";
}

unsigned RequestReader::version() const {
  if (!impl_->head_done) return 11;
  unsigned v = impl_->parser.get().version();
  return v == 10 ? 10 : 11;
}

bool RequestReader::keep_alive() const { return impl_->head_done && impl_->parser.keep_alive(); }

bool RequestReader::expects_continue() const {
  return impl_->head_done && beast::iequals(impl_->parser.get()[http::field::expect], "100-continue");
}

const std::string& RequestReader::body() const { return impl_->parser.get().body(); }

}  // namespace tazo::server
