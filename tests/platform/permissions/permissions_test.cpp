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

}  // namespace
