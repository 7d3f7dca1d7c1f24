#include "platform/vision/detail/vocabulary.hpp"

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
  entries_.clear();
  entry_bits_.clear();
  leaf_start_.clear();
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
  flatten();
}

void Vocabulary::flatten() {
  children_.clear();
  first_child_.assign(nodes_.size() + 1, 0);
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    first_child_[i] = static_cast<std::uint32_t>(children_.size());
    for (int c : nodes_[i].children) children_.push_back({nodes_[static_cast<std::size_t>(c)].centre, c});
  }
  first_child_[nodes_.size()] = static_cast<std::uint32_t>(children_.size());
  leaf_start_.assign(leaf_count_ + 1, 0);
  entries_.clear();
  entry_bits_.clear();
}

int Vocabulary::leaves_of(const Bits256& d, int* out, int max) const {
  // Best-bin-first: always open the closest node seen so far, until enough leaves are
  // found. A descriptor near a cluster boundary is then still found in its neighbour.
  // Entries are distance << 32 | node, so that one integer compare orders them; kept
  // between queries, not allocated per descriptor.
  // No two entries are equal (node ids differ), so the order of visits is fixed whatever
  // the queue. A few dozen entries and a handful of pops a query: a plain scan for the
  // smallest costs less than keeping a heap.
  thread_local std::vector<std::uint64_t> open;
  open.clear();
  open.push_back(0);
  int found = 0;
  while (!open.empty() && found < max) {
    std::size_t at = 0;
    std::uint64_t top = open[0];
    for (std::size_t i = 1; i < open.size(); ++i) {
      if (open[i] < top) top = open[i], at = i;
    }
    open[at] = open.back();
    open.pop_back();
    const auto node = static_cast<std::size_t>(top & 0xFFFFFFFFu);
    const std::uint32_t begin = first_child_[node], end = first_child_[node + 1];
    if (begin == end) {
      out[found++] = nodes_[node].leaf;
      continue;
    }
    for (std::uint32_t c = begin; c < end; ++c) {
      open.push_back(static_cast<std::uint64_t>(Hamming(d, children_[c].centre)) << 32 |
                     static_cast<std::uint32_t>(children_[c].node));
    }
  }
  return found;
}

