#include "platform/permissions/permissions.hpp"
#include "platform/engine/engine.hpp"

#include <gtest/gtest.h>

namespace {

using permissions::Permissions;
using permissions::Result;

struct AskCase {
  const char* label;
  Result first;            // the user's first answer
  Result second;           // what the user would answer next
  Result expected_second;  // what the second request gives
  std::size_t dialogs;     // questions shown over both requests
};

class PermissionsAsk : public ::testing::TestWithParam<AskCase> {};

TEST_P(PermissionsAsk, RemembersWhatTheUserAnswered) {
  engine::Engine e;
  auto& p = Permissions::instance();
  const auto& c = GetParam();
  p.script_answer(permissions::kCamera, c.first);
  EXPECT_EQ(p.request_now({permissions::kCamera}), std::vector<Result>{c.first});
  p.script_answer(permissions::kCamera, c.second);
  EXPECT_EQ(p.request_now({permissions::kCamera}), std::vector<Result>{c.expected_second});
  EXPECT_EQ(p.asked().size(), c.dialogs);
  EXPECT_EQ(p.is_granted(permissions::kCamera), c.expected_second == Result::Granted);
}

INSTANTIATE_TEST_SUITE_P(Answers, PermissionsAsk,
                         ::testing::ValuesIn(std::vector<AskCase>{
                             {"GrantedStays", Result::Granted, Result::Denied, Result::Granted, 1},
                             {"DeniedStays", Result::Denied, Result::Granted, Result::Denied, 1},
                             {"AskAgainAsks", Result::AskAgain, Result::Granted, Result::Granted, 2},
                         }),
                         [](const auto& p) { return std::string(p.param.label); });

TEST(Permissions, OneResultPerNameInOrder) {
  engine::Engine e;
  auto& p = Permissions::instance();
  p.set_default_answer(Result::Denied);
  p.script_answer(permissions::kCamera, Result::Granted);
  auto a = p.request(
      {permissions::kWriteExternalStorage, permissions::kCamera, "android.permission.RECORD_AUDIO"});
  ASSERT_TRUE(a.done());
  EXPECT_EQ(a.get(), (std::vector<Result>{Result::Denied, Result::Granted, Result::Denied}));
  EXPECT_EQ(p.asked(), (std::vector<std::string>{permissions::kWriteExternalStorage, permissions::kCamera,
                                                 "android.permission.RECORD_AUDIO"}));
}

// A permission withdrawn outside the app after it was granted: the app is not asked again and
// gets the refusal from then on.
TEST(Permissions, AnswerChangedOutsideTheAppHoldsFromThenOn) {
  engine::Engine e;
  auto& p = Permissions::instance();
  ASSERT_EQ(p.request_now({permissions::kCamera}), std::vector<Result>{Result::Granted});
  p.set_state(permissions::kCamera, Result::Denied);
  EXPECT_FALSE(p.is_granted(permissions::kCamera));
  EXPECT_EQ(p.request_now({permissions::kCamera}), std::vector<Result>{Result::Denied});
  EXPECT_EQ(p.asked().size(), 1u);
  // "Ask again" set outside asks at the next request, with the answer it was set with.
  p.set_state(permissions::kCamera, Result::AskAgain);
  EXPECT_EQ(p.request_now({permissions::kCamera}), std::vector<Result>{Result::AskAgain});
  EXPECT_EQ(p.asked().size(), 2u);
}

}  // namespace
