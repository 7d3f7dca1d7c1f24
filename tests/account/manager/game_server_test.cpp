// The service record's game-server operations and the request forms, against the scripted
// loopback server.
#include "account/manager/game_server.hpp"
#include "account/manager/account_manager.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/json/json.hpp"
#include "platform/web/web_request.hpp"
#include "testing/scripted_http_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tazo {
namespace {

using testing::CannedReply;
using testing::ParseFormBody;
using testing::ScriptedHttpServer;
using Fields = std::vector<std::pair<std::string, std::string>>;

// The caller's record before a call. Its values hold '+', '@', '/' and a space so that the wire
// tests exercise form escaping. Its access token differs from the "AT-9" of the server's answer,
// which lets a test tell which of the two was kept.
PlayerDetailInformation Incoming() {
  PlayerDetailInformation p;
  p.googleName = "Ana";
  p.userDetail.email = "ana+1@example.org";
  p.userDetail.googleToken = "id.token/value";
  p.userDetail.access_token = "own-access";
  p.userDetail.keyLoginDummy = "key 1";
  p.userDetail.marker = std::vector<bool>{false, false};
  return p;
}

// The digits of the code start at offset 9, after `{"code":"`. The 30004 login case replaces five
// characters there, so text added before them would break that case.
const char* kServerAnswer =
    R"({"code":"10002","data":{"email":"srv@example.org","googleToken":"srv-id","access_token":"AT-9",)"
    R"("keyLoginDummy":"","marker":[true,false,true],"achieve":[false]}})";

// The same data as kServerAnswer in record form; the two have to change together. keyLoginDummy is
// an empty string here, not none, because the answer sends "" for it.
PlayerDetailInformation::UserDetail ServerDetail() {
  PlayerDetailInformation::UserDetail d;
  d.email = "srv@example.org";
  d.googleToken = "srv-id";
  d.access_token = "AT-9";
  d.keyLoginDummy = "";
  d.marker = std::vector<bool>{true, false, true};
  d.achieve = std::vector<bool>{false};
  return d;
}

// Member order matters: the engine is built first and destroyed last, and all three members exist
// before the constructor body creates objects and asks the server for its address.
class GameServerTest : public ::testing::Test {
 protected:
  GameServerTest() {
    engine::set_console_log(false);
    // An AccountManager that only holds the address: its object stays off, so it never
    // starts a sign-in of its own.
    auto* holder = engine::GameObject::create("AccountManager");
    // Has to come before add_component, so that the component is added to an object that is
    // already off.
    holder->set_active(false);
    auto* am = holder->add_component<AccountManager>();
    am->href = server_.url("/game");
    AccountManager::instance = am;
  }

  // Drives the engine on the calling thread until the operation ends; the short sleep gives the
  // loopback exchange time between frames. After 60 seconds the expectation fails instead of the
  // test hanging. get() rethrows the error of a failed operation, so a test that expects one runs
  // its own loop.
  template <class T>
  T Finish(engine::Async<T>& op) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!op.done() && std::chrono::steady_clock::now() < end) {
      engine_.step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(op.done());
    return op.get();
  }

  engine::Engine engine_{[] {
    engine::EngineOptions o;
    // The wire cases expect this same text in their version field.
    o.version = "1.0.0";
    return o;
  }()};
  ScriptedHttpServer server_;
  engine::LogCapture log_;
};

enum class Login { WithGoogle, NonGoogle };

// One scripted reply and its outcome. When success is false the user detail must stay as the
// caller sent it, and googleName carries a status text in place of the player's name.
struct LoginCase {
  std::string name;
  CannedReply reply;
  bool success;            // the record takes the answer's data
  std::string googleName;  // what the copy carries afterwards
};
void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

// Each reply runs through both login calls: seven replies and two logins give fourteen tests, and
// both logins must treat a reply alike.
class LoginAnswers : public GameServerTest,
                     public ::testing::WithParamInterface<std::tuple<LoginCase, Login>> {};

TEST_P(LoginAnswers, SetRecordOrStatusText) {
  const auto& [c, which] = GetParam();
  server_.Enqueue(c.reply);
  PlayerDetailInformation mine = Incoming();
  GlobalGooglePlay record;
  auto op = which == Login::WithGoogle ? record.LoginWithGoogle(mine) : record.LoginNonGoogle(mine);
  PlayerDetailInformation result = Finish(op);

  EXPECT_EQ(result.googleName, c.googleName);
  // The detail is taken whole or not at all; a failed answer must not leave a mixture of old and
  // new fields.
  EXPECT_EQ(result.userDetail, c.success ? ServerDetail() : Incoming().userDetail);
  EXPECT_EQ(mine, Incoming()) << "the caller's record changes only when it stores the result";
}

