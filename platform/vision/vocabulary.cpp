#include "platform/vision/detail/vocabulary.hpp"

#include "platform/vision/detail/hamming.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace vision::detail {
namespace {

std::uint64_t Next(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

constexpr int kIterations = 5;
// Trained on an even sample of at most this many rows. A third of the 500,000 rows of 150
// pictures gives leaves of more even size than 30,000 did: a query scans about a quarter
// fewer rows, and as many pictures are found (a little more, 0.792 -> 0.802 on the bench).
// Training takes about 0.45 s at that size.
constexpr std::size_t kMaxTrainRows = 100000;
constexpr int kLeavesVisited = 3;
// A node id fits in this many bits, so that a distance (at most 256) and a node make a
// non-negative 32-bit key.
constexpr int kNodeBits = 22;

}  // namespace

Bits256 ToBits(const std::uint8_t* row) {
  Bits256 b;
  std::memcpy(b.data(), row, 32);
  return b;
}

int Hamming(const Bits256& a, const Bits256& b) {
  return std::popcount(a[0] ^ b[0]) + std::popcount(a[1] ^ b[1]) + std::popcount(a[2] ^ b[2]) +
         std::popcount(a[3] ^ b[3]);
}

int Vocabulary::build(const std::vector<Bits256>& data, std::vector<int>& members, int level,
                      std::uint64_t& seed) {
  const int id = static_cast<int>(nodes_.size());
  nodes_.emplace_back();
  if (level == depth_ || static_cast<int>(members.size()) <= branching_) {
    nodes_[static_cast<std::size_t>(id)].leaf = static_cast<int>(leaf_count_++);
    return id;
  }
  // k-medians++ seeding, then a few rounds of assignment and bitwise majority.
  const std::size_t n = members.size();
  std::vector<Bits256> centres;
  centres.push_back(data[static_cast<std::size_t>(members[Next(seed) % n])]);
  std::vector<int> best(n, 257);
  while (static_cast<int>(centres.size()) < branching_) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
      best[i] = std::min(best[i], Hamming(data[static_cast<std::size_t>(members[i])], centres.back()));
      total += static_cast<std::uint64_t>(best[i]) * best[i];
    }
    if (total == 0) break;
    std::uint64_t pick = Next(seed) % total;
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const auto w = static_cast<std::uint64_t>(best[i]) * best[i];
      if (pick < w) {
        chosen = i;
        break;
      }
      pick -= w;
    }
    centres.push_back(data[static_cast<std::size_t>(members[chosen])]);
  }
  const std::size_t k = centres.size();
  std::vector<int> assign(n, 0);
  for (int it = 0; it < kIterations; ++it) {
    for (std::size_t i = 0; i < n; ++i) {
      int bd = 257;
      for (std::size_t c = 0; c < k; ++c) {
        const int d = Hamming(data[static_cast<std::size_t>(members[i])], centres[c]);
        if (d < bd) bd = d, assign[i] = static_cast<int>(c);
      }
    }
    if (it + 1 == kIterations) break;
    std::vector<std::array<int, 256>> ones(k);
    std::vector<int> count(k, 0);
    for (auto& o : ones) o.fill(0);
    for (std::size_t i = 0; i < n; ++i) {
      const Bits256& b = data[static_cast<std::size_t>(members[i])];
      auto& o = ones[static_cast<std::size_t>(assign[i])];
      ++count[static_cast<std::size_t>(assign[i])];
      for (int w = 0; w < 4; ++w) {
        std::uint64_t word = b[static_cast<std::size_t>(w)];
        while (word) {
          const int bit = std::countr_zero(word);
          ++o[static_cast<std::size_t>(w * 64 + bit)];
          word &= word - 1;
        }
      }
    }
    for (std::size_t c = 0; c < k; ++c) {
      if (count[c] == 0) continue;
      Bits256 m{};
      for (int bit = 0; bit < 256; ++bit) {
        if (2 * ones[c][static_cast<std::size_t>(bit)] > count[c])
          m[static_cast<std::size_t>(bit / 64)] |= 1ull << (bit % 64);
      }
      centres[c] = m;
    }
  }
  std::vector<std::vector<int>> split(k);
  for (std::size_t i = 0; i < n; ++i) split[static_cast<std::size_t>(assign[i])].push_back(members[i]);
  members.clear();
  members.shrink_to_fit();
  for (std::size_t c = 0; c < k; ++c) {
    const int child = build(data, split[c], level + 1, seed);
    nodes_[static_cast<std::size_t>(child)].centre = centres[c];
    nodes_[static_cast<std::size_t>(id)].children.push_back(child);
  }
  return id;
}

