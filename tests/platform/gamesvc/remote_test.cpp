// The client's remote mode against a scripted issuer: registration once, tokens for the
// device's secret, the refresh ahead of a token's end, and every way an answer can fail.
#include <sys/stat.h>

#include <deque>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/gamesvc/error.hpp"
#include "tests/platform/gamesvc/support.hpp"

namespace gamesvc::test {
namespace {

const std::string kSecret = "S3cr3t-S3cr3t_S3cr3t-S3cr3t_S3cr3t-S3cr3t_x";  // 43 characters
const std::string kSubject = "104729";

std::string registered(const std::string& subject = kSubject, const std::string& secret = kSecret) {
  return R"({"code":"10003","data":{"subject":")" + subject + R"(","secret":")" + secret + R"("}})";
}
std::string token_answer(const std::string& token, std::int64_t expires_at) {
  return R"({"code":"10003","data":{"id_token":")" + token + R"(","expires_at":)" +
         std::to_string(expires_at) + "}}";
}

struct Request {
  std::string url;
  FormFields fields;
  std::function<void(int, std::string)> done;
  std::string field(const std::string& name) const {
    for (const auto& [k, v] : fields)
      if (k == name) return v;
    return "<none>";
  }
};

class Remote : public ClientTest {
 protected:
  Remote() { clock_seconds = 1'700'000'000; }

  Environment remote_environment() {
    Environment env = environment();
    env.issuer_url = "http://issuer.test:8080/";
    env.post = [this](const std::string& url, const FormFields& fields,
                      std::function<void(int, std::string)> done) {
      requests.push_back({url, fields, std::move(done)});
    };
    return env;
  }
  std::unique_ptr<Client> make_remote() {
    return std::make_unique<Client>(remote_environment(), full_config());
  }

  // Answers the oldest request, which must go to `path`, and runs the frame that delivers it.
  void answer(const std::string& path, int status, const std::string& body) {
    ASSERT_FALSE(requests.empty()) << "no request for " << path;
    Request r = std::move(requests.front());
    requests.pop_front();
    EXPECT_EQ(r.url, "http://issuer.test:8080/" + path);
    r.done(status, body);
    frames.frame();
  }

  struct Ending {
    int calls = 0;
    bool ok = false;
    std::string report;
  };
  void authenticate(Client& c, Ending& e, SignInMode mode = SignInMode::Prompt) {
    c.authenticate(mode, [&e](bool ok, std::string report) {
      ++e.calls;
      e.ok = ok;
      e.report = std::move(report);
    });
    frames.frame();
  }

  std::string file_text(const std::string& name) const {
    std::ifstream in(data.path() / "gamesvc" / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::deque<Request> requests;
};

TEST_F(Remote, FirstSignInRegistersAndKeepsTheSecretLaterOnesOnlyTakeATokenForIt) {
  auto client = make_remote();
  EXPECT_TRUE(client->remote());
  const Profile noted = client->add_account("Ana", "ana@example.org");
  EXPECT_EQ(noted.subject, "");
  EXPECT_TRUE(requests.empty()) << "adding an account needs no network";

  Ending e;
  authenticate(*client, e);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests.front().field("email"), "ana@example.org");
  EXPECT_EQ(requests.front().field("name"), "Ana");
  answer("signin/register", 200, registered());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests.front().field("subject"), kSubject);
  EXPECT_EQ(requests.front().field("secret"), kSecret);
  EXPECT_EQ(e.calls, 0);
  EXPECT_EQ(client->pending_callbacks(), 1u);
  answer("signin/token", 200, token_answer("h.c.s", clock_seconds + 3600));
  EXPECT_EQ(e.calls, 1);
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.report, "Signed in");
  EXPECT_EQ(client->pending_callbacks(), 0u);
  EXPECT_EQ(client->local_user().id, kSubject);
  EXPECT_EQ(client->local_user().email, "ana@example.org");
  EXPECT_EQ(client->id_token(), "h.c.s");
  EXPECT_EQ(client->accounts().at(0).subject, kSubject);

