// The token buckets behind the log-in throttling: bursts, refills, tries given back, keys
// apart, and a bounded table that neither grows nor forgets a throttled key.
#include "server/throttle.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tazo::server {
namespace {

TEST(Throttle, AllowsABurstThenOneTryPerRefill) {
  Throttle t({3, 10, 100});
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(t.take("k", 1000)) << i;
  double wait = 0;
  EXPECT_FALSE(t.take("k", 1000, &wait));
  EXPECT_NEAR(wait, 10, 1e-9);
  EXPECT_FALSE(t.take("k", 1009, &wait));
  EXPECT_NEAR(wait, 1, 1e-9);
  EXPECT_TRUE(t.take("k", 1010));
  EXPECT_FALSE(t.take("k", 1010));
  // A long pause refills up to the burst, not past it.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(t.take("k", 5000)) << i;
  EXPECT_FALSE(t.take("k", 5000));
}

TEST(Throttle, KeysAreApartAndTriesCanBeGivenBack) {
  Throttle t({2, 60, 100});
  EXPECT_TRUE(t.take("a", 0));
  EXPECT_TRUE(t.take("a", 0));
  EXPECT_FALSE(t.take("a", 0));
  EXPECT_TRUE(t.take("b", 0));  // another key has its own tries
  t.give_back("a", 0);
  EXPECT_TRUE(t.take("a", 0));
  EXPECT_FALSE(t.take("a", 0));
  // Giving back never makes more than the burst.
  for (int i = 0; i < 5; ++i) t.give_back("b", 0);
  EXPECT_TRUE(t.take("b", 0));
  EXPECT_TRUE(t.take("b", 0));
  EXPECT_FALSE(t.take("b", 0));
  // A clock that steps back takes nothing and gives nothing.
  EXPECT_FALSE(t.take("b", -100));
}

// A flood of new keys must not make the table grow, nor push out a key that is throttled.
TEST(Throttle, AFullTableRefusesNewKeysUntilOldOnesRefill) {
  Throttle t({1, 10, 4});
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(t.take("k" + std::to_string(i), 0)) << i;
  for (int i = 4; i < 100; ++i) EXPECT_FALSE(t.take("k" + std::to_string(i), 1)) << i;
  EXPECT_EQ(t.size(), 4u);
  EXPECT_FALSE(t.take("k0", 1));  // still throttled, still followed
  // Once refilled, the old keys make room.
  EXPECT_TRUE(t.take("new", 20));
  EXPECT_LE(t.size(), 4u);
  EXPECT_TRUE(t.take("k1", 20));
}

}  // namespace
}  // namespace tazo::server
