/*
 * Checks how a client signs players in and what it keeps about accounts in the data folder. A
 * request only queues its result; the state of the local user and the callback are looked at again
 * after a frame has run. Accounts, the last session and profiles set aside as damaged have to
 * outlast a client, so several tests build a second one on the same folder. Two tables drive the
 * broad cases: scripted sign-in outcomes, and the ways a profile file can be unreadable.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <fstream>

#include "platform/gamesvc/error.hpp"
#include "tests/platform/gamesvc/support.hpp"

namespace gamesvc::test {
namespace {

class SignIn : public ClientTest {};

// One scripted sign-in with everything a player could see of it. On failure the report is the
// reason given to the callback, and the user name is expected to be empty.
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

// Between the request and the first frame nothing may have happened yet: no callback, no signed-in
// user, one callback pending. The checks after the frames then compare the final state with the
// table row.
TEST_P(SignInOutcomes, EndsAsScriptedAndCallsBackOnceInALaterFrame) {
  const OutcomeCase& c = GetParam();
  auto client = make_client();
  if (c.accounts >= 1) client->add_account("Ana", "ana@example.org");
  if (c.accounts >= 2) client->add_account("Bo", "bo@example.org");
  client->set_sign_in_outcome(c.outcome);

  int calls = 0;
  // Starts as the opposite of what is expected, so the comparison holds only if the callback has
  // set it.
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
  // A second frame would bring out a callback that was posted twice, or one that posts itself
  // again.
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

// With two accounts and none chosen, the first one added signs in. A chosen e-mail that isn't on
// the device fails and doesn't fall back to that first account.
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

// A configuration that requests nothing still gives the display name; the e-mail reads empty and
// there is no token, even though the player is signed in.
TEST_F(SignIn, OnlyWhatWasRequestedIsAvailable) {
  auto client = make_client(Configuration::Builder().build());
  client->add_account("Ana", "ana@example.org");
  ASSERT_TRUE(sign_in(*client));
  EXPECT_EQ(client->local_user().user_name, "Ana");
  EXPECT_EQ(client->local_user().email, "");
  EXPECT_FALSE(client->id_token());
}

// Ends the first client in an inner scope, so the second one can know about the session only from
// the data folder.
TEST_F(SignIn, SilentSignInUsesTheLastSessionOfThisMachine) {
  {
    auto client = make_client();
    client->add_account("Ana", "ana@example.org");
    client->add_account("Bo", "bo@example.org");
    // Set to true first, so that only a callback reporting failure can turn it to false. Two
    // accounts exist at this point, yet silent sign-in must not pick one by itself.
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
  // Bo was added second, so this result can't come from the rule that the first account is the
  // default.
  EXPECT_EQ(again->local_user().user_name, "Bo");
}

TEST_F(SignIn, AccountsAreStableAndKeptInOrder) {
  auto client = make_client();
  const Profile ana = client->add_account("Ana", "ana@example.org");
  const Profile bo = client->add_account("Bo", "bo@example.org");
  EXPECT_EQ(ana.subject.size(), 21u);
  EXPECT_NE(ana.subject, bo.subject);
  // The e-mail identifies the account: adding it again under another display name returns the
  // existing subject and makes no second account.
  EXPECT_EQ(client->add_account("Ana again", "ana@example.org").subject, ana.subject);
  // Added in a burst, most within one millisecond: the order must still be the order of adding.
  std::vector<std::string> added{ana.subject, bo.subject};
  for (int i = 0; i < 10; ++i)
    added.push_back(client->add_account("P" + std::to_string(i), "p" + std::to_string(i) + "@example.org").subject);
  // A new client has to rebuild the order of all twelve accounts from the folder, as it has seen
  // none of them being added.
  auto reopened = make_client();
  std::vector<std::string> listed;
  for (const auto& p : reopened->accounts()) listed.push_back(p.subject);
  EXPECT_EQ(listed, added);
  EXPECT_THROW(client->add_account("", "x@example.org"), std::invalid_argument);
  EXPECT_THROW(client->add_account("X", "no-at-sign"), std::invalid_argument);
}

// A profile that cannot be read as one, in the folder of the account with subject 123, whose
// e-mail (as far as it can be read) is leak@example.org.
struct DamagedCase {
  const char* name;
  std::string content;  // empty: a folder stands where the file should be
  // The beginning of the reason that the log gives in brackets after "is damaged".
  std::string why;
};
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedProfile : public ClientTest, public ::testing::WithParamInterface<DamagedCase> {
 protected:
  std::filesystem::path folder() const { return data.path() / "gamesvc" / "accounts" / "123"; }
  // Counts the entries of the accounts folder, which must exist by then, because the iterator
  // throws on a missing one. The test adds Ana first, and that takes care of it.
  std::size_t account_folders() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder().parent_path())) ++n;
    return n;
  }
  // Counts log lines, not occurrences, so a line that holds the text twice still counts as one.
  std::size_t logged_count(const std::string& part) const {
    std::size_t n = 0;
    for (const auto& l : log) n += l.text.find(part) != std::string::npos;
    return n;
  }
};

// The damage is planted after the client was made, so it is the call to accounts() that has to
// find it and rename the file. Ana's healthy account must stay usable throughout.
TEST_P(DamagedProfile, IsSetAsideAndNoNewAccountTakesItsPlace) {
  const auto& c = GetParam();
  auto client = make_client();
  client->add_account("Ana", "ana@example.org");
  const auto bad = folder() / "profile.json";
  // For the case without content, this creates a folder at the very path of profile.json; for the
  // others it creates only the account's folder.
  std::filesystem::create_directories(c.content.empty() ? bad : folder());
  if (!c.content.empty()) std::ofstream(bad, std::ios::binary) << c.content;

  const auto list = client->accounts();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].display_name, "Ana");
  const auto aside = folder() / "profile.json.damaged";
  EXPECT_EQ(client->damaged_profiles(), std::vector<std::filesystem::path>{aside});
  EXPECT_FALSE(std::filesystem::exists(bad));
  if (!c.content.empty()) {
    std::ifstream in(aside, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content) << "nothing of it is lost";
  }
  EXPECT_EQ(logged_count("is damaged (" + c.why), 1u) << "told once, when it is set aside";
  // The log must not repeat the player's e-mail, even when it explains why a profile couldn't be
  // read.
  for (const auto& l : log) EXPECT_EQ(l.text.find("leak@"), std::string::npos) << l.text;

  // An e-mail this machine cannot rule out gets no new subject; a known one is still found.
  const std::size_t folders = account_folders();
  // Caught by hand because the message matters too: it must name the file that was set aside.
  // ADD_FAILURE lets the remaining checks run.
  try {
    client->add_account("Leak", "leak@example.org");
    ADD_FAILURE() << "a new account was made beside the damaged one";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("profile.json.damaged on this device is damaged"));
  }
  // The refused account must not leave a new folder behind either.
  EXPECT_EQ(account_folders(), folders);
  EXPECT_EQ(client->add_account("Ana", "ana@example.org").subject, list[0].subject);

  // Its sign-in fails and says why.
  client->set_sign_in_outcome(SignInOutcome::signed_in("leak@example.org"));
  std::string report;
  bool ok = true;
  client->authenticate(SignInMode::Prompt, [&](bool s, const std::string& r) {
    ok = s;
    report = r;
  });
  frames.frame();
  EXPECT_FALSE(ok);
  EXPECT_THAT(report, ::testing::HasSubstr("is damaged; repair it"));

  // Repaired, it is an account again.
  std::filesystem::remove_all(folder());
  // The list follows the folder's present state: once the damaged profile is gone, the same client
  // accepts the e-mail that it refused before.
  EXPECT_TRUE(client->damaged_profiles().empty());
  EXPECT_EQ(client->add_account("Leak", "leak@example.org").email, "leak@example.org");
}

// TooLarge is valid JSON with 70000 characters of padding, so only its size of more than 65536
// bytes can refuse it. NulBytes passes its length, since a plain literal would stop at the first
// NUL: 16 characters, two NULs, 16 of the e-mail and the literal's own closing NUL make 35. The
// "[json.exception" reasons are the start of nlohmann::json's own messages.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedProfile,
    ::testing::ValuesIn(std::vector<DamagedCase>{
        {"CutShort", R"({"subject": "123", "email": "leak@example.org)", "not valid JSON"},
        {"NotAnObject", R"(["123", "leak@example.org"])", "not a JSON object"},
        {"NoEmail", R"({"subject":"123","display_name":"Leak"})", "[json.exception"},
        {"EmailNotText", R"({"subject":"123","display_name":"Leak","email":7})", "[json.exception"},
        {"OtherFolder", R"({"subject":"456","display_name":"Leak","email":"leak@example.org"})",
         "the subject does not match"},
        {"NoDisplayName", R"({"subject":"123","display_name":"","email":"leak@example.org"})",
         "no display name"},
        {"TooLarge",
         R"({"subject":"123","display_name":"Leak","email":"leak@example.org","pad":")" +
             std::string(70000, 'x') + "\"}",
         "larger than 65536 bytes"},
        {"NulBytes", std::string("{\"subject\":\"123\"\0\0leak@example.org", 35), "not valid JSON"},
        {"AFolder", "", "not a regular file"},
    }),
    [](const auto& p) { return std::string(p.param.name); });

// With its only profile cut down to a brace, the device must not claim to have no account. The
// report names the file that was set aside, so the player can find it.
TEST_F(SignIn, TheOnlyAccountDamagedFailsTheSignInSayingSo) {
  auto client = make_client();
  const Profile ana = client->add_account("Ana", "ana@example.org");
  std::ofstream(data.path() / "gamesvc" / "accounts" / ana.subject / "profile.json") << "{";
  bool ok = true;
  std::string report;
  client->authenticate(SignInMode::Prompt, [&](bool s, const std::string& r) {
    ok = s;
    report = r;
  });
  frames.frame();
  EXPECT_FALSE(ok);
  EXPECT_THAT(report, ::testing::HasSubstr(ana.subject + "/profile.json.damaged on this device is damaged"));
  // Still so on the next start: the set-aside file is remembered.
  auto again = make_client();
  EXPECT_THROW(again->add_account("Ana", "ana@example.org"), Error);
}

// The queued callback lives in the fixture's frame queue, not in the client. It must therefore
// carry what it needs and not reach back into the destroyed client.
TEST_F(SignIn, CallbacksStillRunAfterTheClientIsGone) {
  auto client = make_client();
  client->add_account("Ana", "ana@example.org");
  int calls = 0;
  client->authenticate(SignInMode::Prompt, [&](bool, const std::string&) { ++calls; });
  client.reset();
  frames.frame();
  EXPECT_EQ(calls, 1);
}

// Signing in isn't enough for Social to show a user; it stays inactive and empty until activate().
TEST_F(SignIn, SharedClientIsTheSocialLocalUserOnceActivated) {
  Client& client = Platform::initialize_instance(environment(), full_config());
  client.add_account("Ana", "ana@example.org");
  ASSERT_TRUE(sign_in(client));
  EXPECT_FALSE(Social::active());
  EXPECT_EQ(Social::local_user().user_name, "");
  Platform::activate();
  EXPECT_EQ(Social::local_user().user_name, "Ana");
  EXPECT_EQ(Social::local_user().email, "ana@example.org");
  // The shared client's environment points into this fixture, so it has to be dropped before the
  // test ends. The reset also takes the user away from Social.
  Platform::reset();
  EXPECT_FALSE(Social::active());
  EXPECT_EQ(Social::local_user().email, "");
}

}  // namespace
}  // namespace gamesvc::test