// The HTTP status decides first: 200 and 201 are successes even when the code is 30004. For a
// failure the digits 30004 may stand anywhere in the body, so "1300045" gives InvalidVersion,
// being 1, 30004 and 5. A failure without them, with an empty body or with no answer at all gives
// ERROR.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginAnswers,
    ::testing::Combine(
        ::testing::ValuesIn(std::vector<LoginCase>{
            {"Ok", CannedReply::Json(200, kServerAnswer), true, "Ana"},
            {"CreatedCountsAsOk", CannedReply::Json(201, kServerAnswer), true, "Ana"},
            {"OkWithCode30004IsSuccess",
             CannedReply::Json(200, std::string(kServerAnswer).replace(9, 5, "30004")), true, "Ana"},
            {"FailureHolding30004InLongerNumber", CannedReply::Json(400, R"({"code":"1300045"})"), false,
             "InvalidVersion"},
            {"FailureWithout30004", CannedReply::Json(401, R"({"code":"30001","data":{}})"), false, "ERROR"},
            {"FailureEmptyBody", CannedReply::Json(500, ""), false, "ERROR"},
            {"NoAnswer", CannedReply::HangUp(), false, "ERROR"},
        }),
        ::testing::Values(Login::WithGoogle, Login::NonGoogle)),
    [](const auto& p) {
      // Yields names such as OkGoogle and OkNonGoogle. The suffix keeps them unique, which
      // GoogleTest requires within a suite.
      return std::get<0>(p.param).name + (std::get<1>(p.param) == Login::WithGoogle ? "Google" : "NonGoogle");
    });

// A login replaces the whole detail, so a field that the answer omits becomes none. The caller's
// own e-mail and token do not fill the gap.
TEST_F(GameServerTest, LoginAnswerWithoutEmailAndTokenLeavesThemNone) {
  server_.Enqueue(CannedReply::Json(200, R"({"code":"10002","data":{"access_token":"AT"}})"));
  GlobalGooglePlay record;
  auto op = record.LoginWithGoogle(Incoming());
  PlayerDetailInformation result = Finish(op);
  EXPECT_EQ(result.userDetail.email, std::nullopt);
  EXPECT_EQ(result.userDetail.googleToken, std::nullopt);
  EXPECT_EQ(result.userDetail.access_token, "AT");
}

TEST_F(GameServerTest, UnreadableSuccessBodyFailsTheOperationWithoutQuotingIt) {
  server_.Enqueue(CannedReply::Json(200, "<html>secret-body-text</html>"));
  GlobalGooglePlay record;
  auto op = record.LoginWithGoogle(Incoming());
  // Finish would call get() and throw straight away; this loop stops earlier, so that failed() can
  // be checked on its own first.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!op.done() && std::chrono::steady_clock::now() < end) {
    engine_.step();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(op.failed());
  try {
    (void)op.get();
    FAIL() << "expected the reader's error";
  } catch (const json::JsonError& e) {
    // The error text may end up in a log, so it must describe the problem without repeating any
    // part of the body.
    EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr("secret")));
    EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr("<h")));
  }
}

// Unlike a login, an unlock takes everything from the answer except the access token: the answer
// says "AT-9" and the result still holds "own-access".
TEST_F(GameServerTest, UnlockByNumberKeepsItsAccessToken) {
  server_.Enqueue(CannedReply::Json(200, kServerAnswer));
  GlobalGooglePlay record;
  auto op = record.UnlockMarker(Incoming(), 7);
  PlayerDetailInformation result = Finish(op);
  PlayerDetailInformation::UserDetail expected = ServerDetail();
  expected.access_token = "own-access";
  EXPECT_EQ(result.userDetail, expected);
  EXPECT_EQ(result.googleName, "Ana");
}

// A failed unlock puts no status text into googleName as a failed login does. The copy comes back
// unchanged, and the log line is what shows the failure.
TEST_F(GameServerTest, UnlockByNumberFailureLogsAndKeepsTheCopy) {
  server_.Enqueue(CannedReply::Json(401, R"({"code":"30003"})"));
  GlobalGooglePlay record;
  auto op = record.UnlockMarker(Incoming(), 7);
  PlayerDetailInformation result = Finish(op);
  EXPECT_EQ(result, Incoming());
  EXPECT_TRUE(log_.contains("ERROR! PLEASE CHECK DATA! WHEN UNLOCK MARKER"));
}

