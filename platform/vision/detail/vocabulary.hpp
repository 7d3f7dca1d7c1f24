#pragma once
// A vocabulary tree over 256-bit binary descriptors (hierarchical k-medians), with an
// inverted file from leaves to the descriptors that fall into them. Matching a frame
// descriptor then costs one descent and a few dozen distances instead of a pass over
// every loaded picture.
#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace ar::vision::detail {

using Bits256 = std::array<std::uint64_t, 4>;

Bits256 ToBits(const std::uint8_t* row);
int Hamming(const Bits256& a, const Bits256& b);

class Vocabulary {
 public:
  // `descriptors` is N x 32 CV_8U. Deterministic for the same input.
  void train(const cv::Mat& descriptors, int branching, int depth);
  // Adds every row of `descriptors` to the inverted file (rows are numbered from 0).
  void index(const cv::Mat& descriptors);

  struct Match {
    int row = -1;
    int distance = 257;
    int second_row = -1;  // best row of another picture, or -1
    int second_distance = 257;
  };
  // Best row, and the best row owned by a different picture (`owner`), over a few leaves.
  Match match(const Bits256& d, const std::vector<int>& owner) const;

  std::size_t leaf_count() const { return leaves_.size(); }

 private:
  struct Node {
    std::vector<int> children;  // node ids; empty for a leaf
    Bits256 centre{};
    int leaf = -1;
  };
  int build(const std::vector<Bits256>& data, std::vector<int>& members, int level, std::uint64_t& seed);
  void leaves_of(const Bits256& d, std::vector<int>& out) const;

  std::vector<Node> nodes_;
  int depth_ = 0;
  int branching_ = 0;
  std::vector<std::vector<int>> leaves_;  // rows per leaf
  std::vector<Bits256> rows_;
};

}  // namespace ar::vision::detail
