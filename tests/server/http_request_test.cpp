// The request reader on its own: the same bytes give the same request or refusal however the
// network cuts them, and what it keeps unparsed stays within the header limit.
#include "server/http_request.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tazo::server {
namespace {

constexpr RequestLimits kLimits{8 * 1024, 16 * 1024};

}  // namespace

void PrintTo(RequestReader::State s, std::ostream* os) {
  const char* names[] = {"head", "body", "done", "refused"};
  *os << names[static_cast<int>(s)];
}

namespace {

struct Outcome {
  RequestReader::State state = RequestReader::State::kHead;
  unsigned status = 0;
  std::string body;
  std::size_t most_kept = 0;  // the most bytes left unparsed after a feed
};

// Feeds `wire` in pieces of `piece` bytes (0: all at once), keeping what the reader leaves.
Outcome Read(const std::string& wire, std::size_t piece) {
  RequestReader reader(kLimits);
  std::string kept;
  std::size_t at = 0;
  Outcome out;
  while (true) {
    std::size_t n = piece == 0 ? wire.size() - at : std::min(piece, wire.size() - at);
    kept.append(wire, at, n);
    at += n;
    kept.erase(0, reader.feed(kept));
    // The head just accepted: the rest may already be here.
    if (reader.state() == RequestReader::State::kBody) kept.erase(0, reader.feed(kept));
    if (reader.state() == RequestReader::State::kHead || reader.state() == RequestReader::State::kBody) {
      out.most_kept = std::max(out.most_kept, kept.size());
    }
    if (reader.state() == RequestReader::State::kDone || reader.state() == RequestReader::State::kRefused ||
        at == wire.size()) {
      break;
    }
  }
  out.state = reader.state();
  if (out.state == RequestReader::State::kRefused) out.status = reader.refusal().status;
  if (out.state == RequestReader::State::kDone) out.body = reader.body();
  return out;
}

std::string Hex(std::size_t n) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

const std::string kHead = "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n";

struct ReadCase {
  const char* name;
  std::string wire;
  RequestReader::State state;
  unsigned status;        // when refused
  std::size_t body_size;  // when done
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

std::vector<ReadCase> ReadCases() {
  using S = RequestReader::State;
  const std::string full(kLimits.max_body_bytes, 'a');
  return {
      {"ContentLength", kHead + "Content-Length: 5\r\n\r\nabcde", S::kDone, 0, 5},
      {"NoBody", kHead + "Content-Length: 0\r\n\r\n", S::kDone, 0, 0},
      {"OneChunkAtTheBodyLimit",
       kHead + "Transfer-Encoding: chunked\r\n\r\n" + Hex(full.size()) + "\r\n" + full + "\r\n0\r\n\r\n",
       S::kDone, 0, full.size()},
      {"TwoChunksAtTheBodyLimit",
       kHead + "Transfer-Encoding: chunked\r\n\r\n" + Hex(full.size() / 2) + "\r\n" +
           full.substr(0, full.size() / 2) + "\r\n" + Hex(full.size() / 2) + ";x=y\r\n" +
           full.substr(0, full.size() / 2) + "\r\n0\r\nT: v\r\n\r\n",
       S::kDone, 0, full.size()},
      // The last chunk first, then a trailer: the parser must never see fewer bytes of it
      // than it insists on, however they trickle in.
      {"EmptyChunkedBodyWithTrailer", kHead + "Transfer-Encoding: chunked\r\n\r\n0\r\nT: v\r\n\r\n", S::kDone,
       0, 0},
      {"EmptyChunkedBodyWithExtension", kHead + "Transfer-Encoding: chunked\r\n\r\n0;e=1\r\n\r\n", S::kDone,
       0, 0},
      {"ChunksPastTheBodyLimit",
       kHead + "Transfer-Encoding: chunked\r\n\r\n" + Hex(full.size()) + "\r\n" + full +
           "\r\n1\r\na\r\n0\r\n\r\n",
       S::kRefused, 413, 0},
      {"LongChunkExtension",
       kHead + "Transfer-Encoding: chunked\r\n\r\n1;" + std::string(kLimits.max_header_bytes, 'e') +
           "\r\na\r\n0\r\n\r\n",
       S::kRefused, 413, 0},
      {"LongTrailers",
       kHead + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nT: " +
           std::string(kLimits.max_header_bytes, 't') + "\r\n\r\n",
       S::kRefused, 413, 0},
      {"HeadAtItsLimit", "POST / HTTP/1.1\r\nX: " + std::string(kLimits.max_header_bytes, 'h') + "\r\n\r\n",
       S::kRefused, 431, 0},
      {"BadChunkSize", kHead + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", S::kRefused, 400,
       0},
      {"HttpTwo", "POST / HTTP/2.0\r\nHost: x\r\nContent-Length: 0\r\n\r\n", S::kRefused, 400, 0},
  };
}

class ReadInPieces : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadInPieces, GivesOneOutcomeWhateverTheCuts) {
  const ReadCase& c = GetParam();
  for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    Outcome out = Read(c.wire, piece);
    EXPECT_EQ(out.state, c.state) << "pieces of " << piece;
    EXPECT_EQ(out.status, c.status) << "pieces of " << piece;
    EXPECT_EQ(out.body.size(), c.body_size) << "pieces of " << piece;
    if (piece != 0) {
      EXPECT_LE(out.most_kept, kLimits.max_header_bytes) << "pieces of " << piece;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, ReadInPieces, ::testing::ValuesIn(ReadCases()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tazo::server
