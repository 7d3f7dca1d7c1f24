/*
 * Checks the achievements service through a signed-in client that reads a definitions file written
 * by the fixture. Requests answer through callbacks that run in a later frame, so the helpers make
 * a request, run one frame and return what arrived. Progress is kept per account and outlives the
 * client, while definitions come from the file in its own order. The later tests call the parser
 * directly with faulty texts, and finally with the definitions in the assets folder.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <fstream>

#include "platform/gamesvc/achievements.hpp"
#include "platform/gamesvc/error.hpp"
#include "tests/platform/gamesvc/support.hpp"

namespace gamesvc::test {
namespace {

// The id "first" appears twice on purpose: a repeated id is accepted, and both entries are listed.
constexpr const char* kDefinitions = R"([
  {"id": "first", "title": "First", "description": "Find one.", "points": 10},
  {"id": "ten", "title": "Ten", "description": "Find ten.", "points": 25, "incremental": true, "total_steps": 10},
  {"id": "secret", "title": "Secret", "description": "Hidden.", "points": 5, "hidden": true},
  {"id": "first", "title": "Again", "description": "Repeated id.", "points": 99}
])";

class AchievementsTest : public ClientTest {
 protected:
  void SetUp() override {
    achievements_file = data.path() / "achievements.json";
    std::ofstream(achievements_file) << kDefinitions;
    client = make_client();
    client->add_account("Ana", "ana@example.org");
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs without a
    // signed-in account.
    ASSERT_TRUE(sign_in(*client));
  }
  // An empty result means that the service reported no list or that the callback did not run
  // within the one frame. An empty list inside the optional is a different answer: signed in, but
  // with nothing to show.
  std::optional<std::vector<AchievementDescription>> descriptions() {
    std::optional<std::vector<AchievementDescription>> out;
    client->achievements().load_descriptions([&](auto list) { out = std::move(list); });
    frames.frame();
    return out;
  }
  std::optional<std::vector<AchievementProgress>> progress() {
    std::optional<std::vector<AchievementProgress>> out;
    client->achievements().load_achievements([&](auto list) { out = std::move(list); });
    frames.frame();
    return out;
  }
  // Also checks the callback contract on each use: never called from within increment() itself,
  // and exactly once by the end of the next frame.
  bool increment(const std::string& id, int steps) {
    bool ok = false;
    int calls = 0;
    client->achievements().increment(id, steps, [&](bool s) {
      ok = s;
      ++calls;
    });
    EXPECT_EQ(calls, 0);
    frames.frame();
    EXPECT_EQ(calls, 1);
    return ok;
  }
  std::vector<std::string> description_ids() {
    std::vector<std::string> ids;
    // Kept in a named local because, before C++23, a range-for over descriptions().value() would
    // refer into a temporary already destroyed. value() throws if there is no list, which fails
    // the test.
    const auto list = descriptions();
    for (const auto& d : list.value()) ids.push_back(d.id);
    return ids;
  }

  std::unique_ptr<Client> client;
};

TEST_F(AchievementsTest, DescriptionsComeInFileOrderWithHiddenOnesLeftOut) {
  EXPECT_EQ(description_ids(), (std::vector<std::string>{"first", "ten", "first"}));
  const auto d = descriptions().value();
  EXPECT_EQ(d[1].title, "Ten");
  EXPECT_EQ(d[1].unachieved_description, "Find ten.");
  EXPECT_EQ(d[1].points, 25);
  EXPECT_TRUE(d[1].incremental);
  EXPECT_EQ(d[1].total_steps, 10);
  EXPECT_TRUE(progress().value().empty()) << "nothing started yet";
}

TEST_F(AchievementsTest, IncrementsCountStepsUpToTheTotal) {
  ASSERT_TRUE(increment("ten", 1));
  ASSERT_TRUE(increment("ten", 3));
  auto p = progress().value();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].id, "ten");
  EXPECT_EQ(p[0].current_steps, 4);
  EXPECT_DOUBLE_EQ(p[0].percent_completed, 40.0);
  EXPECT_FALSE(p[0].completed);
  // 4 + 50 would be 54, but the count stops at the total of 10 and the achievement completes.
  ASSERT_TRUE(increment("ten", 50));
  p = progress().value();
  EXPECT_EQ(p[0].current_steps, 10);
  EXPECT_DOUBLE_EQ(p[0].percent_completed, 100.0);
  EXPECT_TRUE(p[0].completed);
}

struct RefusedCase {
  const char* name;
  const char* id;
  int steps;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
// Takes the signed-in client from AchievementsTest and adds only the parameter, so each case
// starts with no progress.
class RefusedIncrements : public AchievementsTest, public ::testing::WithParamInterface<RefusedCase> {};
TEST_P(RefusedIncrements, FailAndChangeNothing) {
  EXPECT_FALSE(increment(GetParam().id, GetParam().steps));
  // A refused increment must not even leave an entry with zero steps behind.
  EXPECT_TRUE(progress().value().empty());
}
// "first" exists but is not incremental, so it is refused for its kind and not for its id. "ten"
// would accept steps, so its rows fail on the count alone.
const RefusedCase kRefused[] = {{"UnknownId", "nope", 1},
                                {"NotIncremental", "first", 1},
                                {"ZeroSteps", "ten", 0},
                                {"NegativeSteps", "ten", -2}};
INSTANTIATE_TEST_SUITE_P(All, RefusedIncrements, ::testing::ValuesIn(kRefused),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(AchievementsTest, HiddenAchievementShowsOnceAchieved) {
  bool ok = false;
  client->achievements().unlock("secret", [&](bool s) { ok = s; });
  frames.frame();
  ASSERT_TRUE(ok);
  // Once achieved, "secret" appears at its place in the file, between "ten" and the repeated
  // "first", and not at the end.
  EXPECT_EQ(description_ids(), (std::vector<std::string>{"first", "ten", "secret", "first"}));
  const auto p = progress().value();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_TRUE(p[0].completed);
}

TEST_F(AchievementsTest, ProgressBelongsToTheAccountAndSurvivesAReopen) {
  ASSERT_TRUE(increment("ten", 2));
  client->add_account("Bo", "bo@example.org");
  // Selects Bo for the next sign-in. The setting belongs to this client, so the one made below
  // signs in as Ana again.
  client->set_sign_in_outcome(SignInOutcome::signed_in("bo@example.org"));
  ASSERT_TRUE(sign_in(*client));
  EXPECT_TRUE(progress().value().empty());

  // The new client is built before the assignment destroys the old one, so the two steps must be
  // found again in what was stored and not in memory.
  client = make_client();
  ASSERT_TRUE(sign_in(*client));  // Ana, the first account
  const auto p = progress().value();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].current_steps, 2);
}

TEST_F(AchievementsTest, NobodySignedInGetsNoListsAndNoScreen) {
  client->sign_out();
  EXPECT_FALSE(descriptions());
  EXPECT_FALSE(progress());
  EXPECT_FALSE(increment("ten", 1));
  client->achievements().show_ui();
  // A call while signed out is ignored and not remembered: after signing in, one further call
  // brings the count to 1, not 2.
  EXPECT_EQ(client->achievements().ui_shown_count(), 0);
  ASSERT_TRUE(sign_in(*client));
  client->achievements().show_ui();
  EXPECT_EQ(client->achievements().ui_shown_count(), 1);
}

TEST_F(AchievementsTest, UnusableDefinitionsFileGivesNoListsWithAnError) {
  // The entry has an id but no title. Making the client and signing in still succeed, and the
  // fault shows as missing lists and a logged path to the field.
  std::ofstream(achievements_file, std::ios::trunc) << R"([{"id": "x"}])";
  client = make_client();
  ASSERT_TRUE(sign_in(*client));
  EXPECT_FALSE(descriptions());
  EXPECT_TRUE(logged("achievements.json: [0].title"));
}

struct BadFileCase {
  const char* name;
  const char* text;
  const char* message;
};
void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }
class BadDefinitions : public ::testing::TestWithParam<BadFileCase> {};
TEST_P(BadDefinitions, NameTheEntryAtFault) {
  try {
    // The second argument is the name the parser puts in front of its messages, as in "defs.json:
    // not valid JSON".
    parse_achievement_definitions(GetParam().text, "defs.json");
    FAIL() << "accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}
// Each row expects the message to point at the fault, by entry index and field where there is one.
// total_steps and incremental go together: either one without the other is reported at
// total_steps.
const BadFileCase kBadFiles[] = {
    {"NotJson", "[", "defs.json: not valid JSON"},
    {"NotArray", "{}", "must be a JSON array"},
    {"EntryNotObject", "[1]", "[0]: must be an object"},
    {"EmptyId", R"([{"id": "", "title": "", "description": "", "points": 1}])", "[0].id"},
    {"NegativePoints", R"([{"id": "a", "title": "", "description": "", "points": -1}])", "[0].points"},
    {"IncrementalWithoutSteps",
     R"([{"id": "a", "title": "", "description": "", "points": 1, "incremental": true}])", "[0].total_steps"},
    {"StepsWithoutIncremental",
     R"([{"id": "a", "title": "", "description": "", "points": 1, "total_steps": 3}])", "[0].total_steps"},
    {"HiddenNotBool", R"([{"id": "a", "title": "", "description": "", "points": 1, "hidden": "yes"}])",
     "[0].hidden"},
};
INSTANTIATE_TEST_SUITE_P(All, BadDefinitions, ::testing::ValuesIn(kBadFiles),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ShippedAchievements, DefinitionFileParses) {
  const std::string path = std::string(TAZO_SOURCE_DIR) + "/assets/gamesvc/achievements.json";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // A parser error would escape as an exception and fail the test. The check after it also refuses
  // a file that yields no entries.
  const auto defs = parse_achievement_definitions(text, path);
  EXPECT_FALSE(defs.empty());
}

}  // namespace
}  // namespace gamesvc::test
