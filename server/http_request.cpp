#include "server/http_request.hpp"
#include "server/issuer.hpp"

// Boost 1.74's asio/awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cctype>
#include <limits>

namespace tazo::server {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// ASCII, case-insensitive. Not beast::iequals: Boost 1.74's reads a byte past both ends when
// the texts differ in case only.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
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

constexpr std::size_t kShortestChunkedEnd = 5;

// How much of a chunked body, from where the parser stands, it is shown at once: up to the
// end of the next size line, or of the trailers when that line is the last chunk's (its size
// all zeros); everything when that end has not arrived. Beast parses a line again on each
// call until it has it whole, and takes the chunk's size off the body limit each time
// (before it reads the extensions), so it must never get a complete line that it cannot
// finish with. Inside a chunk's data any window does: the data is taken as it comes.
struct Window {
  std::size_t size;
  bool whole;  // it ends where the line or the trailers end
};
Window ChunkWindow(std::string_view s) {
  std::size_t start = s.substr(0, 2) == "\r\n" ? 2 : 0;  // the end of the chunk before
  std::size_t digits = start;
  while (digits < s.size() && s[digits] == '0') ++digits;
  bool last = digits > start && (digits == s.size() || !std::isxdigit(static_cast<unsigned char>(s[digits])));
  std::size_t end = s.find(last ? "\r\n\r\n" : "\r\n", start);
  if (end == std::string_view::npos) return {s.size(), false};
  return {end + (last ? 4 : 2), true};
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
    std::size_t give = bytes.size() - used;
    bool chunked = false, whole_line = false;
    if (state_ == State::kHead) {
      // The head is parsed only once it is all here, so that what is refused, and why, does
      // not depend on how the network cut it.
      std::string_view head = bytes.substr(used, std::min(give, limits_.max_header_bytes));
      std::size_t end = head.find("\r\n\r\n", head_scanned_);
      if (end == std::string_view::npos) {
        if (head.size() >= limits_.max_header_bytes) refuse(codes::kHeadersTooLarge);
        head_scanned_ = head.size() < 3 ? 0 : head.size() - 3;
        break;
      }
      give = end + 4;
    } else {
      // What the chunked coding adds around the content (size lines, extensions, trailers)
      // is counted against the header limit. The parser is shown no more than what is left
      // of it, so a line or a trailer block that would pass it is refused for its size,
      // whether it arrives whole or in pieces.
      chunked = p.chunked();
      if (chunked) {
        // Beast asserts that it gets at least five bytes once it has seen the last chunk's
        // size line; the rest of a chunked body is never shorter ("0\r\n\r\n").
        if (give < kShortestChunkedEnd) break;
        Window w = ChunkWindow(bytes.substr(used));
        give = w.size;
        whole_line = w.whole;
      }
      std::size_t budget = limits_.max_header_bytes - framing();
      if (give > budget) {
        give = budget;
        whole_line = false;
        if (give == 0 || (chunked && give < kShortestChunkedEnd)) {
          refuse(codes::kBodyTooLarge);
          break;
        }
      }
    }
    beast::error_code ec;
    std::size_t n = p.put(boost::asio::const_buffer(bytes.data() + used, give), ec);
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
      if (!p.is_header_done()) {  // it had the whole head
        refuse(codes::kMalformed);
        break;
      }
      impl_->head_done = true;
      check_head();
      if (state_ == State::kBody && p.is_done()) state_ = State::kDone;
      return used;
    }
    if (framing() > limits_.max_header_bytes) {
      refuse(codes::kBodyTooLarge);
      break;
    }
    if (p.is_done()) {
      state_ = State::kDone;
      break;
    }
    if (ec == http::error::need_more || n == 0) {
      // The parser wants more: a line that it had whole and could not read is malformed; one
      // cut short by the limit while more is here is too long; otherwise more input.
      if (whole_line) {
        refuse(codes::kMalformed);
      } else if (bytes.size() - (used - n) > give) {
        refuse(codes::kBodyTooLarge);
      }
      break;
    }
  }
  return used;
}

std::size_t RequestReader::framing() const { return body_wire_bytes_ - impl_->parser.get().body().size(); }

void RequestReader::check_head() {
  auto& p = impl_->parser;
  const auto& req = p.get();
  if (req.version() != 10 && req.version() != 11) return refuse(codes::kMalformed);
  if (limits_.allow_files && (req.method() == http::verb::get || req.method() == http::verb::head)) {
    // A file of the page: a request without a body.
    if (req.find(http::field::transfer_encoding) != req.end()) return refuse(codes::kMalformed);
    if (auto length = p.content_length(); length && *length > 0) return refuse(codes::kMalformed);
    file_request_ = true;
    state_ = State::kBody;
    return;
  }
  if (req.method() != http::verb::post) return refuse(codes::kMethod);
  if (const auto path = TargetPath(req.target());
      path != "/" && !(limits_.allow_sign_in && IsIssuerPath(path)))
    return refuse(codes::kNotFound);

  // Only "chunked" alone is understood. Without it last the length of the body is unknown;
  // with another coding before it the content is not a form.
  bool coded = false, other = false, chunked_last = false;
  int chunked = 0;
  for (auto it = req.find(http::field::transfer_encoding);
       it != req.end() && it->name() == http::field::transfer_encoding; ++it) {
    ForEachElement(it->value(), [&](std::string_view coding) {
      coded = true;
      chunked_last = EqualNoCase(coding, "chunked");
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
      if (!EqualNoCase(coding, "identity")) compressed = true;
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
  return impl_->head_done && EqualNoCase(impl_->parser.get()[http::field::expect], "100-continue");
}

const std::string& RequestReader::body() const { return impl_->parser.get().body(); }

bool RequestReader::head_only() const {
  return impl_->head_done && impl_->parser.get().method() == http::verb::head;
}

std::string RequestReader::path() const {
  return impl_->head_done ? std::string(TargetPath(impl_->parser.get().target())) : std::string("/");
}

std::string RequestReader::header_values(std::string_view name) const {
  std::string out;
  if (!impl_->head_done) return out;
  const auto& req = impl_->parser.get();
  for (auto [it, end] = req.equal_range(boost::beast::string_view(name.data(), name.size())); it != end;
       ++it) {
    if (!out.empty()) out += ", ";
    out.append(it->value().data(), it->value().size());
  }
  return out;
}

}  // namespace tazo::server