int Vocabulary::leaf_of(const Bits256& d) const {
  // Indexed under one leaf only; queries visit several.
  std::size_t node = 0;
  while (first_child_[node] != first_child_[node + 1]) {
    int best = -1, bd = 257;
    for (std::uint32_t c = first_child_[node]; c < first_child_[node + 1]; ++c) {
      const int dist = Hamming(d, children_[c].centre);
      if (dist < bd) bd = dist, best = children_[c].node;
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
  leaf_start_.assign(leaf_count_ + 1, 0);
  for (int leaf : leaves) {
    CV_Assert(leaf >= 0 && static_cast<std::size_t>(leaf) < leaf_count_);
    ++leaf_start_[static_cast<std::size_t>(leaf) + 1];
  }
  for (std::size_t l = 0; l < leaf_count_; ++l) leaf_start_[l + 1] += leaf_start_[l];
  // Rows keep their order within a leaf.
  entries_.assign(leaves.size(), Entry{});
  entry_bits_.assign(leaves.size(), Bits256{});
  std::vector<std::uint32_t> next(leaf_start_.begin(), leaf_start_.end() - 1);
  for (int r = 0; r < descriptors.rows; ++r) {
    const auto at = next[static_cast<std::size_t>(leaves[static_cast<std::size_t>(r)])]++;
    entry_bits_[at] = ToBits(descriptors.ptr(r));
    entries_[at] = {r, owner[static_cast<std::size_t>(r)]};
  }
}

void Vocabulary::assign(std::vector<Node> nodes) {
  nodes_.clear();
  leaf_count_ = 0;
  children_.clear();
  first_child_.clear();
  entries_.clear();
  entry_bits_.clear();
  leaf_start_.clear();
  if (nodes.empty()) throw std::invalid_argument("vocabulary has no nodes");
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
  const std::uint32_t end = leaf_start_[leaf + 1];
  for (std::uint32_t i = leaf_start_[leaf]; i < end; ++i) {
    const int dist = Hamming(d, entry_bits_[i]);
    if (dist >= m.second_distance) continue;
    const Entry* e = &entries_[i];
    if (dist < m.distance) {
      if (m.row >= 0 && best_owner != e->owner) {
        m.second_distance = m.distance;
        m.second_row = m.row;
      }
      m.distance = dist;
      m.row = e->row;
      best_owner = e->owner;
    } else if (dist < m.second_distance && e->owner != best_owner) {
      m.second_distance = dist;
      m.second_row = e->row;
    }
  }
}

namespace {

// The best and second best (another picture's) row of one query, given one more row.
inline void Offer(int dist, int row, int owner, Vocabulary::Match& m, int& best_owner) {
  if (dist >= m.second_distance) return;
  if (dist < m.distance) {
    if (m.row >= 0 && best_owner != owner) {
      m.second_distance = m.distance;
      m.second_row = m.row;
    }
    m.distance = dist;
    m.row = row;
    best_owner = owner;
  } else if (owner != best_owner) {
    m.second_distance = dist;
    m.second_row = row;
  }
}

}  // namespace

void Vocabulary::scan4(const std::vector<Bits256>& queries, const std::uint32_t* q, std::size_t leaf,
                       std::vector<Match>& out, std::vector<int>& owners) const {
  const Bits256 &a = queries[q[0]], &b = queries[q[1]], &c = queries[q[2]], &d = queries[q[3]];
  Match &ma = out[q[0]], &mb = out[q[1]], &mc = out[q[2]], &md = out[q[3]];
  int &oa = owners[q[0]], &ob = owners[q[1]], &oc = owners[q[2]], &od = owners[q[3]];
  const std::uint32_t end = leaf_start_[leaf + 1];
  for (std::uint32_t i = leaf_start_[leaf]; i < end; ++i) {
    const Bits256& r = entry_bits_[i];
    const int da = Hamming(a, r), db = Hamming(b, r), dc = Hamming(c, r), dd = Hamming(d, r);
    if (da >= ma.second_distance && db >= mb.second_distance && dc >= mc.second_distance &&
        dd >= md.second_distance)
      continue;
    const Entry& e = entries_[i];
    Offer(da, e.row, e.owner, ma, oa);
    Offer(db, e.row, e.owner, mb, ob);
    Offer(dc, e.row, e.owner, mc, oc);
    Offer(dd, e.row, e.owner, md, od);
  }
}

Vocabulary::Match Vocabulary::match(const Bits256& d) const {
  Match m;
  if (nodes_.empty() || entries_.empty()) return m;
  std::array<int, kLeavesVisited> visit{};
  const int leaves = leaves_of(d, visit.data(), kLeavesVisited);
  int best_owner = -1;
  for (int v = 0; v < leaves; ++v)
    scan(d, static_cast<std::size_t>(visit[static_cast<std::size_t>(v)]), m, best_owner);
  return m;
}

void Vocabulary::match_all(const std::vector<Bits256>& queries, std::vector<Match>& out) const {
  out.assign(queries.size(), Match{});
  if (nodes_.empty() || entries_.empty() || queries.empty()) return;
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
    std::uint32_t k = pair_start[leaf];
    const std::uint32_t stop = pair_start[leaf + 1];
    // Four queries at a time: each row is loaded once for all four, and the four distances
    // are independent work for the processor.
    for (; k + 4 <= stop; k += 4) scan4(queries, by_leaf.data() + k, leaf, out, owners);
    for (; k < stop; ++k) {
      const std::uint32_t q = by_leaf[k];
      scan(queries[q], leaf, out[q], owners[q]);
    }
  }
}

}  // namespace vision::detail
