// The vocabulary tree's search: a frame's queries matched all at once must give what each
// gives alone, and near copies of a stored descriptor find it.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <random>

#include "platform/vision/detail/vocabulary.hpp"

namespace {

namespace d = vision::detail;

struct SearchCase {
  const char* label;
  int flipped_bits;  // of a stored descriptor; -1: a random query
  double min_found;  // share of queries whose best row is the one they were copied from
};

class SearchTree : public ::testing::TestWithParam<SearchCase> {
 protected:
  static void SetUpTestSuite() {
    std::mt19937_64 rng(7);
    rows_ = new cv::Mat(6000, 32, CV_8U);
    for (int r = 0; r < rows_->rows; ++r) {
      for (int c = 0; c < 32; ++c) rows_->at<std::uint8_t>(r, c) = static_cast<std::uint8_t>(rng());
    }
    owner_ = new std::vector<int>(static_cast<std::size_t>(rows_->rows));
    for (std::size_t r = 0; r < owner_->size(); ++r) (*owner_)[r] = static_cast<int>(r / 400);
    tree_ = new d::Vocabulary;
    tree_->train(*rows_, 8, 3);
    tree_->index(*rows_, *owner_);
  }
  static void TearDownTestSuite() {
    delete tree_;
    delete owner_;
    delete rows_;
  }
  static cv::Mat* rows_;
  static std::vector<int>* owner_;
  static d::Vocabulary* tree_;
};
cv::Mat* SearchTree::rows_ = nullptr;
std::vector<int>* SearchTree::owner_ = nullptr;
d::Vocabulary* SearchTree::tree_ = nullptr;

TEST_P(SearchTree, AllAtOnceGivesWhatEachGivesAlone) {
  const SearchCase& c = GetParam();
  std::mt19937_64 rng(static_cast<unsigned>(c.flipped_bits + 100));
  std::vector<d::Bits256> queries;
  std::vector<int> source;
  for (int n = 0; n < 500; ++n) {
    const int r = static_cast<int>(rng() % static_cast<unsigned>(rows_->rows));
    d::Bits256 q = d::ToBits(rows_->ptr(r));
    if (c.flipped_bits < 0) {
      for (auto& w : q) w = rng();
    } else {
      for (int f = 0; f < c.flipped_bits; ++f) {
        const auto bit = static_cast<std::size_t>(rng() % 256);
        q[bit / 64] ^= 1ull << (bit % 64);  // may flip a bit back: at most that many apart
      }
    }
    queries.push_back(q);
    source.push_back(r);
  }
  std::vector<d::Vocabulary::Match> all;
  tree_->match_all(queries, all);
  ASSERT_EQ(all.size(), queries.size());
  int found = 0;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const d::Vocabulary::Match one = tree_->match(queries[i]);
    // The same rows in another order: the same distances (a tie may name another row).
    EXPECT_EQ(all[i].distance, one.distance) << i;
    EXPECT_EQ(all[i].second_distance, one.second_distance) << i;
    ASSERT_GE(all[i].row, 0);
    EXPECT_EQ(d::Hamming(queries[i], d::ToBits(rows_->ptr(all[i].row))), all[i].distance);
    if (all[i].second_row >= 0) {
      EXPECT_NE((*owner_)[static_cast<std::size_t>(all[i].second_row)],
                (*owner_)[static_cast<std::size_t>(all[i].row)]);
    }
    found += all[i].row == source[i];
  }
  EXPECT_GE(found, c.min_found * static_cast<double>(queries.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, SearchTree,
                         ::testing::ValuesIn(std::vector<SearchCase>{
                             {"Copies", 0, 0.98},
                             {"NearCopies", 12, 0.6},
                             {"FarCopies", 40, 0.3},
                             {"Random", -1, 0.0},
                         }),
                         [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(SearchTree, NothingToSearchFindsNothing) {
  d::Vocabulary empty;
  std::vector<d::Vocabulary::Match> out{d::Vocabulary::Match{5, 5, 5, 5}};
  empty.match_all({d::Bits256{}}, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].row, -1);
  empty.match_all({}, out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