void Vocabulary::train(const cv::Mat& descriptors, int branching, int depth) {
  CV_Assert(descriptors.type() == CV_8U && descriptors.cols == 32);
  nodes_.clear();
  leaf_count_ = 0;
  entry_blocks_.clear();
  leaf_start_.clear();
  leaf_size_.clear();
  branching_ = branching;
  depth_ = depth;
  std::vector<Bits256> data;
  const std::size_t rows = static_cast<std::size_t>(descriptors.rows);
  const std::size_t step = std::max<std::size_t>(1, rows / kMaxTrainRows);
  for (std::size_t r = 0; r < rows; r += step) data.push_back(ToBits(descriptors.ptr(static_cast<int>(r))));
  std::vector<int> members(data.size());
  for (std::size_t i = 0; i < members.size(); ++i) members[i] = static_cast<int>(i);
  std::uint64_t seed = 0x7A20C0DEull;
  build(data, members, 0, seed);
  CV_Assert(nodes_.size() < (std::size_t{1} << kNodeBits));  // at most two nodes per sampled row
  flatten();
}

namespace {
std::size_t Padded(std::size_t n) { return (n + kBlockRows - 1) / kBlockRows * kBlockRows; }
}  // namespace

void Vocabulary::flatten() {
  first_child_.assign(nodes_.size(), 0);
  child_count_.assign(nodes_.size(), 0);
  std::size_t slots = 0;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    first_child_[i] = static_cast<std::uint32_t>(slots);
    child_count_[i] = static_cast<std::uint32_t>(nodes_[i].children.size());
    slots += Padded(nodes_[i].children.size());
  }
  child_blocks_.assign(slots / kBlockRows * kBlockWords, 0);
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    for (std::size_t c = 0; c < nodes_[i].children.size(); ++c) {
      const int child = nodes_[i].children[c];
      PutBlockRow(child_blocks_.data(), first_child_[i] + c, nodes_[static_cast<std::size_t>(child)].centre,
                  static_cast<std::uint64_t>(child));
    }
  }
  leaf_start_.assign(leaf_count_ + 1, 0);
  leaf_size_.assign(leaf_count_, 0);
  entry_blocks_.clear();
}

int Vocabulary::leaves_of(const Bits256& d, int* out, int max) const {
  // Best-bin-first: always open the closest node seen so far, until enough leaves are
  // found. A descriptor near a cluster boundary is then still found in its neighbour.
  // Entries are distance << kNodeBits | node, so that one integer compare orders them;
  // kept between queries, not allocated per descriptor.
  // No two entries are equal (node ids differ), so the order of visits is fixed whatever
  // the queue. A few dozen entries and a handful of pops a query: a plain scan for the
  // smallest costs less than keeping a heap, and one for the smallest value alone, then
  // its place, is a loop the compiler turns into vector instructions.
  thread_local std::vector<std::int32_t> open;
  open.clear();
  open.push_back(0);
  int found = 0;
  while (!open.empty() && found < max) {
    std::int32_t top = open[0];
    for (const std::int32_t k : open) top = std::min(top, k);
    *std::find(open.begin(), open.end(), top) = open.back();
    open.pop_back();
    const auto node = static_cast<std::size_t>(top) & ((std::size_t{1} << kNodeBits) - 1);
    const std::uint32_t count = child_count_[node];
    if (count == 0) {
      out[found++] = nodes_[node].leaf;
      continue;
    }
    const std::uint32_t begin = first_child_[node];
    thread_local std::vector<std::uint16_t> dist, least;
    dist.resize(Padded(count));
    least.resize(Padded(count) / kBlockRows);
    BlockDistances()(d, child_blocks_.data() + begin / kBlockRows * kBlockWords, Padded(count) / kBlockRows,
                     dist.data(), least.data());
    for (std::uint32_t c = 0; c < count; ++c) {
      open.push_back(static_cast<std::int32_t>(dist[c]) << kNodeBits |
                     static_cast<std::int32_t>(BlockTag(child_blocks_.data(), begin + c)));
    }
  }
  return found;
}

