// The HTTP side's limits: sizes, methods, media types, and the header time-out.
#include "tests/server/server_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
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

std::string Post(const std::string& headers, const std::string& body = "cid=10003&token=x&version=1.0.0") {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

constexpr const char* kForm = "Content-Type: application/x-www-form-urlencoded\r\n";

std::vector<RawCase> RawCases() {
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

class SlowClientTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    Config c = base_config();
    c.header_timeout = 2s;
    start(c);
  }
};

INSTANTIATE_TEST_SUITE_P(Stores, SlowClientTest, ::testing::ValuesIn(AllStores()),
                         [](const auto& p) { return std::string(p.param.name); });

// A client trickling one byte at a time is cut off by the header deadline, while a
// normal client keeps being served meanwhile.
TEST_P(SlowClientTest, TricklingHeadersAreCutOffWhileOthersAreServed) {
  std::string token = login("fast@example.com");
  testkit::RawConnection slow("127.0.0.1", server_->port());
  std::atomic<bool> cut{false};
  auto started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration cut_after{};
  std::thread trickler([&] {
    std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(100, 's');
    for (char c : head) {
      if (!slow.send(std::string_view(&c, 1)) || slow.wait_closed(700ms)) {
        cut_after = std::chrono::steady_clock::now() - started;
        cut = true;
        return;
      }
    }
  });
  int served = 0;
  while (!cut && std::chrono::steady_clock::now() - started < 10s) {
    if (markers(token).status == 200) ++served;
    std::this_thread::sleep_for(50ms);
  }
  trickler.join();
  ASSERT_TRUE(cut.load());
  EXPECT_GE(cut_after, 2s);
  EXPECT_LT(cut_after, 4s);
  EXPECT_GE(served, 3);
}

}  // namespace
}  // namespace tazo::server
