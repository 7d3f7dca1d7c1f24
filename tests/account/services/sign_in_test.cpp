/*
 * Drives a sign-in from LoginGoogle to the FINISH_LOGIN_GOOGLE notification, for success,
 * cancellation, failure and a device without an account. The parameterized test sets the outcome,
 * initializes the client, logs in and steps frames, then checks the order of log lines,
 * notification and handler. The plain tests cover what can be read before and after sign-in, the
 * client's configuration, and that the e-mail and token stay out of the log.
 */
#include <ostream>
#include "tests/account/services/support.hpp"

namespace tazo::test {
namespace {

struct SignInCase {
  const char* name;
  bool with_account;
  gamesvc::SignInOutcome outcome;
  std::vector<std::string> lines;
  bool signed_in;
};
void PrintTo(const SignInCase& c, std::ostream* os) { *os << c.name; }

class SignInEnds : public ServicesTest, public ::testing::WithParamInterface<SignInCase> {
 public:
  // What AccountManager does in its handler: read the e-mail at once.
  void ReadEmail(Sender, const Payload&) { *email_seen_ = play.GetUserEmailGoogle(); }
  // Points at a local of the running test, so it has to be set before the frame in which the
  // handler runs.
  std::string* email_seen_ = nullptr;
};

TEST_P(SignInEnds, PostsFinishOnceAfterItsTwoLinesWithoutPayload) {
  const SignInCase& c = GetParam();
  // Both values must be set before InitializeGoogle, because the setup callback of the base
  // fixture reads them when it prepares the client.
  with_account = c.with_account;
  outcome = c.outcome;
  play.InitializeGoogle();
  capture.clear();
  std::string email_in_handler = "unset";
  // Inside TEST_P `this` has the type of the generated subclass; the cast gives the handler the
  // class that declares ReadEmail. The removal below builds an equal handler the same way.
  ReNotificationCenter::instance().AddObserver(
      NotificationHandler(static_cast<SignInEnds*>(this), &SignInEnds::ReadEmail),
      ReMessageCenter::FINISH_LOGIN_GOOGLE);
  email_seen_ = &email_in_handler;

  play.LoginGoogle();
  // LoginGoogle returns before the outcome is known, so at this point only its first line may
  // exist.
  EXPECT_EQ(lines(), std::vector<std::string>{"loginnn"});
  EXPECT_TRUE(seen.empty()) << "the sign-in ends in a later frame";
  world.step(5);
  ReNotificationCenter::instance().RemoveObserver(
      NotificationHandler(static_cast<SignInEnds*>(this), &SignInEnds::ReadEmail),
      ReMessageCenter::FINISH_LOGIN_GOOGLE);

  std::vector<std::string> expected{"loginnn"};
  expected.insert(expected.end(), c.lines.begin(), c.lines.end());
  EXPECT_EQ(lines(), expected);
  ASSERT_EQ(count_seen("FINISH_LOGIN_GOOGLE"), 1u);
  // Three lines are "loginnn" and the two lines of the outcome.
  EXPECT_EQ(seen[0].lines_before, 3u) << "posted after both lines";
  EXPECT_FALSE(seen[0].payload.has_value());
  EXPECT_NE(seen[0].sender, nullptr);
  EXPECT_NE(seen[0].sender, &play) << "the callback works on a copy";
  // Observers rely on reading the e-mail inside the handler, so the player must already be signed
  // in when the notification is posted.
  EXPECT_EQ(email_in_handler, c.signed_in ? "ana@example.org" : "");
  EXPECT_EQ(play.GetUserEmailGoogle(), c.signed_in ? "ana@example.org" : "");
  EXPECT_EQ(play.GetGoogleToken().has_value(), c.signed_in);
}

// The last case keeps a successful outcome but adds no account, which shows that a missing account
// alone makes the sign-in fail.
const SignInCase kSignIns[] = {
    {"Success",
     true,
     gamesvc::SignInOutcome::signed_in(),
     {"Success Login Google", "Information regard Login is : Signed in"},
     true},
    {"Cancelled",
     true,
     gamesvc::SignInOutcome::cancelled(),
     {"Failed LoginGoogle", "Information regard Login is : Sign-in cancelled by the player"},
     false},
    {"Failed",
     true,
     gamesvc::SignInOutcome::failed("Play services unavailable"),
     {"Failed LoginGoogle", "Information regard Login is : Play services unavailable"},
     false},
    {"NoAccount",
     false,
     gamesvc::SignInOutcome::signed_in(),
     {"Failed LoginGoogle", "Information regard Login is : No account on this device"},
     false},
};
INSTANTIATE_TEST_SUITE_P(All, SignInEnds, ::testing::ValuesIn(kSignIns),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

class SignIn : public ServicesTest {};

TEST_F(SignIn, EmailIsEmptyAndTokenNoneBeforeSignIn) {
  EXPECT_EQ(play.GetUserEmailGoogle(), "") << "before the client exists";
  EXPECT_FALSE(play.GetGoogleToken());
  play.InitializeGoogle();
  EXPECT_EQ(play.GetUserEmailGoogle(), "");
  EXPECT_FALSE(play.GetGoogleToken());
}

TEST_F(SignIn, InitializeMakesTheClientTheSocialPlatformWithWhatTheAppNeeds) {
  play.InitializeGoogle();
  ASSERT_NE(gamesvc::Platform::instance(), nullptr);
  EXPECT_TRUE(gamesvc::Social::active());
  const gamesvc::Configuration& config = client().configuration();
  EXPECT_TRUE(config.saved_games());
  EXPECT_TRUE(config.email());
  EXPECT_TRUE(config.id_token());
  EXPECT_TRUE(client().debug_log());
  EXPECT_EQ(client().data_folder(), folder.path() / "data");
}

TEST_F(SignIn, DisplayNameOfTheSignedInPlayerFillsANewRecord) {
  play.InitializeGoogle();
  // A new record takes its name from the signed-in player; until there is one, the name is none
  // rather than an empty string.
  EXPECT_EQ(PlayerDetailInformation(false).googleName, std::nullopt);
  play.LoginGoogle();
  settle();
  EXPECT_EQ(PlayerDetailInformation(false).googleName, "Ana");
}

TEST_F(SignIn, WithoutInitializeTheSignInStillEndsOnce) {
  play.LoginGoogle();
  world.step(3);
  EXPECT_EQ(count_seen("FINISH_LOGIN_GOOGLE"), 1u);
  const auto l = lines();
  ASSERT_GE(l.size(), 3u);
  // Checks the line before the last one, because the last gives the reason, whose wording is not
  // fixed here.
  EXPECT_EQ(l[l.size() - 2], "Failed LoginGoogle");
}

TEST_F(SignIn, NoLineCarriesTheEmailOrTheToken) {
  initialize_and_sign_in();
  const auto token = play.GetGoogleToken();
  ASSERT_TRUE(token);
  // Runs a whole write as well, so the lines of the save chain are searched too.
  play.OpenSaveFile(false, play.SetSavefileToByte(PlayerDetailInformation(false)));
  settle();
  for (const auto& line : capture.texts()) {
    EXPECT_EQ(line.find("ana@example.org"), std::string::npos) << line;
    // The first 40 characters are searched for, so a shortened token in a line is also found.
    EXPECT_EQ(line.find(token->substr(0, 40)), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tazo::test