int Vocabulary::leaf_of(const Bits256& d) const {
  // Indexed under one leaf only; queries visit several.
  std::size_t node = 0;
  while (child_count_[node] != 0) {
    int best = -1, bd = 257;
    const std::uint32_t begin = first_child_[node];
    for (std::uint32_t c = 0; c < child_count_[node]; ++c) {
      const auto child = static_cast<int>(BlockTag(child_blocks_.data(), begin + c));
      const int dist = Hamming(d, nodes_[static_cast<std::size_t>(child)].centre);
      if (dist < bd) bd = dist, best = child;
    }
    node = static_cast<std::size_t>(best);
  }
  return nodes_[node].leaf;
}

std::vector<int> Vocabulary::leaves_of_rows(const cv::Mat& descriptors) const {
  std::vector<int> out;
  if (nodes_.empty()) return out;
  out.reserve(static_cast<std::size_t>(descriptors.rows));
  for (int r = 0; r < descriptors.rows; ++r) out.push_back(leaf_of(ToBits(descriptors.ptr(r))));
  return out;
}

void Vocabulary::index(const cv::Mat& descriptors, const std::vector<int>& owner) {
  index(descriptors, leaves_of_rows(descriptors), owner);
}

void Vocabulary::index(const cv::Mat& descriptors, const std::vector<int>& leaves,
                       const std::vector<int>& owner) {
  CV_Assert(descriptors.empty() || (descriptors.type() == CV_8U && descriptors.cols == 32));
  CV_Assert(leaves.size() == static_cast<std::size_t>(descriptors.rows));
  CV_Assert(owner.size() == leaves.size());
  leaf_size_.assign(leaf_count_, 0);
  for (int leaf : leaves) {
    CV_Assert(leaf >= 0 && static_cast<std::size_t>(leaf) < leaf_count_);
    ++leaf_size_[static_cast<std::size_t>(leaf)];
  }
  leaf_start_.assign(leaf_count_ + 1, 0);
  for (std::size_t l = 0; l < leaf_count_; ++l)
    leaf_start_[l + 1] = leaf_start_[l] + static_cast<std::uint32_t>(Padded(leaf_size_[l]));
  // Rows keep their order within a leaf.
  entry_blocks_.assign(leaf_start_.back() / kBlockRows * kBlockWords, 0);
  std::vector<std::uint32_t> next(leaf_start_.begin(), leaf_start_.end() - 1);
  for (int r = 0; r < descriptors.rows; ++r) {
    const auto at = next[static_cast<std::size_t>(leaves[static_cast<std::size_t>(r)])]++;
    PutBlockRow(entry_blocks_.data(), at, ToBits(descriptors.ptr(r)),
                static_cast<std::uint64_t>(static_cast<std::uint32_t>(owner[static_cast<std::size_t>(r)]))
                        << 32 |
                    static_cast<std::uint32_t>(r));
  }
}

void Vocabulary::assign(std::vector<Node> nodes) {
  nodes_.clear();
  leaf_count_ = 0;
  child_blocks_.clear();
  first_child_.clear();
  child_count_.clear();
  entry_blocks_.clear();
  leaf_start_.clear();
  leaf_size_.clear();
  if (nodes.empty()) throw std::invalid_argument("vocabulary has no nodes");
  if (nodes.size() >= (std::size_t{1} << kNodeBits))
    throw std::invalid_argument("vocabulary has " + std::to_string(nodes.size()) +
                                " nodes, more than a tree may have");
  std::vector<char> has_parent(nodes.size(), 0);
  int leaves = 0, branching = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    Node& n = nodes[i];
    if (n.children.empty()) {
      n.leaf = leaves++;
      continue;
    }
    n.leaf = -1;
    branching = std::max(branching, static_cast<int>(n.children.size()));
    for (int c : n.children) {
      if (c <= static_cast<int>(i) || c >= static_cast<int>(nodes.size())) {
        throw std::invalid_argument("vocabulary node " + std::to_string(i) + " has child " +
                                    std::to_string(c) + " out of order");
      }
      if (has_parent[static_cast<std::size_t>(c)]++) {
        throw std::invalid_argument("vocabulary node " + std::to_string(c) + " has two parents");
      }
    }
  }
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    if (!has_parent[i])
      throw std::invalid_argument("vocabulary node " + std::to_string(i) + " is not in the tree");
  }
  // Every node has a parent of a lower id, so the depth is that of the longest chain.
  std::vector<int> level(nodes.size(), 0);
  int depth = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (int c : nodes[i].children) {
      level[static_cast<std::size_t>(c)] = level[i] + 1;
      depth = std::max(depth, level[i] + 1);
    }
  }
  nodes_ = std::move(nodes);
  leaf_count_ = static_cast<std::size_t>(leaves);
  branching_ = branching;
  depth_ = depth;
  flatten();
}

