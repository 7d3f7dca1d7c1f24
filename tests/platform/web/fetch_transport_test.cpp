// The browser's transport of web requests, against a scripted fetch (fake_fetch.js): what is
// sent, how an answer, an HTTP error and a failure come back, and that every limit aborts the
// fetch rather than waiting or reading on.
#include "platform/web/web_request.hpp"

#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"

#include <emscripten.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace {

void Script(const nlohmann::json& script) {
  const std::string text = script.dump();
  MAIN_THREAD_EM_ASM(
      {
        globalThis.tazoFakeFetch.script = JSON.parse(UTF8ToString($0));
        globalThis.tazoFakeFetch.seen = [];
      },
      text.c_str());
}

// What the scripted fetch saw of each request.
nlohmann::json Seen() {
  std::vector<char> buffer(1 << 16);
  MAIN_THREAD_EM_ASM({ stringToUTF8(JSON.stringify(globalThis.tazoFakeFetch.seen), $0, $1); }, buffer.data(),
                     static_cast<int>(buffer.size()));
  return nlohmann::json::parse(buffer.data());
}

class FetchTransport : public ::testing::Test {
 protected:
  FetchTransport() { engine::set_console_log(false); }

  // Steps frames until `done` holds, on the wall clock: the page's thread runs the fetch.
  bool StepUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      engine_->step();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  web::WebRequestPtr Post(const web::Limits& limits = {}) {
    web::WWWForm form;
    form.AddField("cid", "10003");
    form.AddField("token", "a b+c");
    auto r = web::WebRequest::Post("http://tazo.test/api", form);
    r->SetLimits(limits);
    return r;
  }

  std::unique_ptr<engine::Engine> engine_ = std::make_unique<engine::Engine>();
};

TEST_F(FetchTransport, PostsTheFormAndResumesInALaterFrame) {
  Script({{"status", 200}, {"chunks", {R"({"code":)", R"("10003"})"}}});
  auto r = Post();
  const auto sent = engine_->frame();
  (void)r->Send();
  EXPECT_FALSE(r->isDone());  // never within the frame that sent it
  ASSERT_TRUE(StepUntil([&] { return r->isDone(); }));
  EXPECT_GT(engine_->frame(), sent);
  EXPECT_EQ(r->responseCode(), 200);
  EXPECT_EQ(r->text(), R"({"code":"10003"})");
  EXPECT_EQ(r->error(), "");
  const auto seen = Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["url"], "http://tazo.test/api");
  EXPECT_EQ(seen[0]["method"], "POST");
  EXPECT_EQ(seen[0]["body"], "cid=10003&token=a+b%2Bc");
  EXPECT_EQ(seen[0]["headers"]["Content-Type"], "application/x-www-form-urlencoded");
  EXPECT_FALSE(seen[0]["aborted"].get<bool>());
  EXPECT_EQ(web::web_transfers_in_flight(), 0u);
}

struct OutcomeCase {
  std::string name;
  nlohmann::json script;
  web::Limits limits;
  long status;
  std::string error;  // a part of the error text; empty: none
  std::string text;
  bool aborted;  // the transport aborted the fetch
};
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

web::Limits With(std::size_t max_answer, long total_ms, long low_bytes = 0, long low_seconds = 0) {
  web::Limits l;
  l.max_answer_bytes = max_answer;
  l.total_timeout_ms = total_ms;
  l.low_speed_bytes_per_second = low_bytes;
  l.low_speed_seconds = low_seconds;
  return l;
}

class FetchOutcome : public FetchTransport, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(FetchOutcome, StatusBodyAndErrorAsTheNativeTransportGivesThem) {
  const auto& c = GetParam();
  Script(c.script);
  auto r = Post(c.limits);
  (void)r->Send();
  ASSERT_TRUE(StepUntil([&] { return r->isDone(); }));
  EXPECT_EQ(r->responseCode(), c.status);
  if (c.error.empty()) EXPECT_EQ(r->error(), "");
  else EXPECT_NE(r->error().find(c.error), std::string::npos) << r->error();
  EXPECT_EQ(r->text(), c.text);
  // The abort reaches the page's thread a moment after the outcome.
  ASSERT_TRUE(StepUntil([&] { return Seen()[0]["aborted"].get<bool>() == c.aborted; }, 2000))
      << "aborted: " << Seen()[0]["aborted"];
  EXPECT_EQ(web::web_transfers_in_flight(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FetchOutcome,
    ::testing::ValuesIn(std::vector<OutcomeCase>{
        {"HttpErrorKeepsItsBody",
         {{"status", 401}, {"statusText", "Unauthorized"}, {"chunks", {"no"}}},
         {},
         401,
         "HTTP 401 Unauthorized",
         "no",
         false},
        {"EmptyBody", {{"status", 204}}, {}, 204, "", "", false},
        {"NetworkFailureIsNoAnswer",
         {{"fail", "Failed to fetch"}},
         {},
         0,
         "network error: Failed to fetch",
         "",
         false},
        {"FetchThatThrowsIsNoAnswer",
         {{"throws", "Invalid URL"}},
         {},
         0,
         "network error: Invalid URL",
         "",
         false},
        {"BodyJustAtTheLimit", {{"chunks", {"1234", "5678"}}}, With(8, 5000), 200, "", "12345678", false},
        {"BodyPastTheLimitAbortsAndKeepsNothing",
         {{"chunks", {"1234", "56789"}}, {"repeat", 1000}, {"gapMs", 5}},
         With(8, 5000),
         0,
         "the answer's body is larger than 8 bytes",
         "",
         true},
        {"NoAnswerTimesOut", {{"hang", true}}, With(1 << 20, 300), 0, "timed out after 300 ms", "", true},
        {"SlowBodyTimesOutAtTheTotal",
         {{"chunks", {"x"}}, {"repeat", 1000}, {"gapMs", 50}},
         With(1 << 20, 400),
         0,
         "timed out after 400 ms",
         "",
         true},
        {"TrickleIsGivenUp",
         {{"chunks", {"x"}}, {"repeat", 1000}, {"gapMs", 100}},
         With(1 << 20, 10000, 64, 1),
         0,
         "slower than 64 bytes per second for 1 s",
         "",
         true},
    }),
    [](const auto& p) { return p.param.name; });

TEST_F(FetchTransport, ReleaseAbortsTheFetchAndNoOutcomeArrives) {
  Script({{"chunks", {"late"}}, {"headMs", 300}});
  auto r = Post();
  (void)r->Send();
  EXPECT_EQ(web::web_transfers_in_flight(), 1u);
  engine_->step();
  r->Dispose();
  EXPECT_EQ(web::web_transfers_in_flight(), 0u);
  ASSERT_TRUE(StepUntil([] { return Seen()[0]["aborted"].get<bool>(); }, 2000));
  // Past the time the answer would have come.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < end) {
    engine_->step();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(r->responseCode(), 0);
  EXPECT_EQ(r->text(), "");
  EXPECT_EQ(r->error(), "request released");
}

TEST_F(FetchTransport, ANewEngineRunDropsTheTransfersOfTheOldOne) {
  Script({{"chunks", {"late"}}, {"headMs", 300}});
  auto r = Post();
  (void)r->Send();
  EXPECT_EQ(web::web_transfers_in_flight(), 1u);
  engine_.reset();
  engine_ = std::make_unique<engine::Engine>();  // a new run
  EXPECT_EQ(web::web_transfers_in_flight(), 0u);
  ASSERT_TRUE(StepUntil([] { return Seen()[0]["aborted"].get<bool>(); }, 2000));
}

}  // namespace
