// The start-up flow of AccountManager against the scripted loopback server: the server's
// answers decide every branch.
#include "account/manager/account_manager.hpp"
#include "account/manager/unlock_outbox.hpp"
#include "platform/web/web_request.hpp"
#include "testing/scripted_http_server.hpp"
#include "tests/account/manager/startup_world.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace tazo {
namespace {

using test::StartupConfig;
using test::StartupWorld;
using testing::CannedReply;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ParseFormBody;
using testing::RecordedRequest;
using testing::ScriptedHttpServer;

// Used by Start when a test gives no names. The log-in answer's flags go by position in this list,
// so "[true,false,true]" unlocks Rare_Blaze_0_1 and Rare_Nami_1_1; reordering it changes what the
// case tables below expect.
const std::vector<std::string> kNames = {"Rare_Blaze_0_1", "Epic_Blaze_0_2", "Rare_Nami_1_1"};

// Takes the first "cid" field of the form body. Without one the result is empty, which matches no
// branch in the handlers and falls through to their last return.
std::string Cid(const RecordedRequest& r) {
  for (auto& [n, v] : ParseFormBody(r.body))
    if (n == "cid") return v;
  return {};
}

// `flags` is pasted in as raw JSON, so a case can pass "null" or a list shorter or longer than
// kNames. The e-mail here has to stay equal to kPlayer, under which OutboxResend stores its
// unlocks.
std::string LoginBody(const std::string& flags) {
  return R"({"code":"10002","data":{"email":"server-copy@example.org","googleToken":"server-id-token",)"
         R"("access_token":"access-XYZ-123","keyLoginDummy":"","marker":)" +
         flags + R"(,"achieve":[]}})";
}

// One start-up against a scripted server that answers each request by its "cid". Transfers
// give up after a second and a half, so a server that never answers is seen as such quickly.
class AccountManagerTest : public ::testing::Test {
 protected:
  // saved_limits_ has its initializer run before this body, so it holds the earlier defaults by
  // the time they are replaced. The world is built later, in Start, and so works under the short
  // limit.
  AccountManagerTest() {
    web::Limits quick = saved_limits_;
    quick.total_timeout_ms = 1500;
    web::SetDefaultLimits(quick);
  }
  // Puts the former defaults back, so that the short time-out does not carry over into other tests
  // of the same process.
  ~AccountManagerTest() override { web::SetDefaultLimits(saved_limits_); }
  // Both replies are captured by value because the handler outlives the temporaries passed in. A
  // request with any other cid gets a 400, so an unexpected "20001" would not pass for an
  // acknowledged unlock.
  void Answer(CannedReply login, CannedReply marker) {
    server_.SetHandler([login, marker](const RecordedRequest& r) {
      if (Cid(r) == "10002") return login;
      if (Cid(r) == "10003") return marker;
      return CannedReply::Json(400, R"({"code":"40002"})");
    });
  }
  // Fills in only the address and names that the config leaves empty, so a test sets just what it
  // cares about. The returned reference points into world_ and ends with it.
  StartupWorld& Start(StartupConfig config = {}) {
    if (config.href.empty()) config.href = server_.url("/api");
    if (config.names.empty()) config.names = kNames;
    world_.emplace(config, folder_.path() / "data");
    world_->Start();
    return *world_;
  }
  // Steps until the server has seen `n` requests and their answers have been handled.
  void RunRequests(std::size_t n) {
    // The count rises when a request arrives, before its answer has been dealt with, hence the
    // Settle after it. A failed ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(world_->StepUntil([&] { return server_.request_count() >= n; }));
    world_->Settle();
  }

  std::filesystem::path DataFolder() const { return folder_.path() / "data"; }

