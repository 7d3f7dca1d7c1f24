#include "platform/web/web_request.hpp"

#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "testing/scripted_http_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

extern char** environ;

namespace {

using tazo::testing::CannedReply;
using tazo::testing::ScriptedHttpServer;
using ::testing::ElementsAre;
using ::testing::Pair;

struct EncodeCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string wire;
};
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class FormEncoding : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(FormEncoding, MatchesStandardFormEncoding) {
  web::WWWForm form;
  for (auto& [n, v] : GetParam().fields) form.AddField(n, v);
  EXPECT_EQ(form.Encode(), GetParam().wire);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormEncoding,
    ::testing::ValuesIn(std::vector<EncodeCase>{
        {"OrderKept",
         {{"cid", "10002"}, {"email", "a"}, {"version", "1.0"}, {"token", "t"}},
         "cid=10002&email=a&version=1.0&token=t"},
        {"SafeCharactersStay", {{"k", "AZaz09*-._"}}, "k=AZaz09*-._"},
        {"SpaceIsPlus", {{"a b", "c d"}}, "a+b=c+d"},
        {"ReservedEscaped", {{"k", "a+b&c=d/e?f%g@h~"}}, "k=a%2Bb%26c%3Dd%2Fe%3Ff%25g%40h%7E"},
        {"Utf8BytesEscaped", {{"k", "\xC3\xA9"}}, "k=%C3%A9"},
        {"EmptyValue", {{"key", ""}, {"x", "1"}}, "key=&x=1"},
        {"NoFields", {}, ""},
    }),
    [](const auto& p) { return p.param.name; });

TEST(QueryEncoding, SpaceIsPercentTwenty) { EXPECT_EQ(web::QueryEncode("com.a b&c"), "com.a%20b%26c"); }

class WebRequestTest : public ::testing::Test {
 protected:
  WebRequestTest() { engine::set_console_log(false); }

