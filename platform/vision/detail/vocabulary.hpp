#pragma once
// A vocabulary tree over 256-bit binary descriptors (hierarchical k-medians), with an
// inverted file from leaves to the descriptors that fall into them. Matching a frame
// descriptor then costs one descent and a few dozen distances instead of a pass over
// every loaded picture.
#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace vision::detail {

using Bits256 = std::array<std::uint64_t, 4>;

// The tree trained over the loaded pictures, or over a whole pack by its build.
inline constexpr int kTreeBranching = 16;
inline constexpr int kTreeDepth = 3;

Bits256 ToBits(const std::uint8_t* row);
int Hamming(const Bits256& a, const Bits256& b);

class Vocabulary {
 public:
  struct Node {
    std::vector<int> children;  // node ids; empty for a leaf
    Bits256 centre{};
    int leaf = -1;
  };

  // `descriptors` is N x 32 CV_8U. Deterministic for the same input.
  void train(const cv::Mat& descriptors, int branching, int depth);
  // A tree trained elsewhere (read from a file). Node 0 is the root, every child's id is
  // greater than its parent's, and leaves are numbered in node order; throws
  // std::invalid_argument otherwise, leaving the vocabulary empty.
  void assign(std::vector<Node> nodes);
  // The leaf each row of `descriptors` is indexed under.
  std::vector<int> leaves_of_rows(const cv::Mat& descriptors) const;
  // Replaces the inverted file with every row of `descriptors` (rows are numbered from 0),
  // each under its leaf: computed here, or `leaves` as `leaves_of_rows` gave them.
  // `owner` is the picture of each row.
  void index(const cv::Mat& descriptors, const std::vector<int>& owner);
  void index(const cv::Mat& descriptors, const std::vector<int>& leaves, const std::vector<int>& owner);

  struct Match {
    int row = -1;
    int distance = 257;
    int second_row = -1;  // best row of another picture, or -1
    int second_distance = 257;
  };
  // Best row, and the best row owned by a different picture, over a few leaves.
  Match match(const Bits256& d) const;
  // The same for each of `queries`, into `out`; much faster than one by one for a frame's
  // worth of them. Thread-safe: its buffers are the calling thread's.
  void match_all(const std::vector<Bits256>& queries, std::vector<Match>& out) const;

  std::size_t leaf_count() const { return leaf_count_; }
  const std::vector<Node>& nodes() const { return nodes_; }

 private:
  int build(const std::vector<Bits256>& data, std::vector<int>& members, int level, std::uint64_t& seed);
  void flatten();
  // Up to `max` leaves, closest first; returns how many.
  int leaves_of(const Bits256& d, int* out, int max) const;

  int leaf_of(const Bits256& d) const;
  // Updates `m` with the rows of one leaf; `best_owner` is the picture of `m.row`.
  void scan(const Bits256& d, std::size_t leaf, Match& m, int& best_owner) const;

  std::vector<Node> nodes_;
  int depth_ = 0;
  int branching_ = 0;
  std::size_t leaf_count_ = 0;
  // The tree again, laid out for the descent: each inner node's children's centres side by
  // side in blocks of eight (hamming.hpp), padded to a whole block, tagged with their nodes.
  std::vector<std::uint64_t> child_blocks_;
  std::vector<std::uint32_t> first_child_;  // per node, the first of its slots (a multiple of 8)
  std::vector<std::uint32_t> child_count_;  // per node; 0 for a leaf
  // The inverted file: each leaf's rows side by side in blocks of eight, tagged with row and
  // picture (owner << 32 | row), so that a query reads a few contiguous runs instead of rows
  // spread over the whole index.
  std::vector<std::uint64_t> entry_blocks_;
  std::vector<std::uint32_t> leaf_start_;  // per leaf, its first slot (a multiple of 8)
  std::vector<std::uint32_t> leaf_size_;   // per leaf, its rows
};

}  // namespace vision::detail