  struct stat st {};
  ASSERT_EQ(::stat((data.path() / "gamesvc" / "remote-accounts.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(file_text("remote-accounts.json").find(kSecret), std::string::npos);
  for (const auto& line : log) {
    EXPECT_EQ(line.text.find(kSecret), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("ana@example.org"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("h.c.s"), std::string::npos) << line.text;
  }

  // The next start of the app: the same account again is a token request only, silent too.
  auto again = make_remote();
  EXPECT_EQ(again->add_account("Ana", "ana@example.org").subject, kSubject);
  Ending silent;
  authenticate(*again, silent, SignInMode::Silent);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests.front().field("secret"), kSecret);
  answer("signin/token", 200, token_answer("h.c.t", clock_seconds + 3600));
  EXPECT_TRUE(silent.ok);
  EXPECT_EQ(again->id_token(), "h.c.t");
}

struct FailureCase {
  const char* name;
  int register_status;
  std::string register_body;
  int token_status;  // -1: no token request is made
  std::string token_body;
  std::string report;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RemoteFailures : public Remote, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RemoteFailures, EndAsAFailedSignInOnce) {
  const FailureCase& c = GetParam();
  auto client = make_remote();
  client->add_account("Ana", "ana@example.org");
  Ending e;
  authenticate(*client, e);
  answer("signin/register", c.register_status, c.register_body);
  if (c.token_status >= 0) answer("signin/token", c.token_status, c.token_body);
  frames.frame();
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(e.calls, 1);
  EXPECT_FALSE(e.ok);
  EXPECT_EQ(e.report, "Sign-in failed: " + c.report);
  EXPECT_FALSE(client->local_user().authenticated);
  EXPECT_EQ(client->id_token(), std::nullopt);
  EXPECT_EQ(client->pending_callbacks(), 0u);
  for (const auto& line : log) EXPECT_EQ(line.text.find(kSecret), std::string::npos) << line.text;
}

const std::string kUnreadable = "the sign-in service gave an answer that cannot be read";

INSTANTIATE_TEST_SUITE_P(
    All, RemoteFailures,
    ::testing::Values(
        FailureCase{"Unreachable", 0, "", -1, "", "the sign-in service cannot be reached"},
        FailureCase{"EmailHasAnotherDevicesAccount", 409, R"({"code":"30005","data":{}})", -1, "",
                    "the e-mail has an account on the sign-in service that this device does not hold"},
        FailureCase{"ThrottledRegistration", 429, "", -1, "",
                    "too many tries at the sign-in service; try again later"},
        FailureCase{"ServerError", 500, "", -1, "", "the sign-in service answered with status 500"},
        FailureCase{"NotJson", 200, "<html>", -1, "", kUnreadable},
        FailureCase{"Oversized", 200, registered() + std::string(70 * 1024, ' '), -1, "", kUnreadable},
        FailureCase{"OtherCode", 200, R"({"code":"30001","data":{"subject":"1","secret":"x"}})", -1, "",
                    kUnreadable},
        FailureCase{"ShortSecret", 200, registered(kSubject, "abc"), -1, "", kUnreadable},
        FailureCase{"SecretOutsideTheAlphabet", 200, registered(kSubject, std::string(42, 'a') + "/"), -1, "",
                    kUnreadable},
        FailureCase{"LetterSubject", 200, registered("12x"), -1, "", kUnreadable},
        FailureCase{"SecretRefused", 200, registered(), 401, "",
                    "the sign-in service refused this device's account"},
        FailureCase{"TokenNotAJwt", 200, registered(), 200, token_answer("not-a-token", 1'700'003'600),
                    kUnreadable},
        FailureCase{"TokenTooLarge", 200, registered(), 200,
                    token_answer("a." + std::string(9000, 'b') + ".c", 1'700'003'600), kUnreadable},
        FailureCase{"TokenAlreadyEnded", 200, registered(), 200, token_answer("h.c.s", 1'700'000'000),
                    kUnreadable},
        FailureCase{"NoEnd", 200, registered(), 200, R"({"code":"10003","data":{"id_token":"h.c.s"}})",
                    kUnreadable}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Remote, TokenIsRefreshedAheadOfItsEndAndKeptUntilThen) {
  auto client = make_remote();
  client->add_account("Ana", "ana@example.org");
  Ending e;
  authenticate(*client, e);
  answer("signin/register", 200, registered());
  answer("signin/token", 200, token_answer("h.c.one", clock_seconds + 3600));
  ASSERT_TRUE(e.ok);
  const std::int64_t start = clock_seconds;

  clock_seconds = start + 3000;  // still well ahead of the end: no request
  EXPECT_EQ(client->id_token(), "h.c.one");
  EXPECT_TRUE(requests.empty());

  clock_seconds = start + 3400;  // within the last tenth: one request, the old token meanwhile
  EXPECT_EQ(client->id_token(), "h.c.one");
  EXPECT_EQ(client->id_token(), "h.c.one");
  ASSERT_EQ(requests.size(), 1u);
  answer("signin/token", 401, "");
  EXPECT_EQ(client->id_token(), "h.c.one");
  EXPECT_TRUE(requests.empty()) << "a failed refresh waits before the next try";

  clock_seconds = start + 3431;
  EXPECT_EQ(client->id_token(), "h.c.one");
  ASSERT_EQ(requests.size(), 1u);
  answer("signin/token", 0, "");

  clock_seconds = start + 3600;  // ended, and no new one: none
  EXPECT_EQ(client->id_token(), std::nullopt);
  clock_seconds = start + 3700;
  EXPECT_EQ(client->id_token(), std::nullopt);
  ASSERT_EQ(requests.size(), 1u);
  answer("signin/token", 200, token_answer("h.c.two", clock_seconds + 3600));
  EXPECT_EQ(client->id_token(), "h.c.two");
}

TEST_F(Remote, SignOutDropsTheTokenOfASignInOnItsWay) {
  auto client = make_remote();
  client->add_account("Ana", "ana@example.org");
  Ending e;
  authenticate(*client, e);
  answer("signin/register", 200, registered());
  client->sign_out();
  answer("signin/token", 200, token_answer("h.c.s", clock_seconds + 3600));
  EXPECT_EQ(e.calls, 1);
  EXPECT_FALSE(e.ok);
  EXPECT_FALSE(client->local_user().authenticated);
  EXPECT_EQ(client->id_token(), std::nullopt);
  // The registration itself is kept: the next sign-in only asks for a token.
  Ending next;
  authenticate(*client, next);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests.front().field("subject"), kSubject);
}

TEST_F(Remote, CallbacksRunInALaterFrameEvenWhenTheTransportAnswersAtOnce) {
  Environment env = remote_environment();
  env.post = [](const std::string&, const FormFields&, std::function<void(int, std::string)> done) {
    done(0, "");
    done(200, registered());  // a second answer is not heard
  };
  Client client(env, full_config());
  client.add_account("Ana", "ana@example.org");
  int calls = 0;
  client.authenticate(SignInMode::Prompt, [&](bool, std::string) { ++calls; });
  EXPECT_EQ(calls, 0);
  frames.frame();
  frames.frame();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(client.pending_callbacks(), 0u);
  EXPECT_EQ(client.accounts().at(0).subject, "");
}

TEST_F(Remote, NeedsATransportAndHasNoKey) {
  Environment env = remote_environment();
  env.post = nullptr;
  EXPECT_THROW(Client(env, full_config()), std::invalid_argument);
  auto client = make_remote();
  EXPECT_THROW(client->public_key_path(), Error);
  EXPECT_FALSE(std::filesystem::exists(data.path() / "gamesvc" / "private-key.pem"));
}

TEST_F(Remote, DamagedAccountsFileIsKeptAndFailsTheSignIn) {
  std::filesystem::create_directories(data.path() / "gamesvc");
  std::ofstream(data.path() / "gamesvc" / "remote-accounts.json") << R"({"accounts":[{"email":1}]})";
  auto client = make_remote();
  EXPECT_THROW(client->add_account("Ana", "ana@example.org"), Error);
  Ending e;
  authenticate(*client, e);
  frames.frame();
  EXPECT_EQ(e.calls, 1);
  EXPECT_FALSE(e.ok);
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(file_text("remote-accounts.json"), R"({"accounts":[{"email":1}]})");
}

}  // namespace
}  // namespace gamesvc::test