  // Steps frames until `done` holds, on the wall clock, since the transfer is real.
  bool StepUntil(const std::function<bool()>& done, int timeout_ms = 60000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      engine_.step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Sends a request with one field and releases it while the server still holds its answer
  // back; returns once the transfer is over and a few frames have gone by, in which a late
  // answer would show.
  void SendAndReleaseBeforeTheAnswer(web::WebRequestPtr& request) {
    struct Gate {
      std::mutex m;
      std::condition_variable cv;
      bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    server_.SetHandler([gate](const tazo::testing::RecordedRequest&) {
      std::unique_lock lock(gate->m);
      gate->cv.wait_for(lock, std::chrono::seconds(5), [&] { return gate->open; });
      return CannedReply::Json(200, "late");
    });
    web::WWWForm form;
    form.AddField("cid", "10003");
    request = web::WebRequest::Post(server_.url(), form);
    (void)request->Send();
    ASSERT_TRUE(server_.WaitForRequests(1));
    request->Dispose();
    {
      std::lock_guard lock(gate->m);
      gate->open = true;
    }
    gate->cv.notify_all();
    ASSERT_TRUE(StepUntil([] { return web::web_transfers_in_flight() == 0; }));
    engine_.step(3);
  }

  engine::Engine engine_;
  ScriptedHttpServer server_;
};

// Sends one request from a task and records what it saw when it resumed.
class Sender : public engine::Component {
 public:
  std::string url;
  web::WWWForm form;
  bool finished = false;
  std::uint64_t sent_frame = 0, resumed_frame = 0;
  std::thread::id resumed_thread;
  long status = -1;
  std::string text, error;

  engine::Task Run() {
    auto request = web::WebRequest::Post(url, form);
    sent_frame = engine::Engine::current().frame();
    co_await request->Send();
    resumed_frame = engine::Engine::current().frame();
    resumed_thread = std::this_thread::get_id();
    status = request->responseCode();
    text = request->text();
    error = request->error();
    request->Dispose();
    finished = true;
  }
};

TEST_F(WebRequestTest, PostsFieldsInOrderAndResumesOnMainThreadInLaterFrame) {
  server_.Enqueue(CannedReply::Json(200, R"({"code":"10003"})"));
  auto* go = engine::GameObject::create("sender");
  auto* s = go->add_component<Sender>();
  s->url = server_.url("/api");
  s->form.AddField("cid", "10003");
  s->form.AddField("token", "a b+c");
  s->form.AddField("version", "1.0");
  ASSERT_TRUE(go->get_component<Sender>()->start_task(s->Run()));
  EXPECT_FALSE(s->finished);
  ASSERT_TRUE(StepUntil([&] { return s->finished; }));

  EXPECT_GT(s->resumed_frame, s->sent_frame);
  EXPECT_EQ(s->resumed_thread, std::this_thread::get_id());
  EXPECT_EQ(s->status, 200);
  EXPECT_EQ(s->text, R"({"code":"10003"})");
  EXPECT_EQ(s->error, "");

  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api");
  EXPECT_EQ(reqs[0].body, "cid=10003&token=a+b%2Bc&version=1.0");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // Only what any HTTP client sends; nothing of the app's own.
  for (auto& [name, value] : reqs[0].headers) {
    EXPECT_THAT(name, ::testing::AnyOf("Host", "Accept", "Content-Length", "Content-Type")) << name;
  }
}

struct StatusCase {
  std::string name;
  CannedReply reply;
  long status;
  std::string error;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class WebRequestStatus : public WebRequestTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(WebRequestStatus, ReportsStatusBodyAndError) {
  const auto& c = GetParam();
  server_.Enqueue(c.reply);
  auto* s = engine::GameObject::create("sender")->add_component<Sender>();
  s->url = server_.url();
  s->form.AddField("cid", "1");
  ASSERT_TRUE(s->start_task(s->Run()));
  ASSERT_TRUE(StepUntil([&] { return s->finished; }));
  EXPECT_EQ(s->status, c.status);
  EXPECT_EQ(s->text, c.reply.body);
  EXPECT_EQ(s->error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Cases, WebRequestStatus,
                         ::testing::ValuesIn(std::vector<StatusCase>{
                             {"Ok", CannedReply::Json(200, "{}"), 200, ""},
                             {"Created", CannedReply::Json(201, "{\"a\":1}"), 201, ""},
                             {"EmptyBody", CannedReply::Json(200, ""), 200, ""},
                             {"NotFound", CannedReply::Json(404, "nope"), 404, "HTTP/1.1 404 Not Found"},
                             {"ServerError", CannedReply::Json(500, "{\"code\":\"30004\"}"), 500,
                              "HTTP/1.1 500 Internal Server Error"},
                             {"ReasonMadeHarmless",
                              [] {
                                CannedReply r = CannedReply::Json(503, "");
                                r.reason = "Busy \x1b[2J" + std::string(300, 'r');
                                return r;
                              }(),
                              503, "HTTP/1.1 503 Busy ?[2J" + std::string(200 - 22, 'r')},
                         }),
                         [](const auto& p) { return p.param.name; });

struct NoAnswerCase {
  std::string name;
  bool refused;  // nothing listens; otherwise the server resets the connection
};
void PrintTo(const NoAnswerCase& c, std::ostream* os) { *os << c.name; }

class WebRequestNoAnswer : public WebRequestTest, public ::testing::WithParamInterface<NoAnswerCase> {};

TEST_P(WebRequestNoAnswer, FailsWithStatusZeroAndErrorText) {
  auto* s = engine::GameObject::create("sender")->add_component<Sender>();
  if (GetParam().refused) {
    s->url = "http://127.0.0.1:" + std::to_string(tazo::testing::UnusedLoopbackPort()) + "/";
  } else {
    server_.Enqueue(CannedReply::HangUp());
    s->url = server_.url();
  }
  ASSERT_TRUE(s->start_task(s->Run()));
  ASSERT_TRUE(StepUntil([&] { return s->finished; }));
  EXPECT_EQ(s->status, 0);
  EXPECT_FALSE(s->error.empty());
  EXPECT_EQ(s->text, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, WebRequestNoAnswer,
                         ::testing::ValuesIn(std::vector<NoAnswerCase>{{"Refused", true}, {"Reset", false}}),
                         [](const auto& p) { return p.param.name; });

// Servers that would hold the app or its memory without end: each transfer ends within its
// limits, as a request without an answer.
struct LimitCase {
  std::string name;
  CannedReply reply;
  web::Limits limits;
  long status;        // 0: no answer
  std::size_t body;   // bytes handed on
  std::string error;  // a part of the error text; empty: none
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

web::Limits Quick() {
  web::Limits l;
  l.connect_timeout_ms = 2000;
  l.total_timeout_ms = 20'000;
  l.low_speed_bytes_per_second = 0;  // off unless a case sets it
  l.low_speed_seconds = 0;
  return l;
}
web::Limits WithTotal(long ms) {
  web::Limits l = Quick();
  l.total_timeout_ms = ms;
  return l;
}
web::Limits WithLowSpeed(long bytes_per_second, long seconds) {
  web::Limits l = Quick();
  l.low_speed_bytes_per_second = bytes_per_second;
  l.low_speed_seconds = seconds;
  return l;
}
web::Limits WithAnswerCap(std::size_t bytes) {
  web::Limits l = Quick();
  l.max_answer_bytes = bytes;
  return l;
}
CannedReply HugeHead(std::size_t bytes) {
  CannedReply r = CannedReply::Json(200, "{}");
  r.head_filler_bytes = bytes;
  return r;
}

class WebRequestLimits : public WebRequestTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(WebRequestLimits, EndTheTransferAsNoAnswer) {
  const auto& c = GetParam();
  server_.Enqueue(c.reply);
  auto request = web::WebRequest::Post(server_.url(), web::WWWForm());
  request->SetLimits(c.limits);
  (void)request->Send();
  ASSERT_TRUE(StepUntil([&] { return request->isDone(); }, 15'000)) << "the transfer was not bounded";
  EXPECT_EQ(request->responseCode(), c.status);
  EXPECT_EQ(request->text().size(), c.body);
  if (c.error.empty()) EXPECT_EQ(request->error(), "");
  else EXPECT_THAT(request->error(), ::testing::HasSubstr(c.error));
  request->Dispose();
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(Cases, WebRequestLimits,
                         ::testing::ValuesIn(std::vector<LimitCase>{
                             {"BodyAtTheCapIsKept", CannedReply::Huge(kMiB, true), Quick(), 200, kMiB, ""},
                             {"DeclaredBodyOverTheCap", CannedReply::Huge(kMiB + 1, true), Quick(), 0, 0,
                              "body is larger than 1048576 bytes"},
                             {"EndlessBodyWithoutLength", CannedReply::Huge(std::size_t{4} << 30, false),
                              Quick(), 0, 0, "body is larger than 1048576 bytes"},
                             {"SmallerCapOfItsOwn", CannedReply::Json(200, std::string(2000, 'a')),
                              WithAnswerCap(1000), 0, 0, "body is larger than 1000 bytes"},
                             {"HugeHead", HugeHead(200 * 1024), Quick(), 0, 0,
                              "head is larger than 65536 bytes"},
                             {"NeverAnswers", CannedReply::Silent(60'000), WithTotal(800), 0, 0, "timed out"},
                             {"Trickles", CannedReply::Trickle(std::string(400, 'a'), 25),
                              WithLowSpeed(1000, 1), 0, 0, "too slow"},
                             {"TricklesPastTheTotal", CannedReply::Trickle(std::string(400, 'a'), 25),
                              WithTotal(1000), 0, 0, "timed out"},
                         }),
                         [](const auto& p) { return p.param.name; });

TEST(WebLimits, DefaultsBoundEveryRequest) {
  const web::Limits d = web::DefaultLimits();
  EXPECT_EQ(d.max_answer_bytes, kMiB);
  EXPECT_GT(d.connect_timeout_ms, 0);
  EXPECT_GT(d.total_timeout_ms, 0);
  EXPECT_GT(d.low_speed_bytes_per_second, 0);
  EXPECT_GT(d.low_speed_seconds, 0);
  web::Limits shorter = d;
  shorter.total_timeout_ms = 1234;
  web::SetDefaultLimits(shorter);
  EXPECT_EQ(web::WebRequest::Post("http://127.0.0.1:1/", web::WWWForm())->limits().total_timeout_ms, 1234);
  web::SetDefaultLimits(d);
}

// A peer whose accept queue is full drops the SYN, so the connection never comes up.
TEST_F(WebRequestTest, ConnectionThatNeverComesUpTimesOut) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  web::Limits limits = Quick();
  limits.connect_timeout_ms = 500;
  auto request =
      web::WebRequest::Post("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", web::WWWForm());
  request->SetLimits(limits);
  (void)request->Send();
  const bool ended = StepUntil([&] { return request->isDone(); }, 15'000);
  for (int fd : fillers) ::close(fd);
  ::close(listener);
  ASSERT_TRUE(ended);
  EXPECT_EQ(request->responseCode(), 0);
  EXPECT_THAT(request->error(), ::testing::ContainsRegex("[Tt]imeout"));
}

engine::Async<long> PostFromAsync(std::string url) {
  web::WWWForm form;
  form.AddField("cid", "40001");
  auto request = web::WebRequest::Post(std::move(url), std::move(form));
  co_await request->Send();
  long status = request->responseCode();
  request->Dispose();
  co_return status;
}

TEST_F(WebRequestTest, AwaitableFromAsync) {
  server_.Enqueue(CannedReply::Json(201, "{}"));
  auto op = PostFromAsync(server_.url());
  EXPECT_FALSE(op.done());
  ASSERT_TRUE(StepUntil([&] { return op.done(); }));
  EXPECT_EQ(op.get(), 201);
}

TEST_F(WebRequestTest, DisposeAbandonsTransferInFlight) {
  web::WebRequestPtr request;
  ASSERT_NO_FATAL_FAILURE(SendAndReleaseBeforeTheAnswer(request));
  EXPECT_EQ(request->responseCode(), 0);
  EXPECT_EQ(request->text(), "");
}

// What the watcher was told of each request that ended.
struct Watched {
  std::vector<std::pair<std::string, std::string>> fields;
  bool released;
  long status;
  std::string error;
  std::size_t bytes;
};

class WatchedRequests {
 public:
  WatchedRequests() {
    web::set_request_watcher([this](const web::RequestOutcome& r) {
      seen.push_back({r.fields, r.released, r.status, r.error, r.answer_bytes});
    });
  }
  ~WatchedRequests() { web::set_request_watcher(nullptr); }
  std::vector<Watched> seen;
};

struct WatchCase {
  std::string name;
  std::optional<CannedReply> reply;  // none: nothing listens
  long status;
  std::string error;  // a part of it
  std::size_t bytes;
};
void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class WebRequestWatcher : public WebRequestTest, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(WebRequestWatcher, ToldEachOutcomeOnceWithItsFormAndTheAnswersSizeOnly) {
  const auto& c = GetParam();
  WatchedRequests watched;
  auto* s = engine::GameObject::create("sender")->add_component<Sender>();
  if (c.reply) {
    server_.Enqueue(*c.reply);
    s->url = server_.url();
  } else {
    s->url = "http://127.0.0.1:" + std::to_string(tazo::testing::UnusedLoopbackPort()) + "/";
  }
  s->form.AddField("cid", "20001");
  s->form.AddField("marker_id", "Uncommon_Arka_0_1");
  ASSERT_TRUE(s->start_task(s->Run()));
  ASSERT_TRUE(StepUntil([&] { return s->finished; }));
  engine_.step(2);
  ASSERT_EQ(watched.seen.size(), 1u);
  const Watched& w = watched.seen[0];
  EXPECT_THAT(w.fields, ElementsAre(Pair("cid", "20001"), Pair("marker_id", "Uncommon_Arka_0_1")));
  EXPECT_FALSE(w.released);
  EXPECT_EQ(w.status, c.status);
  EXPECT_NE(w.error.find(c.error), std::string::npos) << w.error;
  EXPECT_EQ(w.error.empty(), c.error.empty()) << w.error;
  EXPECT_EQ(w.bytes, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, WebRequestWatcher,
                         ::testing::ValuesIn(std::vector<WatchCase>{
                             {"Ok", CannedReply::Json(200, R"({"code":"10003"})"), 200, "", 16},
                             {"Refused", CannedReply::Json(401, "{}"), 401, "401 Unauthorized", 2},
                             {"NoAnswer", std::nullopt, 0, "onnect", 0},
                         }),
                         [](const auto& p) { return p.param.name; });

TEST_F(WebRequestTest, WatcherIsToldOfARequestReleasedBeforeItsAnswer) {
  WatchedRequests watched;
  web::WebRequestPtr request;
  ASSERT_NO_FATAL_FAILURE(SendAndReleaseBeforeTheAnswer(request));
  ASSERT_EQ(watched.seen.size(), 1u);  // released, and never again for the late answer
  EXPECT_TRUE(watched.seen[0].released);
  EXPECT_EQ(watched.seen[0].fields.size(), 1u);
}

// A TLS server with a self-signed certificate (openssl s_server) on loopback.
class SelfSignedTlsServer {
 public:
  SelfSignedTlsServer() {
    std::string pattern = (std::filesystem::temp_directory_path() / "web-tls-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    dir_ = pattern;
    const std::string key = (dir_ / "key.pem").string(), cert = (dir_ / "cert.pem").string();
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key + " -out " +
        cert + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return;
    port_ = tazo::testing::UnusedLoopbackPort();
    std::string accept = "127.0.0.1:" + std::to_string(port_);
    std::vector<std::string> args = {"openssl", "s_server", "-quiet", "-www", "-accept",
                                     accept,    "-cert",    cert,     "-key", key};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ > 0) ready_ = WaitUntilListening();
  }
  ~SelfSignedTlsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  bool ready() const { return ready_; }
  int port() const { return port_; }

 private:
  bool WaitUntilListening() {
    for (int i = 0; i < 500; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<std::uint16_t>(port_));
      bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool ready_ = false;
};

TEST_F(WebRequestTest, HttpsPeerWithoutTrustedCertificateIsRefused) {
  SelfSignedTlsServer tls;
  if (!tls.ready()) GTEST_SKIP() << "openssl s_server is not available";
  auto* s = engine::GameObject::create("sender")->add_component<Sender>();
  s->url = "https://127.0.0.1:" + std::to_string(tls.port()) + "/";
  s->form.AddField("cid", "10002");
  ASSERT_TRUE(s->start_task(s->Run()));
  ASSERT_TRUE(StepUntil([&] { return s->finished; }));
  EXPECT_EQ(s->status, 0);
  EXPECT_THAT(s->error, ::testing::HasSubstr("certificate"));
}

}  // namespace

// What a log line shows of an address: its path only, never a query, a login or a stray byte.
TEST(UrlPath, ShowsThePathAlone) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:8080/signin/token", "/signin/token"},
      {"https://host/a/b?email=x@y.z&token=t", "/a/b"},
      {"http://user:secret@host/p#frag", "/p"},
      {"http://host", "/"},
      {"http://host?q=1", "/"},
      {"/relative/path?q", "/relative/path"},
      {"http://host/a\nb\x01", "/a?b?"},
      {"http://host/" + std::string(200, 'x'), "/" + std::string(79, 'x')},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(web::UrlPath(url), path) << url;
}