// The five request forms as they go over the wire, fields in order.
class WireForms;
// raw pins the exact bytes, escapes and field order included, while fields gives the same body
// decoded. WireForms is declared ahead of this struct because each of the two types refers to the
// other.
struct WireCase {
  std::string name;
  std::function<void(WireForms&)> send;
  std::string raw;
  Fields fields;
};
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

// A case fills either op or request. They live in the fixture so that the exchange outlasts the
// send function that began it, and they are public because the free send functions set them.
class WireForms : public GameServerTest, public ::testing::WithParamInterface<WireCase> {
 public:
  std::optional<engine::Async<PlayerDetailInformation>> op;
  web::WebRequestPtr request;
};

TEST_P(WireForms, FieldsInOrder) {
  server_.SetFallback(CannedReply::Json(200, kServerAnswer));
  GetParam().send(*this);
  // No frame is stepped between the send and this wait, so the request has to go out without the
  // engine's help.
  ASSERT_TRUE(server_.WaitForRequests(1));
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/game");
  EXPECT_EQ(reqs[0].body, GetParam().raw);
  EXPECT_EQ(ParseFormBody(reqs[0].body), GetParam().fields);
  // Let the operation finish inside this engine's run.
  for (int i = 0; i < 200 && ((op && !op->done()) || (request && !request->isDone())); ++i) {
    // At most 200 rounds. The request has been checked by now, so running out of rounds is not a
    // failure.
    engine_.step();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The record is a local that is gone when this returns, while the operation goes on in w.op. An
// operation must therefore not need its record after the call.
void SendByOp(WireForms& w, int which) {
  GlobalGooglePlay record;
  if (which == 0) w.op.emplace(record.LoginWithGoogle(Incoming()));
  if (which == 1) w.op.emplace(record.LoginNonGoogle(Incoming()));
  if (which == 2) w.op.emplace(record.UnlockMarker(Incoming(), 42));
}

// The form functions only build the fields; this posts them to the endpoint that the operations
// are expected to use as well, since each case must arrive at /game.
void SendForm(WireForms& w, web::WWWForm form) {
  w.request = web::WebRequest::Post(GameServerEndpoint(), std::move(form));
  (void)w.request->Send();
}

// Both unlock forms send cid 20001 but differ in order: by number, marker_id follows version; in
// the scan form it comes before it. The comparison of raw bodies catches a swap.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireForms,
    ::testing::ValuesIn(std::vector<WireCase>{
        {"LoginWithGoogle",
         [](WireForms& w) { SendByOp(w, 0); },
         "cid=10002&email=ana%2B1%40example.org&version=1.0.0&token=id.token%2Fvalue",
         {{"cid", "10002"},
          {"email", "ana+1@example.org"},
          {"version", "1.0.0"},
          {"token", "id.token/value"}}},
        {"LoginNonGoogle",
         [](WireForms& w) { SendByOp(w, 1); },
         "cid=40001&email=ana%2B1%40example.org&version=1.0.0&key=key+1",
         {{"cid", "40001"}, {"email", "ana+1@example.org"}, {"version", "1.0.0"}, {"key", "key 1"}}},
        {"UnlockByNumber",
         [](WireForms& w) { SendByOp(w, 2); },
         "cid=20001&token=own-access&version=1.0.0&marker_id=42",
         {{"cid", "20001"}, {"token", "own-access"}, {"version", "1.0.0"}, {"marker_id", "42"}}},
        {"MarkerRequest",
         [](WireForms& w) { SendForm(w, MarkerRequestForm("AT 1", "1.0.0")); },
         "cid=10003&token=AT+1&version=1.0.0",
         {{"cid", "10003"}, {"token", "AT 1"}, {"version", "1.0.0"}}},
        {"ScanUnlock",
         [](WireForms& w) { SendForm(w, ScanUnlockForm("AT", "Rare_Blaze_0_1", "1.0.0")); },
         "cid=20001&token=AT&marker_id=Rare_Blaze_0_1&version=1.0.0",
         {{"cid", "20001"}, {"token", "AT"}, {"marker_id", "Rare_Blaze_0_1"}, {"version", "1.0.0"}}},
    }),
    [](const auto& p) { return p.param.name; });

// The error's path leads from the root to the offending value, here the number 5 where the e-mail
// text belongs.
TEST(ReadLoginRespon, WrongTypeNamesThePlace) {
  try {
    (void)ReadLoginRespon(R"({"code":"1","data":{"email":5}})");
    FAIL();
  } catch (const json::JsonError& e) {
    EXPECT_EQ(e.path(), "/data/email");
  }
}

}  // namespace
}  // namespace tazo
