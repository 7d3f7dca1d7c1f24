#pragma once
// Distances from one 256-bit descriptor to many, stored eight to a block and word by word
// (word w of the block's row j at block[w * 8 + j]): laid out so, eight distances take one
// vector operation per word where the processor has them. Each row also has a word of the
// caller's (which row, whose) right after the block's bits, so that reading it after the
// distances costs no cache miss of its own.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/vision/detail/vocabulary.hpp"

namespace vision::detail {

inline constexpr std::size_t kBlockRows = 8;
inline constexpr std::size_t kBlockBits = 4 * kBlockRows;
inline constexpr std::size_t kBlockWords = kBlockBits + kBlockRows;

// Stores `bits` and `tag` as row `row` of the blocks starting at `blocks` (row 0 is lane 0
// of the first).
inline void PutBlockRow(std::uint64_t* blocks, std::size_t row, const Bits256& bits, std::uint64_t tag) {
  std::uint64_t* block = blocks + row / kBlockRows * kBlockWords;
  for (std::size_t w = 0; w < 4; ++w) block[w * kBlockRows + row % kBlockRows] = bits[w];
  block[kBlockBits + row % kBlockRows] = tag;
}
inline std::uint64_t BlockTag(const std::uint64_t* blocks, std::size_t row) {
  return blocks[row / kBlockRows * kBlockWords + kBlockBits + row % kBlockRows];
}

// out[j] = Hamming(q, row j) for every row of `count` blocks (8 * count of them, padding
// rows included), and block_min[b] the least of block b's eight.
using BlockDistancesFn = void (*)(const Bits256& q, const std::uint64_t* blocks, std::size_t count,
                                  std::uint16_t* out, std::uint16_t* block_min);

// The fastest kernel this processor runs; chosen once.
BlockDistancesFn BlockDistances();

struct BlockKernel {
  const char* name;
  BlockDistancesFn fn;
};
// Every kernel this processor can run, the portable one first.
std::vector<BlockKernel> AvailableBlockKernels();

}  // namespace vision::detail
