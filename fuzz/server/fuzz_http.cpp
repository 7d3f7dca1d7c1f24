// The server's HTTP request reader (request line, headers, chunked bodies, trailers, several
// requests on one connection) on arbitrary bytes, fed as the network would: in pieces whose
// sizes the input picks, keeping what the reader leaves unparsed. Checked on every input:
// - the same bytes give the same requests and refusals in one piece as in pieces;
// - what is left unparsed never grows past the header limit;
// - a request that is read whole is a POST with a body within the body limit;
// - a refusal is one of the answers of the HTTP layer.
#include "server/http_request.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tazo::server::RequestLimits;
using tazo::server::RequestReader;

// Small limits, so that short inputs reach them.
constexpr RequestLimits kLimits{1024, 2048};

struct Outcome {
  RequestReader::State state;
  unsigned status;
  std::string body;
  bool keep_alive;
  bool expects_continue;
  bool operator==(const Outcome&) const = default;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

// Reads every request of `wire`; `piece(i)` is the size of the i-th piece (0: all the rest).
template <typename Piece>
std::vector<Outcome> ReadAll(std::string_view wire, Piece piece) {
  std::vector<Outcome> out;
  std::string kept;
  std::size_t at = 0, pieces = 0;
  auto reader = std::make_unique<RequestReader>(kLimits);
  while (true) {
    // Feed until the reader wants more input than it has.
    while (true) {
      auto before = reader->state();
      kept.erase(0, reader->feed(kept));
      auto state = reader->state();
      if (state == RequestReader::State::kHead || state == RequestReader::State::kBody) {
        if (before != state) continue;  // the head was just accepted: go on with the body
        Check(kept.size() <= kLimits.max_header_bytes);
        break;
      }
      Outcome o{state, 0, {}, reader->keep_alive(), reader->expects_continue()};
      if (state == RequestReader::State::kRefused) {
        unsigned s = reader->refusal().status;
        Check(s == 400 || s == 404 || s == 405 || s == 413 || s == 415 || s == 431);
        o.status = s;
        out.push_back(std::move(o));
        return out;
      }
      Check(std::strcmp(reader->method(), "POST") == 0);
      Check(reader->body().size() <= kLimits.max_body_bytes);
      o.body = reader->body();
      out.push_back(std::move(o));
      reader = std::make_unique<RequestReader>(kLimits);
    }
    if (at == wire.size()) break;
    std::size_t n = piece(pieces++);
    if (n == 0 || n > wire.size() - at) n = wire.size() - at;
    kept.append(wire.substr(at, n));
    at += n;
  }
  out.push_back(Outcome{reader->state(), 0, {}, false, false});  // where the input ran out
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes pick the cuts; the rest is what the client sends.
  std::uint32_t seed = (std::uint32_t{data[0]} << 8) | data[1];
  std::string_view wire(reinterpret_cast<const char*>(data) + 2, size - 2);
  auto whole = ReadAll(wire, [](std::size_t) { return std::size_t{0}; });
  auto cut = ReadAll(wire, [seed](std::size_t i) mutable {
    seed = seed * 1103515245u + 12345u + static_cast<std::uint32_t>(i);
    std::uint32_t r = seed >> 16;
    // Mostly small pieces, now and then a large one.
    return static_cast<std::size_t>((r & 7) == 0 ? 1 + (r >> 3) % 4096 : 1 + (r >> 3) % 17);
  });
  Check(whole == cut);
  return 0;
}
