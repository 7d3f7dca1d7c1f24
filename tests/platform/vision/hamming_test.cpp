// The blocked distance kernels: every one this processor runs must give the plain popcount's
// distance for every row, and the least of each block, whatever the number of rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/vision/detail/hamming.hpp"

namespace {

namespace d = vision::detail;

enum class Rows { Random, CopiesOfQuery, Complements, OneBitEach };

struct KernelCase {
  const char* label;
  std::size_t rows;  // real rows; the blocks are padded to a multiple of 8
  Rows kind;
};

class BlockKernels : public ::testing::TestWithParam<KernelCase> {};

TEST_P(BlockKernels, MatchPlainPopcount) {
  const KernelCase& c = GetParam();
  std::mt19937_64 rng(c.rows * 31 + static_cast<unsigned>(c.kind));
  d::Bits256 q;
  for (auto& w : q) w = rng();
  std::vector<d::Bits256> rows(c.rows);
  for (std::size_t r = 0; r < c.rows; ++r) {
    switch (c.kind) {
      case Rows::Random:
        for (auto& w : rows[r]) w = rng();
        break;
      case Rows::CopiesOfQuery: rows[r] = q; break;
      case Rows::Complements:
        for (std::size_t w = 0; w < 4; ++w) rows[r][w] = ~q[w];
        break;
      case Rows::OneBitEach:  // distance 1, the bit in every word and byte position in turn
        rows[r] = q;
        rows[r][(r / 64) % 4] ^= 1ull << (r % 64);
        break;
    }
  }
  const std::size_t blocks = (c.rows + d::kBlockRows - 1) / d::kBlockRows;
  std::vector<std::uint64_t> data(blocks * d::kBlockWords, 0);
  for (std::size_t r = 0; r < c.rows; ++r) d::PutBlockRow(data.data(), r, rows[r], r * 977);
  // Padding rows are zero bits: their distance is that of the query itself.
  std::vector<int> expected(blocks * d::kBlockRows, d::Hamming(q, d::Bits256{}));
  for (std::size_t r = 0; r < c.rows; ++r) expected[r] = d::Hamming(q, rows[r]);

  const auto kernels = d::AvailableBlockKernels();
  ASSERT_FALSE(kernels.empty());
  EXPECT_STREQ(kernels.front().name, "portable");
  for (const d::BlockKernel& k : kernels) {
    SCOPED_TRACE(k.name);
    std::vector<std::uint16_t> out(blocks * d::kBlockRows, 0xBEEF), least(blocks, 0xBEEF);
    k.fn(q, data.data(), blocks, out.data(), least.data());
    for (std::size_t r = 0; r < out.size(); ++r) EXPECT_EQ(out[r], expected[r]) << "row " << r;
    for (std::size_t b = 0; b < blocks; ++b) {
      const auto first = expected.begin() + static_cast<std::ptrdiff_t>(b * d::kBlockRows);
      EXPECT_EQ(least[b], *std::min_element(first, first + d::kBlockRows)) << "block " << b;
    }
    // The callers' tags are left as they were.
    for (std::size_t r = 0; r < c.rows; ++r) EXPECT_EQ(d::BlockTag(data.data(), r), r * 977);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockKernels,
                         ::testing::ValuesIn(std::vector<KernelCase>{
                             {"NoRows", 0, Rows::Random},
                             {"OneRow", 1, Rows::Random},
                             {"SevenRows", 7, Rows::Random},
                             {"OneBlock", 8, Rows::Random},
                             {"NineRows", 9, Rows::Random},
                             {"ManyOddRows", 203, Rows::Random},
                             {"AllEqual", 13, Rows::CopiesOfQuery},
                             {"AllDifferent", 11, Rows::Complements},
                             {"EveryBitAlone", 256, Rows::OneBitEach},
                         }),
                         [](const auto& param_info) { return std::string(param_info.param.label); });

}  // namespace
