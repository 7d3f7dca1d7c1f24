#pragma once
// One HTTP/1.1 request read from the wire under the server's limits: the head, then the
// body, fed in whatever pieces the network delivers. Every byte the client sends is counted
// against a limit: the head against the header limit, the body's content against the body
// limit, and the chunked coding's own bytes (size lines, extensions, trailers) against the
// header limit again. The head's checks (method, path, media type, codings) are made as soon
// as it is complete, so a refused request is answered before its body is read.
#include "server/codes.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tazo::server {

struct RequestLimits {
  std::size_t max_header_bytes = 8 * 1024;
  std::size_t max_body_bytes = 16 * 1024;
  // GET and HEAD of any path are taken too, without a body, for the files of a web page.
  bool allow_files = false;
  // POST to the sign-in issuer's paths is taken too.
  bool allow_sign_in = false;
};

// The endpoint's path from a request target: origin form ("/?x=1") or absolute form
// ("http://host:port/?x=1", an empty path being "/"), without its query.
std::string_view TargetPath(std::string_view target);

// The key under which a client's connections and log-in attempts are counted: an IPv4
// address as it is (IPv4-mapped IPv6 ones too), an IPv6 address by its /64, since one host
// commonly holds a whole /64. Text that is no address is its own key.
std::string ClientKey(std::string_view address);

class RequestReader {
 public:
  enum class State {
    kHead,     // reading the head
    kBody,     // the head was accepted; reading the body
    kDone,     // a whole request: body() holds its content
    kRefused,  // refusal() says why; the connection is to be answered and closed
  };

  explicit RequestReader(const RequestLimits& limits);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Parses what it can of `bytes` and returns how many it used. The caller keeps the rest
  // and passes it again, followed by new input. Returns early when the head has just been
  // accepted, so the caller can answer "Expect: 100-continue" before the body. Once the
  // request is done, what is left belongs to the next request.
  std::size_t feed(std::string_view bytes);

  State state() const { return state_; }
  codes::Code refusal() const { return refusal_; }

  // Known once the head was parsed (state kBody or later); defaults before.
  const char* method() const;  // "POST", "GET", ... or "OTHER"; "-" before the head
  unsigned version() const;    // 10 or 11
  bool keep_alive() const;
  bool expects_continue() const;

  // The request's content (state kDone).
  const std::string& body() const;
  // A GET or HEAD taken for a file (allow_files), and its path without the query.
  bool file_request() const { return file_request_; }
  bool head_only() const;
  std::string path() const;
  // Every value of a header field, in the order sent, joined by ", " (as a list field may be
  // split over lines); empty when the field is absent or the head is not parsed.
  std::string header_values(std::string_view name) const;

 private:
  struct Impl;
  void refuse(codes::Code code);
  void check_head();
  std::size_t framing() const;  // body bytes used that are not content

  std::unique_ptr<Impl> impl_;
  RequestLimits limits_;
  State state_ = State::kHead;
  codes::Code refusal_ = codes::kMalformed;
  std::size_t head_scanned_ = 0;     // where to go on looking for the end of the head
  std::size_t body_wire_bytes_ = 0;  // bytes used since the head
  bool file_request_ = false;
};

}  // namespace tazo::server
