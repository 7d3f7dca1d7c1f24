#include <gtest/gtest.h>

#include <ostream>

#include <fstream>

#include "tests/platform/gamesvc/support.hpp"

namespace gamesvc::test {
namespace {

class SignIn : public ClientTest {};

struct OutcomeCase {
  const char* name;
  int accounts;  // made before the sign-in: ana@example.org, then bo@example.org
  SignInOutcome outcome;
  bool success;
  std::string report;
  std::string user;  // display name of the signed-in player
};
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class SignInOutcomes : public ClientTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(SignInOutcomes, EndsAsScriptedAndCallsBackOnceInALaterFrame) {
  const OutcomeCase& c = GetParam();
  auto client = make_client();
  if (c.accounts >= 1) client->add_account("Ana", "ana@example.org");
  if (c.accounts >= 2) client->add_account("Bo", "bo@example.org");
  client->set_sign_in_outcome(c.outcome);

  int calls = 0;
  bool success = !c.success;
  std::string report;
  client->authenticate(SignInMode::Prompt, [&](bool ok, std::string text) {
    ++calls;
    success = ok;
    report = std::move(text);
  });
  EXPECT_EQ(calls, 0) << "the callback must not run inside the request";
  EXPECT_FALSE(client->local_user().authenticated);
  EXPECT_EQ(client->pending_callbacks(), 1u);
  frames.frame();
  frames.frame();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(client->pending_callbacks(), 0u);
  EXPECT_EQ(success, c.success);
  EXPECT_EQ(report, c.report);
  const LocalUser user = client->local_user();
  EXPECT_EQ(user.authenticated, c.success);
  EXPECT_EQ(user.user_name, c.user);
  EXPECT_EQ(client->id_token().has_value(), c.success);
  if (!c.success) {
    EXPECT_EQ(user.email, "");
  }
}

const OutcomeCase kOutcomes[] = {
    {"FirstAccountByDefault", 2, SignInOutcome::signed_in(), true, "Signed in", "Ana"},
    {"ChosenByEmail", 2, SignInOutcome::signed_in("bo@example.org"), true, "Signed in", "Bo"},
    {"Cancelled", 1, SignInOutcome::cancelled(), false, "Sign-in cancelled by the player", ""},
    {"FailedWithReport", 1, SignInOutcome::failed("Play services missing"), false, "Play services missing",
     ""},
    {"NoAccount", 0, SignInOutcome::signed_in(), false, "No account on this device", ""},
    {"UnknownAccount", 1, SignInOutcome::signed_in("zed@example.org"), false,
     "The chosen account is not on this device", ""},
};
INSTANTIATE_TEST_SUITE_P(All, SignInOutcomes, ::testing::ValuesIn(kOutcomes),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(SignIn, EmailAndTokenReadEmptyUntilSignedIn) {
  auto client = make_client();
  client->add_account("Ana", "ana@example.org");
  EXPECT_EQ(client->local_user().email, "");
  EXPECT_FALSE(client->id_token());
  ASSERT_TRUE(sign_in(*client));
  EXPECT_EQ(client->local_user().email, "ana@example.org");
  EXPECT_TRUE(client->id_token());
  client->sign_out();
  EXPECT_EQ(client->local_user().email, "");
  EXPECT_FALSE(client->id_token());
}

TEST_F(SignIn, OnlyWhatWasRequestedIsAvailable) {
  auto client = make_client(Configuration::Builder().build());
  client->add_account("Ana", "ana@example.org");
  ASSERT_TRUE(sign_in(*client));
  EXPECT_EQ(client->local_user().user_name, "Ana");
  EXPECT_EQ(client->local_user().email, "");
  EXPECT_FALSE(client->id_token());
}

TEST_F(SignIn, SilentSignInUsesTheLastSessionOfThisMachine) {
  {
    auto client = make_client();
    client->add_account("Ana", "ana@example.org");
    client->add_account("Bo", "bo@example.org");
    bool ok = true;
    client->authenticate(SignInMode::Silent, [&](bool s, const std::string&) { ok = s; });
    frames.frame();
    EXPECT_FALSE(ok) << "nobody signed in before";
    client->set_sign_in_outcome(SignInOutcome::signed_in("bo@example.org"));
    ASSERT_TRUE(sign_in(*client));
  }
  auto again = make_client();
  bool ok = false;
  again->authenticate(SignInMode::Silent, [&](bool s, const std::string&) { ok = s; });
  frames.frame();
  EXPECT_TRUE(ok);
  EXPECT_EQ(again->local_user().user_name, "Bo");
}

TEST_F(SignIn, AccountsAreStableAndKeptInOrder) {
  auto client = make_client();
  const Profile ana = client->add_account("Ana", "ana@example.org");
  const Profile bo = client->add_account("Bo", "bo@example.org");
  EXPECT_EQ(ana.subject.size(), 21u);
  EXPECT_NE(ana.subject, bo.subject);
  EXPECT_EQ(client->add_account("Ana again", "ana@example.org").subject, ana.subject);
  auto reopened = make_client();
  const auto list = reopened->accounts();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].subject, ana.subject);
  EXPECT_EQ(list[1].subject, bo.subject);
  EXPECT_THROW(client->add_account("", "x@example.org"), std::invalid_argument);
  EXPECT_THROW(client->add_account("X", "no-at-sign"), std::invalid_argument);
}

TEST_F(SignIn, DamagedProfileIsSkippedAndKept) {
  auto client = make_client();
  client->add_account("Ana", "ana@example.org");
  const auto bad = data.path() / "gamesvc" / "accounts" / "123" / "profile.json";
  std::filesystem::create_directories(bad.parent_path());
  std::ofstream(bad) << R"({"subject": "123", "email": "leak@example.org)";  // cut short
  const auto list = client->accounts();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].display_name, "Ana");
  EXPECT_TRUE(std::filesystem::exists(bad));
  EXPECT_TRUE(logged("skipping the account profile"));
  EXPECT_FALSE(logged("leak@")) << "the file's content stays out of the log";
}

TEST_F(SignIn, CallbacksStillRunAfterTheClientIsGone) {
  auto client = make_client();
  client->add_account("Ana", "ana@example.org");
  int calls = 0;
  client->authenticate(SignInMode::Prompt, [&](bool, const std::string&) { ++calls; });
  client.reset();
  frames.frame();
  EXPECT_EQ(calls, 1);
}

TEST_F(SignIn, SharedClientIsTheSocialLocalUserOnceActivated) {
  Client& client = Platform::initialize_instance(environment(), full_config());
  client.add_account("Ana", "ana@example.org");
  ASSERT_TRUE(sign_in(client));
  EXPECT_FALSE(Social::active());
  EXPECT_EQ(Social::local_user().user_name, "");
  Platform::activate();
  EXPECT_EQ(Social::local_user().user_name, "Ana");
  EXPECT_EQ(Social::local_user().email, "ana@example.org");
  Platform::reset();
  EXPECT_FALSE(Social::active());
  EXPECT_EQ(Social::local_user().email, "");
}

}  // namespace
}  // namespace gamesvc::test