void Vocabulary::scan(const Bits256& d, std::size_t leaf, Match& m, int& best_owner) const {
  const std::uint32_t begin = leaf_start_[leaf], size = leaf_size_[leaf];
  if (size == 0) return;
  // Distances first, then only the blocks holding one closer than the second best so far:
  // after the first few rows, hardly any block does.
  thread_local std::vector<std::uint16_t> dist, least;
  const std::size_t blocks = Padded(size) / kBlockRows;
  dist.resize(blocks * kBlockRows);
  least.resize(blocks);
  const std::uint64_t* first = entry_blocks_.data() + begin / kBlockRows * kBlockWords;
  BlockDistances()(d, first, blocks, dist.data(), least.data());
  for (std::size_t b = 0; b < blocks; ++b) {
    if (least[b] >= m.second_distance) continue;
    const std::uint32_t stop =
        std::min<std::uint32_t>(size, static_cast<std::uint32_t>((b + 1) * kBlockRows));
    for (auto i = static_cast<std::uint32_t>(b * kBlockRows); i < stop; ++i) {
      const int di = dist[i];
      if (di >= m.second_distance) continue;
      const std::uint64_t tag = BlockTag(first, i);
      const auto row = static_cast<int>(tag & 0xFFFFFFFFu), owner = static_cast<int>(tag >> 32);
      if (di < m.distance) {
        if (m.row >= 0 && best_owner != owner) {
          m.second_distance = m.distance;
          m.second_row = m.row;
        }
        m.distance = di;
        m.row = row;
        best_owner = owner;
      } else if (owner != best_owner) {
        m.second_distance = di;
        m.second_row = row;
      }
    }
  }
}

Vocabulary::Match Vocabulary::match(const Bits256& d) const {
  Match m;
  if (nodes_.empty() || entry_blocks_.empty()) return m;
  std::array<int, kLeavesVisited> visit{};
  const int leaves = leaves_of(d, visit.data(), kLeavesVisited);
  int best_owner = -1;
  for (int v = 0; v < leaves; ++v)
    scan(d, static_cast<std::size_t>(visit[static_cast<std::size_t>(v)]), m, best_owner);
  return m;
}

void Vocabulary::match_all(const std::vector<Bits256>& queries, std::vector<Match>& out) const {
  out.assign(queries.size(), Match{});
  if (nodes_.empty() || entry_blocks_.empty() || queries.empty()) return;
  // Every query's leaves first; then each leaf once, for all the queries that visit it,
  // while its rows are in the cache. Queries crowd into the same few large leaves.
  thread_local std::vector<std::uint32_t> pair_start, pair_fill, by_leaf;
  thread_local std::vector<int> visits, owners;
  const std::size_t n = queries.size(), per = kLeavesVisited;
  visits.assign(n * per, -1);
  pair_start.assign(leaf_count_ + 1, 0);
  for (std::size_t q = 0; q < n; ++q) {
    const int got = leaves_of(queries[q], visits.data() + q * per, static_cast<int>(per));
    for (int v = 0; v < got; ++v)
      ++pair_start[static_cast<std::size_t>(visits[q * per + static_cast<std::size_t>(v)]) + 1];
  }
  for (std::size_t l = 0; l < leaf_count_; ++l) pair_start[l + 1] += pair_start[l];
  by_leaf.assign(pair_start.back(), 0);
  pair_fill.assign(pair_start.begin(), pair_start.end() - 1);
  for (std::size_t q = 0; q < n; ++q) {
    for (std::size_t v = 0; v < per; ++v) {
      const int leaf = visits[q * per + v];
      if (leaf >= 0) by_leaf[pair_fill[static_cast<std::size_t>(leaf)]++] = static_cast<std::uint32_t>(q);
    }
  }
  owners.assign(n, -1);
  for (std::size_t leaf = 0; leaf < leaf_count_; ++leaf) {
    for (std::uint32_t k = pair_start[leaf]; k < pair_start[leaf + 1]; ++k) {
      const std::uint32_t q = by_leaf[k];
      scan(queries[q], leaf, out[q], owners[q]);
    }
  }
}

}  // namespace vision::detail
