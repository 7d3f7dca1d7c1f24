// The sign-in issuer beside the game server: registration, tokens, what the game server then
// trusts, and the guesses, inputs and files it must not give way to.
#include "platform/gamesvc/id_token.hpp"
#include "server/issuer.hpp"
#include "tests/server/program_support.hpp"
#include "tests/server/server_fixture.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tazo::server {
namespace {

namespace fs = std::filesystem;

// The server's URL ends in a slash and the path constants begin with one, so the path's first
// character is dropped to avoid a double slash. An empty path would make substr throw.
std::string Url(const Server& s, std::string_view path) { return s.url() + std::string(path.substr(1)); }

// A server with an issuer in the test's folder.
class IssuerFixture : public ServerFixture {
 protected:
  // Stands in for the base SetUp rather than extending it. The temporary stream closes at the end
  // of its statement, so the PEM file is complete on disk before the server starts.
  void SetUp() override {
    std::ofstream(dir_.str("issuer.pem")) << Keys().issuer.public_pem();
    db_ = std::make_unique<TestDatabase>(store_kind(), dir_);
    start(issuer_config());
  }

  // Each call names the same sign-in folder, so a second Server built from it meets the accounts
  // and key that the first one left there. The restart, second-server and damaged-file tests rely
  // on this.
  Config issuer_config() {
    Config c = base_config();
    c.sign_in_folder = dir_.str("sign-in");
    return c;
  }

  testkit::HttpResult register_account(const std::string& email, const std::string& name = "Ana") {
    return testkit::PostForm(Url(*server_, kRegisterPath), {{"email", email}, {"name", name}});
  }
  testkit::HttpResult token(const std::string& subject, const std::string& secret) {
    return testkit::PostForm(Url(*server_, kTokenPath), {{"subject", subject}, {"secret", secret}});
  }