  web::Limits saved_limits_ = web::DefaultLimits();
  testing::TempFolder folder_{"manager-test"};
  ScriptedHttpServer server_;
  engine::LogCapture log_;
  // Declared last so that it is destroyed first: members go in reverse order, and the world is
  // gone before the log capture, the server and the folder it works with.
  std::optional<StartupWorld> world_;
};

// One answer to the marker request and what must follow from it. `unlocked` runs parallel to
// kNames, and an empty errorLine means that no log line may contain "Error : ".
struct MarkerCase {
  std::string name;
  std::string flags;   // the log-in answer's "marker"
  CannedReply marker;  // the answer to "10003"
  bool loadsMainMenu;
  std::vector<bool> unlocked;  // per name, after the answer
  std::optional<std::string> errorLine;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages; without it the struct would be shown as raw bytes.
void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

class MarkerAnswers : public AccountManagerTest, public ::testing::WithParamInterface<MarkerCase> {};

// Accepted cases are stepped until the main menu is up. The others must stay where they are, so
// they are checked once both answers have been handled. The collection has an entry for every name
// either way; a refused marker request just leaves them all locked.
TEST_P(MarkerAnswers, DecideCollectionAndScene) {
  const auto& c = GetParam();
  Answer(CannedReply::Json(200, LoginBody(c.flags)), c.marker);
  auto& w = Start();
  if (c.loadsMainMenu) {
    ASSERT_TRUE(w.StepUntil([&] { return w.InMainMenu(); })) << ::testing::PrintToString(log_.texts());
  } else {
    // The two requests are the log-in and the marker request. Looking at the scene any earlier
    // would prove nothing, as it is still "Startup" before the answers are in.
    RunRequests(2);
    EXPECT_EQ(w.engine().active_scene_name(), "Startup");
    EXPECT_FALSE(log_.contains("loadscene"));
  }
  AccountManager* am = w.manager();
  ASSERT_NE(am, nullptr);
  ASSERT_EQ(am->markerCollection.size(), kNames.size());
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    const auto& entry = am->markerCollection.at(kNames[i]);
    EXPECT_EQ(entry.isUnlocked, c.unlocked[i]) << kNames[i];
    if (c.loadsMainMenu) {
      // Each name is logged with its outcome, for example "Epic_Blaze_0_2 False". This is checked
      // only for cases that reach the main menu.
      EXPECT_TRUE(log_.contains(kNames[i] + (c.unlocked[i] ? " True" : " False")));
    }
  }
  if (c.errorLine) {
    EXPECT_TRUE(log_.contains(*c.errorLine)) << ::testing::PrintToString(log_.texts());
  } else {
    EXPECT_FALSE(log_.contains_substring("Error : "));
  }
  EXPECT_EQ(web::web_transfers_in_flight(), 0u);
}

// The flags come from the log-in answer and take effect once the marker request returns 200 or 201
// with code "10003". The first case shows that the marker answer's own list does not count: it
// sends three times false, yet names one and three are unlocked. Flags are matched by index: null
// unlocks nothing, "[true]" only the first name, and of five flags the last two are dropped. In
// the 500 case the status line and "response code : " are expected with no space between them.
INSTANTIATE_TEST_SUITE_P(Cases, MarkerAnswers,
                         ::testing::ValuesIn(std::vector<MarkerCase>{
                             {"AcceptedAppliesLoginFlags",
                              "[true,false,true]",
                              CannedReply::Json(200,
                                                R"({"code":"10003","data":{"marker":[false,false,false]}})"),
                              true,
                              {true, false, true},
                              std::nullopt},
                             {"CreatedCountsAsOk",
                              "[true,false,true]",
                              CannedReply::Json(201, R"({"code":"10003"})"),
                              true,
                              {true, false, true},
                              std::nullopt},
                             {"OtherCodeStaysPutSilently",
                              "[true,true,true]",
                              CannedReply::Json(200, R"({"code":"10002"})"),
                              false,
                              {false, false, false},
                              std::nullopt},
                             {"FailureStatusLogsItsCode",
                              "[true,true,true]",
                              CannedReply::Json(500, R"({"code":"30003"})"),
                              false,
                              {false, false, false},
                              "Error : HTTP/1.1 500 Internal Server Errorresponse code : 30003"},
                             {"FailureWithNonJsonBodyEndsBeforeLine",
                              "[true,true,true]",
                              CannedReply::Json(502, "<html>gateway</html>"),
                              false,
                              {false, false, false},
                              std::nullopt},
                             {"NoFlagListCountsNoneCollected",
                              "null",
                              CannedReply::Json(200, R"({"code":"10003"})"),
                              true,
                              {false, false, false},
                              std::nullopt},
                             {"ShortFlagListCountsRestNotCollected",
                              "[true]",
                              CannedReply::Json(200, R"({"code":"10003"})"),
                              true,
                              {true, false, false},
                              std::nullopt},
                             {"LongFlagListExtrasIgnored",
                              "[false,true,false,true,true]",
                              CannedReply::Json(200, R"({"code":"10003"})"),
                              true,
                              {false, true, false},
                              std::nullopt},
                         }),
                         [](const auto& p) { return p.param.name; });

// An unlocked entry gets its fields from the parts between the underscores: "Rare_Nami_1_1" gives
// "Nami", "Rare", 1 and 1. A locked one, here Rare_Blaze_0_1, must still equal a default-made
// entry, so nothing is filled in early.
TEST_F(AccountManagerTest, UnlockedEntriesAreFilledFromTheirNames) {
  Answer(CannedReply::Json(200, LoginBody("[false,false,true]")),
         CannedReply::Json(200, R"({"code":"10003"})"));
  auto& w = Start();
  ASSERT_TRUE(w.StepUntil([&] { return w.InMainMenu(); }));
  AccountManager* am = w.manager();
  ASSERT_NE(am, nullptr);
  EXPECT_EQ(am->markerCollection.at("Rare_Nami_1_1"), (AccountManagerMarkers{true, "Nami", "Rare", 1, 1}));
  EXPECT_EQ(am->markerCollection.at("Rare_Blaze_0_1"), AccountManagerMarkers{});
  // The manager survives the scene change, holding the player's data.
  EXPECT_TRUE(am->game_object().persistent());
  EXPECT_EQ(am->userData.userDetail.access_token, "access-XYZ-123");
}

// The token in the second request must be the access_token from LoginBody, not the ID token that
// the log-in itself sent. The fields are compared as an ordered list, so a change of their order
// fails too.
TEST_F(AccountManagerTest, MarkerRequestSendsTheLoginsAccessToken) {
  Answer(CannedReply::Json(200, LoginBody("[]")), CannedReply::Json(200, R"({"code":"10003"})"));
  auto& w = Start();
  ASSERT_TRUE(w.StepUntil([&] { return w.InMainMenu(); }));
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  using Fields = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(reqs[1].target, "/api");
  EXPECT_EQ(ParseFormBody(reqs[1].body),
            (Fields{{"cid", "10003"}, {"token", "access-XYZ-123"}, {"version", "1.0.0"}}));
  // The login carried the games-services account's e-mail and a real ID token.
  auto login = ParseFormBody(reqs[0].body);
  // ParseFormBody keeps wire order, so fields are picked by position: 1 is the e-mail and 3 the
  // token. The size is asserted first because the lines below index into the list.
  ASSERT_EQ(login.size(), 4u);
  EXPECT_EQ(login[1], std::make_pair(std::string("email"), std::string(test::kAccountEmail)));
  EXPECT_EQ(login[3].first, "token");
  EXPECT_FALSE(login[3].second.empty());
}

struct RefusedCase {
  std::string name;
  CannedReply login;
  bool versionPanel;  // otherwise the connection panel
  std::string googleName;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class LoginRefused : public AccountManagerTest, public ::testing::WithParamInterface<RefusedCase> {};

// Waits for whichever panel comes up first and only then checks that it is the right one and that
// the other stayed hidden. A wrong panel thus fails at once with a clear message instead of
// running into the wait's limit.
TEST_P(LoginRefused, ShowsItsPanelAndStops) {
  Answer(GetParam().login, CannedReply::Json(200, R"({"code":"10003"})"));
  auto& w = Start();
  ASSERT_TRUE(w.StepUntil(
      [&] { return w.versionPanel()->active_self() || w.connectionPanel()->active_self(); }, 20'000))
      << "the player is left waiting";
  // Gives a marker request sent by mistake the chance to reach the server before the count is
  // checked below.
  w.Settle();
  AccountManager* am = w.manager();
  ASSERT_NE(am, nullptr);
  EXPECT_EQ(am->userData.googleName, GetParam().googleName);
  EXPECT_TRUE(log_.contains("googlerespon " + GetParam().googleName));
  EXPECT_EQ(w.versionPanel()->active_self(), GetParam().versionPanel);
  EXPECT_EQ(w.connectionPanel()->active_self(), !GetParam().versionPanel);
  EXPECT_TRUE(am->markerCollection.empty());
  EXPECT_EQ(server_.request_count(), 1u) << "no marker request after a refused log-in";
}

// Only a 400 with code "30004" brings up the version panel; a refused token and every kind of
// missing or oversized answer show the connection panel. The 60-second silence is far beyond the
// fixture's 1.5-second limit, so it is the client that gives up. The endless answer offers 8 GiB
// without a declared length.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginRefused,
    ::testing::ValuesIn(std::vector<RefusedCase>{
        {"Version", CannedReply::Json(400, R"({"code":"30004","data":{}})"), true, "InvalidVersion"},
        {"Token", CannedReply::Json(401, R"({"code":"30001","data":{}})"), false, "ERROR"},
        {"NoAnswer", CannedReply::HangUp(), false, "ERROR"},
        {"NeverAnswers", CannedReply::Silent(60'000), false, "ERROR"},
        {"EndlessAnswer", CannedReply::Huge(std::size_t{8} << 30, false), false, "ERROR"},
        {"HugeAnswerHolding30004",
         [] {
           // Same status and code as the "Version" case, but 2 MiB (2,097,152 bytes) of filler
           // follow the JSON. The code at the front must not be acted on, so the connection panel
           // is expected.
           CannedReply r = CannedReply::Huge(std::size_t{2} << 20, true);
           r.status = 400;
           r.body = R"({"code":"30004"})";
           return r;
         }(),
         false, "ERROR"},
    }),
    [](const auto& p) { return p.param.name; });

// The log-in succeeds and only the marker request runs into the time-out. The connection panel
// must then appear even though the player is already logged in, and the scene must not change.
TEST_F(AccountManagerTest, MarkerRequestWithoutAnswerShowsTheConnectionWarning) {
  Answer(CannedReply::Json(200, LoginBody("[true,true,true]")), CannedReply::Silent(60'000));
  auto& w = Start();
  ASSERT_TRUE(w.StepUntil([&] { return w.connectionPanel()->active_self(); }, 20'000))
      << ::testing::PrintToString(log_.texts());
  EXPECT_FALSE(w.versionPanel()->active_self());
  EXPECT_EQ(w.engine().active_scene_name(), "Startup");
  EXPECT_TRUE(log_.contains_substring("Error : Operation timed out"))
      << ::testing::PrintToString(log_.texts());
  EXPECT_EQ(web::web_transfers_in_flight(), 0u);
}

TEST_F(AccountManagerTest, LogInSetsTheFirstLoginFlagAndLogsTheCollectionAsItIsBuilt) {
  Answer(CannedReply::Json(200, LoginBody("[true,false,true]")),
         CannedReply::Json(200, R"({"code":"10003"})"));
  auto& w = Start();
  // Read before any stepping, so the change to true further down is known to come from the
  // start-up itself.
  EXPECT_FALSE(w.manager()->GooglePlaySetting().onFirstInitLogin);
  ASSERT_TRUE(w.StepUntil([&] { return w.InMainMenu(); }));
  // The cloud save reads back its first write after the sign-in.
  EXPECT_TRUE(w.manager()->GooglePlaySetting().onFirstInitLogin);
  // One "False" per name as the collection is made, then the version of the marker request,
  // then each name with what the log-in flags made of it.
  const auto texts = log_.texts();
  const auto version = std::find(texts.begin(), texts.end(), "1.0.0");
  ASSERT_NE(version, texts.end()) << ::testing::PrintToString(texts);
  // Counts lines that are exactly "False" and come before the version line, three for kNames. The
  // later lines carry a name in front, such as "Epic_Blaze_0_2 False", and are not counted.
  EXPECT_EQ(std::count(texts.begin(), version, "False"), static_cast<long>(kNames.size()));
  // Each search starts where the last one ended, which checks the order of the lines and not just
  // that they exist.
  const auto first = std::find(version, texts.end(), "Rare_Blaze_0_1 True");
  EXPECT_NE(first, texts.end());
  EXPECT_NE(std::find(first, texts.end(), "Epic_Blaze_0_2 False"), texts.end());
}

// Unlocks that an earlier visit could not deliver, for the player the server names in its
// log-in answer, and one of another player's.
struct ResendCase {
  // `sent` is lower than the two stored unlocks when a failure stops the sending early.
  // `stillKept` is in sending order, and `collected` runs parallel to kNames.
  std::string name;
  CannedReply unlock;                  // the answer to each "20001"
  std::size_t sent;                    // unlock requests before the marker request
  std::vector<std::string> stillKept;  // the player's, afterwards
  std::vector<bool> collected;         // per name of kNames
};
void PrintTo(const ResendCase& c, std::ostream* os) { *os << c.name; }

class OutboxResend : public AccountManagerTest, public ::testing::WithParamInterface<ResendCase> {};

// Has to match the e-mail in LoginBody: the outbox is looked up by the address in the server's
// answer.
const char* kPlayer = "server-copy@example.org";

// Stores unlocks on disk, runs a start-up, then checks the requests, the log, the file and the
// collection. The log-in flags are all false, so any name that ends up unlocked owes it to the
// outbox.
TEST_P(OutboxResend, GoesBeforeTheMarkerRequest) {
  const auto& c = GetParam();
  {
    // The box is closed before the start-up, so the manager can learn of these entries only from
    // the file. kNames[2] is added before kNames[0] to show that sending follows the order of
    // adding, not that of kNames.
    UnlockOutbox box(UnlockOutbox::FileIn(DataFolder()));
    box.Add(kPlayer, kNames[2]);
    box.Add("someone.else@example.org", kNames[1]);
    box.Add(kPlayer, kNames[0]);
  }
  server_.SetHandler([&c](const RecordedRequest& r) {
    if (Cid(r) == "10002") return CannedReply::Json(200, LoginBody("[false,false,false]"));
    if (Cid(r) == "20001") return c.unlock;
    return CannedReply::Json(200, R"({"code":"10003"})");
  });
  auto& w = Start();
  ASSERT_TRUE(w.StepUntil([&] { return w.InMainMenu(); })) << ::testing::PrintToString(log_.texts());

  const auto reqs = server_.requests();
  // The log-in, the unlocks and the marker request: 4 requests when both unlocks are sent, 3 when
  // the first one gets no answer.
  ASSERT_EQ(reqs.size(), 2 + c.sent);
  EXPECT_EQ(Cid(reqs.front()), "10002");
  EXPECT_EQ(Cid(reqs.back()), "10003");
  const std::vector<std::string> order = {kNames[2], kNames[0]};
  for (std::size_t i = 0; i < c.sent; ++i) {
    using Fields = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(
        ParseFormBody(reqs[1 + i].body),
        (Fields{
            {"cid", "20001"}, {"token", "access-XYZ-123"}, {"marker_id", order[i]}, {"version", "1.0.0"}}));
  }
  // Lists two entries although three are stored: the other player's unlock is neither counted nor
  // named.
  EXPECT_TRUE(log_.contains("Unlock outbox: 2 pending: " + kNames[2] + ", " + kNames[0]));
  // Opened anew after the start-up to read what is left in the file. The other player's entry must
  // still be there in every case.
  UnlockOutbox after(UnlockOutbox::FileIn(DataFolder()));
  EXPECT_EQ(after.Pending(kPlayer), c.stillKept);
  EXPECT_EQ(after.Pending("someone.else@example.org"), std::vector<std::string>{kNames[1]});
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    EXPECT_EQ(w.manager()->markerCollection.at(kNames[i]).isUnlocked, c.collected[i]) << kNames[i];
    EXPECT_TRUE(log_.contains(kNames[i] + (c.collected[i] ? " True" : " False")));
  }
  // Looks for the first part of the e-mail and of the access token, so a shortened form in the log
  // is caught as well.
  for (const auto& line : log_.texts()) {
    EXPECT_THAT(line, Not(HasSubstr("server-copy@")));
    EXPECT_THAT(line, Not(HasSubstr("access-XYZ")));
  }
}

// A 200 with "10003" removes an unlock from the box. A 400 with "20002" drops it too, but the
// marker then stays locked. The same "20002" under status 200 is no refusal: the unlock is kept
// for a later try and still counts as collected here, as it does after a 401. When the server
// hangs up, the second unlock is not tried, yet both stay stored and collected.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutboxResend,
    ::testing::ValuesIn(std::vector<ResendCase>{
        {"Acknowledged", CannedReply::Json(200, R"({"code":"10003","data":{}})"), 2, {}, {true, false, true}},
        {"NotAcknowledgedStaysCollectedHere",
         CannedReply::Json(401, R"({"code":"30003","data":{}})"),
         2,
         {kNames[2], kNames[0]},
         {true, false, true}},
        {"OtherCodeIsNoAcknowledgement",
         CannedReply::Json(200, R"({"code":"20002"})"),
         2,
         {kNames[2], kNames[0]},
         {true, false, true}},
        {"UnknownMarkerIsDropped",
         CannedReply::Json(400, R"({"code":"20002","data":{}})"),
         2,
         {},
         {false, false, false}},
        {"NoAnswerStopsTheRest", CannedReply::HangUp(), 1, {kNames[2], kNames[0]}, {true, false, true}},
    }),
    [](const auto& p) { return p.param.name; });

// With nothing stored, only the log-in and the marker request go out, and the log does not mention
// the outbox at all.
TEST_F(AccountManagerTest, NothingPendingSendsNoUnlock) {
  Answer(CannedReply::Json(200, LoginBody("[]")), CannedReply::Json(200, R"({"code":"10003"})"));
  auto& w = Start();
  ASSERT_TRUE(w.StepUntil([&] { return w.InMainMenu(); }));
  EXPECT_EQ(server_.request_count(), 2u);
  EXPECT_FALSE(log_.contains_substring("Unlock outbox"));
}

// A 200 whose body is not JSON is treated unlike the refusals above: no panel, no "googlerespon"
// line and no collection. What remains is an error line saying "not valid JSON", which must not
// quote the body.
TEST_F(AccountManagerTest, UnreadableLoginAnswerEndsTheLoginWithNeitherPanelNorMarkerRequest) {
  Answer(CannedReply::Json(200, "<html>login-page</html>"), CannedReply::Json(200, R"({"code":"10003"})"));
  auto& w = Start();
  RunRequests(1);
  EXPECT_FALSE(w.versionPanel()->active_self());
  EXPECT_FALSE(w.connectionPanel()->active_self());
  EXPECT_TRUE(w.manager()->markerCollection.empty());
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_FALSE(log_.contains_substring("googlerespon"));
  bool reported = false;
  for (const auto& line : log_.lines()) {
    if (line.level == engine::LogLevel::Error && line.text.find("not valid JSON") != std::string::npos)
      reported = true;
    EXPECT_THAT(line.text, Not(HasSubstr("login-page")));
  }
  EXPECT_TRUE(reported) << ::testing::PrintToString(log_.texts());
}

TEST_F(AccountManagerTest, DestroyedWhileTheServerAnswersStopsQuietly) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // Runs on the server's thread and holds back the log-in answer until the test sets `release`.
  // The predicate is checked before waiting, so a release that comes first is not missed.
  server_.SetHandler([&](const RecordedRequest&) {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return release; });
    return CannedReply::Json(200, LoginBody("[true,true,true]"));
  });
  auto& w = Start();
  // From here on the log-in is under way: the request has arrived and its answer is being held.
  // Destroying the manager now and releasing afterwards makes a good answer come in for an object
  // that is gone.
  ASSERT_TRUE(w.StepUntil([&] { return server_.request_count() >= 1; }));
  engine::destroy(&w.manager()->game_object());
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  w.Settle();
  EXPECT_EQ(w.manager(), nullptr);
  // The answer would normally lead to a marker request and the main menu. A count still at one and
  // the scene still "Startup" show that nothing acted on it.
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(w.engine().active_scene_name(), "Startup");
}

// A cancelled sign-in does not stop the flow: the log-in goes out with an empty e-mail and token,
// and as the server accepts it, the main menu is reached like after any other log-in.
TEST_F(AccountManagerTest, FailedSignInStillLogsInAndTheServerDecides) {
  Answer(CannedReply::Json(200, LoginBody("[true,true,true]")),
         CannedReply::Json(200, R"({"code":"10003"})"));
  StartupConfig config;
  config.outcome = gamesvc::SignInOutcome::cancelled();
  auto& w = Start(config);
  ASSERT_TRUE(w.StepUntil([&] { return w.InMainMenu(); }));
  EXPECT_TRUE(log_.contains("Failed LoginGoogle"));
  auto login = ParseFormBody(server_.requests().at(0).body);
  ASSERT_EQ(login.size(), 4u);
  EXPECT_EQ(login[1].second, "");
  EXPECT_EQ(login[3].second, "");
}

// The values set in the scene must already be gone right after Start, both from the manager's own
// fields and from the user record, before any request is answered.
TEST_F(AccountManagerTest, SceneValuesForDummyLoginNeverReachTheRecord) {
  Answer(CannedReply::HangUp(), CannedReply::HangUp());
  StartupConfig config;
  config.keyForLogin = "scene-key";
  config.emailDummy = "scene@example.org";
  auto& w = Start(config);
  AccountManager* am = w.manager();
  ASSERT_NE(am, nullptr);
  EXPECT_EQ(am->keyForLogin, "");
  EXPECT_EQ(am->emailDummy, "");
  EXPECT_EQ(am->userData.userDetail.email, "");
  EXPECT_EQ(am->userData.userDetail.keyLoginDummy, "");
  EXPECT_EQ(am->Status(), "Ready");
  // Lets the log-in that Start set going be sent and answered before the world is torn down. Other
  // tests below end the same way.
  RunRequests(1);
}

// The observer is a plain function without an object, so what it sees is kept in static members.
// The same function can then be named again to remove it.
struct FaderSeen {
  static inline int posts = 0;
  static inline Sender sender = nullptr;
  static inline std::optional<bool> payload;
  static void On(Sender s, const Payload& e) {
    ++posts;
    sender = s;
    // The pointer form of any_cast gives null for another type instead of throwing, so `payload`
    // stays empty unless a bool was posted.
    if (const bool* b = std::any_cast<bool>(&e)) payload = *b;
  }
};

// After Start the manager is already observing, but neither the sign-in log line nor the fader
// message may have come. A single engine step then brings one fader message and both log lines in
// order.
TEST_F(AccountManagerTest, StartsSignInBeforeFirstFrameAndObservesOnlyWhileEnabled) {
  Answer(CannedReply::HangUp(), CannedReply::HangUp());
  auto& center = ReNotificationCenter::instance();
  center.AddObserver(NotificationHandler(&FaderSeen::On), ReMessageCenter::UPDATE_FADER);
  auto& w = Start();
  EXPECT_EQ(center.handler_count(ReMessageCenter::FINISH_LOGIN_GOOGLE), 1u);
  EXPECT_FALSE(log_.contains("START LOGIN GOOGLE"));
  EXPECT_EQ(FaderSeen::posts, 0);
  w.engine().step();
  // Removed before the checks because the notification center is shared and outlives this test; a
  // failed ASSERT further down would otherwise leave the observer registered.
  center.RemoveObserver(NotificationHandler(&FaderSeen::On), ReMessageCenter::UPDATE_FADER);
  EXPECT_EQ(FaderSeen::posts, 1);
  EXPECT_EQ(FaderSeen::sender, static_cast<Sender>(w.manager()));
  // An empty optional does not equal false, so this also requires that a bool was really posted.
  EXPECT_EQ(FaderSeen::payload, false);
  auto texts = log_.texts();
  auto start = std::find(texts.begin(), texts.end(), "START LOGIN GOOGLE");
  ASSERT_NE(start, texts.end());
  EXPECT_NE(std::find(start, texts.end(), "loginnn"), texts.end());
  // Switching the manager off must drop its observer and switching it on must add exactly one
  // again, or a finished sign-in would be missed or handled twice.
  w.manager()->set_enabled(false);
  EXPECT_EQ(center.handler_count(ReMessageCenter::FINISH_LOGIN_GOOGLE), 0u);
  w.manager()->set_enabled(true);
  EXPECT_EQ(center.handler_count(ReMessageCenter::FINISH_LOGIN_GOOGLE), 1u);
  RunRequests(1);
}

TEST_F(AccountManagerTest, SecondManagerRemovesItself) {
  Answer(CannedReply::HangUp(), CannedReply::HangUp());
  auto& w = Start();
  AccountManager* first = w.manager();
  // Declared outside the block so that it can still be checked after `defer` has ended. By then
  // the second object must be gone and the reference empty, with the first manager still in place
  // as the only observer.
  engine::Ref<engine::GameObject> second;
  {
    engine::Engine::DeferAwake defer;
    second = engine::GameObject::create("Another");
    second->add_component<AccountManager>();
  }
  EXPECT_FALSE(second);
  EXPECT_EQ(w.manager(), first);
  EXPECT_EQ(ReNotificationCenter::instance().handler_count(ReMessageCenter::FINISH_LOGIN_GOOGLE), 1u);
  RunRequests(1);
}

TEST_F(AccountManagerTest, WarningPanelButtonsOpenStoreAndQuit) {
  Answer(CannedReply::HangUp(), CannedReply::HangUp());
  auto& w = Start();
  w.manager()->OpenPlaystore();
  w.manager()->AppQuit();
  ASSERT_EQ(w.engine().opened_urls().size(), 1u);
  EXPECT_EQ(w.engine().opened_urls()[0],
            "https://play.google.com/store/apps/details?id=com.tazo.companion&pli=1");
  EXPECT_TRUE(w.engine().quit_requested());
  // The id is percent-encoded: the space becomes %20, "&" becomes %26 and "=" becomes %3D. Left as
  // they are, "a b&c=d" would be read as an id plus a second parameter.
  EXPECT_EQ(AccountManager::PlaystoreUrl("store.example", "a b&c=d"),
            "https://store.example/store/apps/details?id=a%20b%26c%3Dd&pli=1");
  RunRequests(1);
}

// Gathers the secrets from three places, the user record, the log-in request as sent and the
// server's answer, and looks for each in every log line of a successful start-up.
TEST_F(AccountManagerTest, LogOfFullStartUpHoldsNoSecrets) {
  Answer(CannedReply::Json(200, LoginBody("[true,false,true]")),
         CannedReply::Json(200, R"({"code":"10003"})"));
  auto& w = Start();
  ASSERT_TRUE(w.StepUntil([&] { return w.InMainMenu(); }));
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  std::vector<std::string> secrets = test::SecretsIn(w.manager()->userData);
  auto login = ParseFormBody(reqs[0].body);
  secrets.push_back(login[1].second);  // the account's e-mail
  secrets.push_back(login[3].second);  // its ID token
  secrets.push_back(LoginBody("[true,false,true]"));
  secrets.push_back("access-XYZ-123");
  for (const auto& line : log_.texts())
    for (const auto& secret : secrets) {
      // An empty string is contained in every line, so a missing value would make the next check
      // fail for the wrong reason; this stops the test with the real cause.
      ASSERT_FALSE(secret.empty());
      EXPECT_THAT(line, Not(HasSubstr(secret)));
    }
}

}  // namespace
}  // namespace tazo
