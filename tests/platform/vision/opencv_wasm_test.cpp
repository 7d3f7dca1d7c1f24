// The browser build's OpenCV carries a change of its own (cmake/wasm/opencv): the 16-bit dot
// product on wasm's instruction. It must give the sums the generic code gave: each 32-bit lane
// the sum of its two neighbouring 16-bit products, wrapping as 32-bit arithmetic does.
#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Lanes16 = std::array<short, 8>;

struct DotCase {
  std::string name;
  Lanes16 a, b;
  std::array<int, 4> add;
};
void PrintTo(const DotCase& c, std::ostream* os) { *os << c.name; }

// What the generic code computes: products of neighbouring lanes, summed in 32 bits.
std::array<int, 4> Reference(const DotCase& c, bool with_add) {
  std::array<int, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::int64_t sum = std::int64_t{c.a[2 * i]} * c.b[2 * i] +
                             std::int64_t{c.a[2 * i + 1]} * c.b[2 * i + 1] + (with_add ? c.add[i] : 0);
    out[i] = static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(sum)));
  }
  return out;
}

class DotProduct : public ::testing::TestWithParam<DotCase> {};

TEST_P(DotProduct, MatchesTheLaneByLaneSums) {
  const DotCase& c = GetParam();
  const cv::v_int16x8 a = cv::v_load(c.a.data()), b = cv::v_load(c.b.data());
  const cv::v_int32x4 add = cv::v_load(c.add.data());
  std::array<int, 4> got{}, got_added{};
  cv::v_store(got.data(), cv::v_dotprod(a, b));
  cv::v_store(got_added.data(), cv::v_dotprod(a, b, add));
  EXPECT_EQ(got, Reference(c, false));
  EXPECT_EQ(got_added, Reference(c, true));
}

INSTANTIATE_TEST_SUITE_P(
    Lanes, DotProduct,
    ::testing::ValuesIn(std::vector<DotCase>{
        // Every lane different: a product taken from the wrong lane shows.
        {"DistinctLanes", {1, 2, 3, 4, 5, 6, 7, 8}, {10, 100, 1000, 10000, -3, -30, 7, 70}, {1, -1, 5, 0}},
        {"Signs", {-1, 2, -3, 4, -5, 6, -7, 8}, {9, -10, 11, -12, 13, -14, 15, -16}, {0, 0, 0, 0}},
        {"Zeros", {0, 0, 0, 0, 0, 0, 0, 0}, {32767, -32768, 1, 2, 3, 4, 5, 6}, {7, 8, 9, 10}},
        // Largest sums: 2 * 32767^2 fits; 2 * 32768^2 wraps to the smallest int, as the generic
        // code's 32-bit adds do.
        {"LargestPositive",
         {32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767},
         {32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767},
         {0, 0, 0, 0}},
        {"BothMostNegativeWraps",
         {-32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768},
         {-32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768},
         {0, 1, -1, 2}},
        {"MostNegativeTimesLargest",
         {-32768, 32767, -32768, 32767, 32767, -32768, 1, -1},
         {32767, -32768, -32768, 32767, 1, 1, -32768, -32768},
         {0, 0, 0, 0}},
        // The accumulator's own wrap.
        {"AddWraps",
         {1, 1, 1, 1, 1, 1, 1, 1},
         {1, 1, 1, 1, 1, 1, 1, 1},
         {2147483647, -2147483647 - 1, 0, -2}},
    }),
    [](const auto& info) { return info.param.name; });

}  // namespace