  // What a new registration hands out. The secret has to be kept from here: a later registration
  // that proves it gets an empty string back.
  struct Registered {
    std::string subject, secret;
  };
  // Registers and expects success. It uses EXPECT because the ASSERT macros return without a value
  // and do not compile in a function that returns one.
  Registered registered(const std::string& email) {
    auto r = register_account(email);
    EXPECT_EQ(r.status, 200) << r.body;
    return {r.json()["data"]["subject"], r.json()["data"]["secret"]};
  }
  // Trades the secret for a new token over HTTP, so it fails with 429 while the subject is
  // throttled.
  std::string id_token(const Registered& a) {
    auto r = token(a.subject, a.secret);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["data"]["id_token"];
  }
};

// Fixed to one store, so the tests below run once; the class after it repeats its test on each
// store.
class SignInIssuer : public IssuerFixture {
 protected:
  StoreKind store_kind() const override { return StoreKind::kSqlite; }
};

class SignInIssuerOnStores : public OnEachStore<IssuerFixture> {};

// The whole road: a device registers, trades its secret for a token, logs in to the game
// server with it and unlocks a medallion that the server then keeps.
TEST_P(SignInIssuerOnStores, RegisteredDeviceLogsInAndUnlocks) {
  Registered a = registered("ana@example.org");
  std::string t = id_token(a);
  auto login = login_google("ana@example.org", t);
  ASSERT_EQ(login.status, 200) << login.body;
  std::string access = login.json()["data"]["access_token"];
  // The same index, 3, is used to unlock by name and to read the flag back, so the reply's order
  // must match marker_names().
  ASSERT_EQ(unlock(access, marker_names()[3]).status, 200);
  auto m = markers(access);
  ASSERT_EQ(m.status, 200);
  EXPECT_TRUE(m.json()["data"]["marker"][3].get<bool>());
  // The token cannot log in another e-mail.
  EXPECT_EQ(login_google("someone@example.org", t).status, 401);
}
INSTANTIATE_TEST_SUITE_P(Stores, SignInIssuerOnStores, ::testing::ValuesIn(AllStores()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SignInIssuer, TokensCarryTheDesktopClaims) {
  Registered a = registered("claims@example.org");
  auto r = token(a.subject, a.secret);
  ASSERT_EQ(r.status, 200) << r.body;
  std::string t = r.json()["data"]["id_token"];
  // Decodes the i-th dot-separated part of a token. For "aa.bb.cc" and i = 1 the loop moves b past
  // the first dot to 3, the next dot is at 5, and substr(3, 2) gives "bb". For the last part find
  // returns npos and substr stops at the end of the string.
  auto part = [](const std::string& jwt, int i) {
    std::size_t b = 0;
    for (int k = 0; k < i; ++k) b = jwt.find('.', b) + 1;
    std::string seg = jwt.substr(b, jwt.find('.', b) - b);
    return nlohmann::json::parse(*DecodeBase64Url(seg));
  };
  auto header = part(t, 0), claims = part(t, 1);
  // Member for member what the desktop's own signer writes.
  auto desktop = gamesvc::TokenSigner::load_or_create(dir_.path() / "desktop");
  // The subject, e-mail and times here are arbitrary, since just the member names of this token
  // are compared.
  gamesvc::TokenClaims dc{"tazo-gamesvc", "tazo-app", "1", "d@example.org", 1, 2};
  const std::string dt = desktop.mint(dc);
  // nlohmann::json walks an object in key order, so equal lists mean the same set of members, with
  // none missing or added, whatever order they were written in.
  auto names = [](const nlohmann::json& j) {
    std::vector<std::string> out;
    for (const auto& [k, v] : j.items()) out.push_back(k);
    return out;
  };
  EXPECT_EQ(names(header), names(part(dt, 0)));
  EXPECT_EQ(names(claims), names(part(dt, 1)));
  EXPECT_EQ(header["alg"], "RS256");
  EXPECT_EQ(header["kid"], server_->sign_in_kid());
  EXPECT_EQ(claims["iss"], "tazo-gamesvc");
  EXPECT_EQ(claims["aud"], "tazo-app");
  EXPECT_EQ(claims["sub"], a.subject);
  EXPECT_EQ(claims["email"], "claims@example.org");
  // Exact equality works because the server reads the test's clock, which stands still during this
  // test.
  EXPECT_EQ(claims["iat"].get<std::int64_t>(), clock_.load());
  EXPECT_EQ(claims["exp"].get<std::int64_t>(), clock_.load() + 3600);
  EXPECT_EQ(r.json()["data"]["expires_at"], claims["exp"]);
}

// No account take-over: an e-mail that has an account is registered again only by the device
// that holds its secret, and nothing new is handed out then.
TEST_F(SignInIssuer, ExistingEmailNeedsItsSecret) {
  Registered ana = registered("ana@example.org");
  Registered bob = registered("bob@example.org");
  auto again = register_account("ana@example.org", "Mallory");
  EXPECT_EQ(again.status, 409) << again.body;
  EXPECT_EQ(again.json()["code"], "30005");
  EXPECT_FALSE(again.json()["data"].contains("secret"));

  auto with = [&](const Registered& proof) {
    return testkit::PostForm(Url(*server_, kRegisterPath), {{"email", "ana@example.org"},
                                                            {"name", "Ana"},
                                                            {"subject", proof.subject},
                                                            {"secret", proof.secret}});
  };
  // Bob's subject and secret are a valid pair, but for another e-mail. The next try joins Ana's
  // subject to Bob's secret, so knowing her subject is not enough either.
  EXPECT_EQ(with(bob).status, 401);  // another account's secret
  EXPECT_EQ(with(Registered{ana.subject, bob.secret}).status, 401);
  auto proved = with(ana);
  ASSERT_EQ(proved.status, 200) << proved.body;
  EXPECT_EQ(proved.json()["data"]["subject"], ana.subject);
  EXPECT_EQ(proved.json()["data"]["secret"], "");
  // Ana's secret still works, so the refused tries changed nothing.
  EXPECT_EQ(login_google("ana@example.org", id_token(ana)).status, 200);
}

// Bob's secret is well formed, so the tries fail as wrong (401) and not as malformed (400).
TEST_F(SignInIssuer, WrongSecretsAreRefusedThenThrottled) {
  Registered a = registered("ana@example.org");
  Registered other = registered("bob@example.org");
  int refused = 0, throttled = 0;
  std::string retry;
  for (int i = 0; i < 8; ++i) {
    auto r = token(a.subject, other.secret);
    refused += r.status == 401;
    if (r.status == 429) {
      ++throttled;
      retry = r.head;
    }
  }
  // The clock does not move during the loop, so no tries are earned back: of 8 requests 5 are
  // refused and 3 throttled, which leaves none with another status.
  EXPECT_EQ(refused, 5);  // the burst per subject
  EXPECT_EQ(throttled, 3);
  EXPECT_NE(retry.find("Retry-After"), std::string::npos);
  // While throttled even the right secret waits: guesses cannot be told from it.
  EXPECT_EQ(token(a.subject, a.secret).status, 429);
  // Another account is not held up by them.
  EXPECT_EQ(token(other.subject, other.secret).status, 200);
  // Moves the test clock 13 seconds instead of sleeping, enough for the subject to earn back at
  // least one try.
  clock_ += 13;
  EXPECT_EQ(token(a.subject, a.secret).status, 200);
}

TEST_F(SignInIssuer, TrustsItsOwnKeyAndTheConfiguredOnesOnly) {
  Registered a = registered("ana@example.org");
  EXPECT_EQ(login_google("ana@example.org", id_token(a)).status, 200);
  // The key given with --public-key still works beside it.
  EXPECT_EQ(
      login_google("key@example.org", testkit::MintIdToken(Keys().issuer, "key@example.org", clock_)).status,
      200);
  // A key nobody configured, even with this issuer's kid in its header.
  auto claims = testkit::IdTokenClaims("ana@example.org", clock_);
  // Here the kid itself is unknown to the server. The next check uses a kid it does know with a
  // signature from the wrong key, so finding the key by its kid must not be enough.
  EXPECT_EQ(
      login_google("ana@example.org",
                   testkit::MintToken(Keys().stranger, testkit::IdTokenHeader(Keys().stranger.kid()), claims))
          .status,
      401);
  EXPECT_EQ(login_google(
                "ana@example.org",
                testkit::MintToken(Keys().stranger, testkit::IdTokenHeader(server_->sign_in_kid()), claims))
                .status,
            401);

  // Another server's issuer: its tokens are not trusted here.
  testing::TempFolder other_dir("tazo-signin-other");
  // Its own database and folder give this server separate accounts and a separate key. Its tokens
  // carry the same issuer and audience, so the signing key is what sets them apart.
  Config oc = base_config();
  oc.database_path = other_dir.str("other.db");
  oc.sign_in_folder = other_dir.str("sign-in");
  Server other(oc);
  other.start();
  auto reg = testkit::PostForm(Url(other, kRegisterPath), {{"email", "eve@example.org"}, {"name", "Eve"}});
  ASSERT_EQ(reg.status, 200);
  auto tok = testkit::PostForm(Url(other, kTokenPath), {{"subject", reg.json()["data"]["subject"]},
                                                        {"secret", reg.json()["data"]["secret"]}});
  ASSERT_EQ(tok.status, 200);
  EXPECT_NE(other.sign_in_kid(), server_->sign_in_kid());
  EXPECT_EQ(login_google("eve@example.org", tok.json()["data"]["id_token"]).status, 401);

  // Without an issuer its paths are not there.
  Config plain = base_config();
  plain.database_path = other_dir.str("plain.db");
  Server bare(plain);
  bare.start();
  // 404 and not 400 or 401: without a sign-in folder the request never reaches the checks on its
  // fields.
  EXPECT_EQ(testkit::PostForm(Url(bare, kTokenPath), {{"subject", "1"}, {"secret", "x"}}).status, 404);
}

// The account, its secret and the key outlive the server; a second server on the same folder
// is refused rather than let two copies of the accounts overwrite each other.
TEST_F(SignInIssuer, AccountsAndKeyOutliveTheServer) {
  Registered a = registered("ana@example.org");
  const std::string kid = server_->sign_in_kid();
  // The fixture's server still holds the folder, and the constructor itself throws, before any
  // start().
  EXPECT_THROW(Server{issuer_config()}, StartError);
  // The running server must let go of the folder before its successor opens it, or this would fail
  // with the same StartError.
  start(issuer_config());
  EXPECT_EQ(server_->sign_in_kid(), kid);
  EXPECT_EQ(login_google("ana@example.org", id_token(a)).status, 200);
  EXPECT_EQ(register_account("ana@example.org").status, 409);

  struct stat st {};
  ASSERT_EQ(::stat(dir_.str("sign-in/private-key.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir_.str("sign-in/accounts.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The secret is kept only as a hash.
  std::ifstream in(dir_.str("sign-in/accounts.json"));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().find(a.secret), std::string::npos);
  // Guards the check above, which would also pass if the file were empty or could not be read.
  EXPECT_NE(text.str().find(a.subject), std::string::npos);
}

TEST_F(SignInIssuer, DamagedFilesStopTheStartAndAreKept) {
  registered("ana@example.org");
  // Frees the folder first, so that the StartError below comes from the damage and not from a
  // second server on the same folder.
  server_.reset();
  const std::string file = dir_.str("sign-in/accounts.json");
  std::string damaged;
  {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    // Half of a JSON document does not parse. The inner scope closes the reader before the file is
    // rewritten.
    damaged = s.str().substr(0, s.str().size() / 2);
  }
  std::ofstream(file, std::ios::trunc) << damaged;
  EXPECT_THROW(Server{issuer_config()}, StartError);
  std::ifstream in(file);
  std::stringstream after;
  after << in.rdbuf();
  // The refused start must leave the file byte for byte as it was, with no repair and no fresh,
  // empty table in its place.
  EXPECT_EQ(after.str(), damaged);

  // With the damaged file gone, the key's mode, now 0640 instead of 0600, is the one reason left
  // to refuse. A missing accounts file is no error, as a new folder has none.
  fs::remove(file);
  fs::permissions(dir_.str("sign-in/private-key.pem"), fs::perms::group_read, fs::perm_options::add);
  EXPECT_THROW(Server{issuer_config()}, StartError);
}

// The request reader's limits hold for the issuer's paths as for the endpoint.
TEST_F(SignInIssuer, BodiesPastTheLimitAreRefused) {
  // A secret that is merely too long gets 400, as in the LongSecret case below. 413 shows that the
  // size of the body is judged before its fields.
  auto r =
      testkit::PostForm(Url(*server_, kTokenPath), {{"subject", "1"}, {"secret", std::string(20000, 'A')}});
  EXPECT_EQ(r.status, 413) << r.body;
  auto other = testkit::PostForm(server_->url() + "signin/other", {{"subject", "1"}});
  EXPECT_EQ(other.status, 404);
}

TEST_F(SignInIssuer, AFullTableTakesNoMoreAccounts) {
  Config c = issuer_config();
  c.sign_in_max_accounts = 1;
  start(c);
  registered("ana@example.org");
  auto full = register_account("bob@example.org");
  EXPECT_EQ(full.status, 503) << full.body;
  // A known e-mail still gets 409 and not 503, so the look-up comes before the check for room.
  EXPECT_EQ(register_account("ana@example.org").status, 409);
}

// The fields must keep repeated names, as the TwiceGiven case sends two subjects.
struct BadRequest {
  const char* name;
  std::string_view path;
  testkit::Fields fields;
};

// SignInIssuer is already a gtest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class SignInRefusals : public SignInIssuer, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(SignInRefusals, MalformedRequestsAreRefused) {
  auto r = testkit::PostForm(Url(*server_, GetParam().path), GetParam().fields);
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(r.json()["code"], "40000");
}

// Well formed, so that in the cases using it the subject alone is what earns the 400.
const std::string kSecret(43, 'A');

// Each case breaks one rule and keeps the rest of the request valid. In BadUtf8Name, C3 opens a
// two-byte sequence but 28 is not a continuation byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignInRefusals,
    ::testing::Values(
        BadRequest{"NoEmail", kRegisterPath, {{"name", "Ana"}}},
        BadRequest{"NoName", kRegisterPath, {{"email", "a@b.c"}}},
        BadRequest{"BadEmail", kRegisterPath, {{"email", "nobody"}, {"name", "Ana"}}},
        BadRequest{"ControlInName", kRegisterPath, {{"email", "a@b.c"}, {"name", "A\nna"}}},
        BadRequest{"LongName", kRegisterPath, {{"email", "a@b.c"}, {"name", std::string(65, 'n')}}},
        BadRequest{"BadUtf8Name", kRegisterPath, {{"email", "a@b.c"}, {"name", "\xC3\x28"}}},
        BadRequest{
            "SubjectWithoutSecret", kRegisterPath, {{"email", "a@b.c"}, {"name", "A"}, {"subject", "1"}}},
        BadRequest{"NoSecret", kTokenPath, {{"subject", "123"}}},
        BadRequest{"NoSubject", kTokenPath, {{"secret", kSecret}}},
        BadRequest{"LetterSubject", kTokenPath, {{"subject", "12a"}, {"secret", kSecret}}},
        BadRequest{"LongSubject", kTokenPath, {{"subject", std::string(33, '1')}, {"secret", kSecret}}},
        BadRequest{"LongSecret", kTokenPath, {{"subject", "1"}, {"secret", std::string(65, 'A')}}},
        BadRequest{"TwiceGiven", kTokenPath, {{"subject", "1"}, {"subject", "2"}, {"secret", kSecret}}}),
    [](const auto& p) { return std::string(p.param.name); });

// The program with --sign-in-dir, at the most talkative log level: the whole road and the
// refusals, and no secret, token or e-mail in its log.
TEST(SignInProgram, LogsNoSecretTokenOrEmail) {
  testing::TempFolder dir("tazo-signin-program");
  const std::string log = dir.str("server.log");
  // Port 0 lets the system pick a free port, so the address has to be learned from the program's
  // log.
  pid_t pid = Spawn({"--port", "0", "--database", dir.str("server.db"), "--sign-in-dir", dir.str("sign-in"),
                     "--log-level", "trace"},
                    log);
  const std::string url = WaitForListening(pid, log);
  ASSERT_FALSE(url.empty());
  const std::string email = "secret-holder@example.org";
  auto reg = testkit::PostForm(url + "signin/register", {{"email", email}, {"name", "Holder"}});
  ASSERT_EQ(reg.status, 200) << reg.body;
  const std::string subject = reg.json()["data"]["subject"], secret = reg.json()["data"]["secret"];
  auto tok = testkit::PostForm(url + "signin/token", {{"subject", subject}, {"secret", secret}});
  ASSERT_EQ(tok.status, 200);
  const std::string id_token = tok.json()["data"]["id_token"];
  auto login =
      testkit::PostForm(url, {{"cid", "10002"}, {"email", email}, {"version", "1.0.0"}, {"token", id_token}});
  EXPECT_EQ(login.status, 200) << login.body;
  EXPECT_EQ(testkit::PostForm(url + "signin/register", {{"email", email}, {"name", "Other"}}).status, 409);
  // Changes the first character to another letter, "Axy" to "Bxy" and "xyz" to "Ayz", so the
  // secret is surely wrong but keeps its form and gets 401, not 400.
  std::string wrong = secret;
  wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
  EXPECT_EQ(testkit::PostForm(url + "signin/token", {{"subject", subject}, {"secret", wrong}}).status, 401);
  // The program is stopped and waited for before its log is read, so the text includes what it
  // writes up to its exit.
  kill(pid, SIGTERM);
  Wait(pid);
  const std::string text = ReadFile(log);
  // These two finds prove that the log covers the registration and the refusal; without them the
  // search for hidden values would pass on an empty log.
  EXPECT_NE(text.find("registered an account"), std::string::npos) << text;
  EXPECT_NE(text.find("wrong subject or secret"), std::string::npos) << text;
  // The wrong secret is searched for too: it differs from the real one in a single character, so
  // logging a failed guess would give nearly all of it away.
  for (const std::string& hidden :
       {secret, wrong, id_token, email, std::string(login.json()["data"]["access_token"])})
    EXPECT_EQ(text.find(hidden), std::string::npos) << text;
}

}  // namespace
}  // namespace tazo::server
