#include "app/player/session_script.hpp"

#include <gtest/gtest.h>

namespace {

using tazo::player::ParseScript;
using tazo::player::ScriptError;

TEST(SessionScript, ParsesWordsQuotesCommentsAndWithin) {
  auto cmds = ParseScript(
      "# comment\n\npress DeckButton\nexpect text \"Total Collection : 3/150\" within 2.5\n"
      "show Rare_X_1_2 at 0 0.1 0.3 30   # trailing comment\n");
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[0].line, 3);
  EXPECT_EQ(cmds[0].args, (std::vector<std::string>{"DeckButton"}));
  EXPECT_EQ(cmds[1].args, (std::vector<std::string>{"text", "Total Collection : 3/150"}));
  ASSERT_TRUE(cmds[1].within);
  EXPECT_DOUBLE_EQ(*cmds[1].within, 2.5);
  EXPECT_EQ(cmds[2].args.size(), 6u);
}

struct Bad {
  const char* name;
  const char* text;
  int line;
  const char* message;
};

class SessionScriptBad : public ::testing::TestWithParam<Bad> {};

TEST_P(SessionScriptBad, NamesTheLineAndTheFault) {
  try {
    ParseScript(GetParam().text);
    FAIL() << "accepted";
  } catch (const ScriptError& e) {
    EXPECT_EQ(e.line(), GetParam().line);
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionScriptBad,
                         ::testing::Values(Bad{"UnknownVerb", "start\njump 3\n", 2, "unknown command 'jump'"},
                                           Bad{"UnclosedQuote", "expect text \"abc\n", 1, "unclosed quote"},
                                           Bad{"NotANumber", "wait soon\n", 1, "'soon' is not a number"},
                                           Bad{"ExpectWhat", "expect colour red\n", 1, "expect what?"},
                                           Bad{"WithinNeedsNumber", "expect scene A within x\n", 1,
                                               "within needs a number"},
                                           Bad{"ShowAtNeedsThree", "show M at 1 2\n", 1, "'at' needs X Y Z"},
                                           Bad{"SigninKind", "signin maybe\n", 1, "signin ok|cancel|fail"},
                                           Bad{"TooManyArgs", "back now\n", 1, "wrong number of arguments"}),
                         [](const ::testing::TestParamInfo<Bad>& p) { return std::string(p.param.name); });

}  // namespace
