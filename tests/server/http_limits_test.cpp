// The HTTP side's limits: sizes, methods, media types, and the header time-out.
#include "tests/server/server_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace tazo::server {
namespace {

using namespace std::chrono_literals;

struct RawCase {
  const char* name;
  std::string request;
  int status;
  std::string code;
};
void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

std::string Post(const std::string& headers, const std::string& body = "cid=10003&token=x&version=1.0.0",
                 const std::string& target = "/") {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

constexpr const char* kForm = "Content-Type: application/x-www-form-urlencoded\r\n";
constexpr const char* kChunked = "Transfer-Encoding: chunked\r\n";

// A form post whose body goes on the wire exactly as `wire` (chunked when the headers say so).
std::string Raw(const std::string& headers, const std::string& wire, const std::string& target = "/") {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kForm + headers + "\r\n" + wire;
}

std::vector<RawCase> RawCases() {
  const std::string body = "cid=10003&token=x&version=1.0.0";
  return {
      {"Baseline", Post(kForm), 401, "30003"},
      {"FormTypeWithCharset", Post("Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"), 401,
       "30003"},
      // Only the head is sent: the refusal must come without waiting for the body.
      {"BodyTooLargeRefusedFromTheHeader",
       "POST / HTTP/1.1\r\nHost: x\r\n" + std::string(kForm) + "Content-Length: 100000000\r\n\r\n", 413,
       "40013"},
      {"ChunkedBodyTooLarge",
       "POST / HTTP/1.1\r\nHost: x\r\n" + std::string(kForm) + "Transfer-Encoding: chunked\r\n\r\n5000\r\n" +
           std::string(0x5000, 'a') + "\r\n0\r\n\r\n",
       413, "40013"},
      {"HeadersTooLarge", "POST / HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(20000, 'p') + "\r\n\r\n", 431,
       "40031"},
      {"ManyHeaderLines",
       [] {
         std::string r = "POST / HTTP/1.1\r\nHost: x\r\n";
         for (int i = 0; i < 2000; ++i) r += "X-" + std::to_string(i) + ": v\r\n";
         return r + "\r\n";
       }(),
       431, "40031"},
      {"Get", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 405, "40005"},
      {"OtherPath", "POST /admin HTTP/1.1\r\nHost: x\r\n" + std::string(kForm) + "Content-Length: 0\r\n\r\n",
       404, "40004"},
      {"JsonContentType", Post("Content-Type: application/json\r\n"), 415, "40015"},
      {"NoContentType", Post(""), 415, "40015"},
      {"CompressedBody", Post(std::string(kForm) + "Content-Encoding: gzip\r\n"), 415, "40015"},
      {"GarbageRequestLine", "HELLO\r\n\r\n", 400, "40000"},
      {"BadContentLength", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 12abc\r\n\r\n", 400, "40000"},

      // Chunked bodies: a well-formed one is served, extensions and trailers included.
      {"ChunkedBodyWithExtensionAndTrailer",
       Raw(
           kChunked, "9;part=1\r\n" + body.substr(0, 9) + "\r\n" +
                         [&] {
                           std::string rest = body.substr(9);
                           char size[8];
                           std::snprintf(size, sizeof size, "%zx", rest.size());
                           return std::string(size) + "\r\n" + rest + "\r\n0\r\nX-Checksum: none\r\n\r\n";
                         }()),
       401, "30003"},
      // Bad chunk framing is answered, not just dropped.
      {"ChunkSizeNotHex", Raw(kChunked, "zz\r\nabc\r\n0\r\n\r\n"), 400, "40000"},
      {"ChunkSizeOverflows", Raw(kChunked, "fffffffffffffffff1\r\nabc\r\n0\r\n\r\n"), 400, "40000"},
      {"ChunkSizeEmpty", Raw(kChunked, "\r\nabc\r\n0\r\n\r\n"), 400, "40000"},
      {"ChunkDataLongerThanItsSize", Raw(kChunked, "3\r\nabcdef\r\n0\r\n\r\n"), 400, "40000"},
      {"ChunkSizeOverTheBodyLimit", Raw(kChunked, "fffffffff\r\n"), 413, "40013"},
      // Transfer codings: only chunked alone is understood.
      {"GzipThenChunked", Raw("Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n"), 415, "40015"},
      {"GzipAndChunkedOnTwoLines",
       Raw("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"), 415, "40015"},
      {"ChunkedThenGzip", Raw("Transfer-Encoding: chunked, gzip\r\n", "0\r\n\r\n"), 400, "40000"},
      {"ChunkedTwice", Raw("Transfer-Encoding: chunked, chunked\r\n", "0\r\n\r\n"), 400, "40000"},
      {"CodingWithoutChunked", Raw("Transfer-Encoding: identity\r\n", body), 400, "40000"},
      {"ChunkedAndContentLength", Raw("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n"),
       400, "40000"},
      // Repeated headers that would let two readers see different requests.
      {"ConflictingContentLengths", Raw("Content-Length: 5\r\nContent-Length: 6\r\n", "abcdef"), 400,
       "40000"},
      {"TwoContentTypes", Post(std::string(kForm) + "Content-Type: application/json\r\n"), 400, "40000"},
      {"IdentityThenGzipEncoding",
       Post(std::string(kForm) + "Content-Encoding: identity\r\nContent-Encoding: gzip\r\n"), 415, "40015"},
      // The endpoint is the path; a query string does not change it, nor add form fields.
      {"QueryString", Post(kForm, body, "/?x=1"), 401, "30003"},
      {"EmptyQuery", Post(kForm, body, "/?"), 401, "30003"},
      {"AbsoluteForm", Post(kForm, body, "http://127.0.0.1/"), 401, "30003"},
      {"AbsoluteFormWithPortAndQuery", Post(kForm, body, "http://127.0.0.1:8080/?a=b"), 401, "30003"},
      {"AbsoluteFormWithoutPath", Post(kForm, body, "http://127.0.0.1:8080"), 401, "30003"},
      {"OtherPathWithQuery", Post(kForm, body, "/admin?x=1"), 404, "40004"},
      {"AbsoluteFormOtherPath", Post(kForm, body, "http://127.0.0.1/admin?x=1"), 404, "40004"},
      {"DoubleSlash", Post(kForm, body, "//"), 404, "40004"},
      {"QueryAddsNoFields", Post(kForm, "version=1.0.0", "/?cid=10003&token=x"), 400, "40000"},
  };
}

class RawRequests : public StoreTable<RawCase> {};

TEST_P(RawRequests, AreAnsweredOrRefused) {
  testkit::RawConnection conn("127.0.0.1", server_->port());
  conn.send(the_case().request);
  std::string raw = conn.read_response(5s);
  ASSERT_EQ(testkit::StatusOf(raw), the_case().status) << raw.substr(0, 300);
  EXPECT_NE(raw.find("\"code\":\"" + the_case().code + "\""), std::string::npos) << raw.substr(0, 300);
  // Whatever came before, the server keeps serving.
  EXPECT_EQ(markers(std::string(43, 'A')).status, 401);
}

INSTANTIATE_TEST_SUITE_P(Limits, RawRequests,
                         ::testing::Combine(::testing::ValuesIn(AllStores()),
                                            ::testing::ValuesIn(RawCases())),
                         StoreTableName<RawCase>);

TEST_P(ServerTest, ExpectContinueIsHonoured) {
  std::string token = login("continue@example.com");
  std::string body = "cid=10003&token=" + token + "&version=1.0.0";
  testkit::RawConnection conn("127.0.0.1", server_->port());
  conn.send("POST / HTTP/1.1\r\nHost: x\r\n" + std::string(kForm) +
            "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  std::string interim = conn.read_response(5s);
  ASSERT_EQ(testkit::StatusOf(interim), 100) << interim;
  conn.send(body);
  std::string raw = conn.read_response(5s);
  EXPECT_EQ(testkit::StatusOf(raw), 200) << raw;
}

TEST_P(ServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  testkit::RawConnection conn("127.0.0.1", server_->port());
  for (int i = 0; i < 3; ++i) {
    conn.send(Post(kForm));
    EXPECT_EQ(testkit::StatusOf(conn.read_response(5s)), 401) << i;
  }
}

TEST_P(ServerTest, StopClosesOpenConnectionsAndTheListener) {
  testkit::RawConnection idle("127.0.0.1", server_->port());
  idle.send(Post(kForm));
  ASSERT_EQ(testkit::StatusOf(idle.read_response(5s)), 401);
  std::string url = server_->url();
  server_->stop();
  EXPECT_TRUE(idle.wait_closed(2s));
  EXPECT_EQ(testkit::PostForm(url, {{"cid", "10003"}}).status, 0);
  EXPECT_THROW(server_->add_player("late@example.com"), std::logic_error);
}

// A body coding the server does not understand must not leave the body's bytes to be read
// as a second request.
TEST_P(ServerTest, ABodyOfUnknownLengthIsNotReadAsTheNextRequest) {
  testkit::RawConnection conn("127.0.0.1", server_->port());
  conn.send(Raw("Transfer-Encoding: identity\r\n", Post(kForm)));
  std::string raw = conn.read_response(5s);
  EXPECT_EQ(testkit::StatusOf(raw), 400) << raw;
  EXPECT_TRUE(conn.wait_closed(3s));
}

// The last chunk and its trailer sent in small pieces, as a slow network would deliver them.
TEST_P(ServerTest, AChunkedBodyEndingInPiecesIsRead) {
  testkit::RawConnection conn("127.0.0.1", server_->port());
  ASSERT_TRUE(conn.send(Raw(kChunked, "0\r\n")));
  for (std::string_view piece : {";", "e", "=1\r", "\n", "T: v\r\n", "\r", "\n"}) {
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(conn.send(piece));
  }
  std::string raw = conn.read_response(5s);
  EXPECT_EQ(testkit::StatusOf(raw), 400) << raw;  // an empty form
  EXPECT_NE(raw.find("\"code\":\"40000\""), std::string::npos) << raw;
  EXPECT_EQ(markers(std::string(43, 'A')).status, 401);
}

// Requests that never end, sent until the server answers: whatever part of the request
// keeps growing, it is counted against a limit and refused.
struct EndlessCase {
  const char* name;
  std::string head;    // sent once
  std::string filler;  // then sent over and over
  int status;
  std::string code;
};
void PrintTo(const EndlessCase& c, std::ostream* os) { *os << c.name; }

std::vector<EndlessCase> EndlessCases() {
  const std::string chunked = Raw(kChunked, "");
  return {
      {"RequestLine", "POST /", "a", 431, "40031"},
      {"HeaderValue", "POST / HTTP/1.1\r\nX-Long: ", "v", 431, "40031"},
      {"RepeatedHeaders", "POST / HTTP/1.1\r\n", "X-Again: v\r\n", 431, "40031"},
      {"ChunkExtension", chunked + "1;a=", "x", 413, "40013"},
      {"ChunkExtensionOfTheLastChunk", chunked + "0;a=", "x", 413, "40013"},
      {"ManyChunkExtensions", chunked + "1", ";a=b", 413, "40013"},
      {"ChunkSizeDigits", chunked + "1", "0", 413, "40013"},
      {"WhitespaceAfterTheChunkSize", chunked + "1", " ", 413, "40013"},
      {"SmallChunksWithLongExtensions", chunked, "1;" + std::string(500, 'e') + "\r\na\r\n", 413, "40013"},
      {"TrailerValue", chunked + "0\r\nX-Trailer: ", "v", 413, "40013"},
      {"RepeatedTrailers", chunked + "0\r\n", "X-Trailer: v\r\n", 413, "40013"},
      {"ManySmallChunks", chunked, "1\r\na\r\n", 413, "40013"},
  };
}

class EndlessRequests : public StoreTable<EndlessCase> {};

TEST_P(EndlessRequests, AreRefusedOnceTheyPassALimit) {
  testkit::RawConnection conn("127.0.0.1", server_->port());
  std::string raw = conn.stream(the_case().head, the_case().filler, 4 << 20, 10s);
  ASSERT_EQ(testkit::StatusOf(raw), the_case().status) << raw.substr(0, 300);
  EXPECT_NE(raw.find("\"code\":\"" + the_case().code + "\""), std::string::npos) << raw.substr(0, 300);
  EXPECT_TRUE(conn.wait_closed(3s));
  EXPECT_EQ(markers(std::string(43, 'A')).status, 401);
}

INSTANTIATE_TEST_SUITE_P(Limits, EndlessRequests,
                         ::testing::Combine(::testing::ValuesIn(AllStores()),
                                            ::testing::ValuesIn(EndlessCases())),
                         StoreTableName<EndlessCase>);

// Clients that send too slowly are cut off by a deadline, without an answer, while a normal
// client keeps being served meanwhile.
struct TrickleCase {
  const char* name;
  std::string head;     // sent at once
  std::string trickle;  // then one byte every 100 ms
  std::chrono::milliseconds cut_after;
};
void PrintTo(const TrickleCase& c, std::ostream* os) { *os << c.name; }

// The slack for a busy machine stays below the gap between the first-byte and the head
// deadlines, so that a first byte waited for as long as a head is caught.
constexpr auto kFirstByte = 500ms;
constexpr auto kHeadTime = 2500ms;
constexpr auto kBodyTime = 2500ms;
constexpr auto kSlack = 1500ms;
// The server's clock for a deadline starts when it accepts or answers, a little before the
// client here can read its own clock after connecting or reading the answer.
constexpr auto kEarly = 50ms;

std::vector<TrickleCase> TrickleCases() {
  const std::string chunked = Raw(kChunked, "");
  return {
      {"NothingSent", "", "", kFirstByte},
      {"Head", "", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(100, 's'), kHeadTime},
      {"Body", "POST / HTTP/1.1\r\nHost: x\r\n" + std::string(kForm) + "Content-Length: 200\r\n\r\n",
       std::string(200, 'a'), kBodyTime},
      {"ChunkExtension", chunked + "1;", std::string(200, 'e'), kBodyTime},
      {"Trailer", chunked + "1\r\na\r\n0\r\nX-Trailer: ", std::string(200, 't'), kBodyTime},
      // After an answer, a kept-alive connection waits for the next request's first byte.
      {"IdleAfterAnAnswer", Post(kForm), "", kFirstByte},
  };
}

class SlowClients : public StoreTable<TrickleCase> {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    Config c = base_config();
    c.first_byte_timeout = kFirstByte;
    c.header_timeout = kHeadTime;
    c.body_timeout = kBodyTime;
    start(c);
  }
};

TEST_P(SlowClients, AreCutOffWhileOthersAreServed) {
  std::string token = login("fast@example.com");
  testkit::RawConnection slow("127.0.0.1", server_->port());
  auto started = std::chrono::steady_clock::now();
  if (!the_case().head.empty()) {
    ASSERT_TRUE(slow.send(the_case().head));
    started = std::chrono::steady_clock::now();
  }
  if (the_case().head.find("\r\n\r\ncid=") != std::string::npos) {
    ASSERT_EQ(testkit::StatusOf(slow.read_response(5s)), 401);
    started = std::chrono::steady_clock::now();
  }
  std::atomic<bool> cut{false};
  std::chrono::steady_clock::duration cut_after{};
  std::thread trickler([&] {
    const std::string& t = the_case().trickle;
    for (std::size_t i = 0;; ++i) {
      bool sent = i >= t.size() || slow.send(std::string_view(&t[i], 1));
      if (!sent || slow.wait_closed(100ms)) {
        cut_after = std::chrono::steady_clock::now() - started;
        cut = true;
        return;
      }
      if (std::chrono::steady_clock::now() - started > 8s) return;
    }
  });
  int served = 0;
  while (!cut && std::chrono::steady_clock::now() - started < 8s) {
    if (markers(token).status == 200) ++served;
    std::this_thread::sleep_for(50ms);
  }
  trickler.join();
  ASSERT_TRUE(cut.load());
  EXPECT_GE(cut_after, the_case().cut_after - kEarly);
  EXPECT_LT(cut_after, the_case().cut_after + kSlack);
  EXPECT_GE(served, 3);
}

INSTANTIATE_TEST_SUITE_P(Deadlines, SlowClients,
                         ::testing::Combine(::testing::ValuesIn(AllStores()),
                                            ::testing::ValuesIn(TrickleCases())),
                         StoreTableName<TrickleCase>);

// One address cannot take every connection slot: past its cap its connections are closed
// at once, while other addresses are served.
TEST_P(ServerTest, OneAddressHasACapOnItsConnections) {
  Config c = base_config();
  c.max_connections_per_address = 4;
  c.first_byte_timeout = 10s;
  c.header_timeout = 10s;
  start(c);
  std::vector<std::unique_ptr<testkit::RawConnection>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<testkit::RawConnection>("127.0.0.1", server_->port(), "127.0.0.2"));
  }
  // The slots are taken once the server has accepted them.
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 3; ++i) {
    testkit::RawConnection over("127.0.0.1", server_->port(), "127.0.0.2");
    EXPECT_TRUE(over.wait_closed(2s)) << i;
  }
  EXPECT_EQ(markers(std::string(43, 'A')).status, 401);  // from 127.0.0.1
  for (auto& conn : idle) {
    ASSERT_TRUE(conn->send(Post(kForm)));
    EXPECT_EQ(testkit::StatusOf(conn->read_response(5s)), 401);
  }
  // A closed connection gives its slot back.
  idle.pop_back();
  std::this_thread::sleep_for(200ms);
  testkit::RawConnection again("127.0.0.1", server_->port(), "127.0.0.2");
  ASSERT_TRUE(again.send(Post(kForm)));
  EXPECT_EQ(testkit::StatusOf(again.read_response(5s)), 401);
}

}  // namespace
}  // namespace tazo::server
