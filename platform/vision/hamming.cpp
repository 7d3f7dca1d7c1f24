/*
 * Counts the bits in which a 256-bit query differs from stored descriptors, a block of rows at a
 * time. For each block a kernel writes one distance per row to `out` and the smallest of them to
 * `block_min`. A block holds word 0 of all its rows, then word 1 and so on, so that a vector
 * register loads the same word of several rows at once. The portable, AVX2 and AVX-512 kernels
 * give the same numbers; `BlockDistances` picks the last one in the list that this processor
 * supports.
 */
#include "platform/vision/detail/hamming.hpp"

#include <algorithm>
#include <bit>

#if defined(__x86_64__) && !defined(__EMSCRIPTEN__) && (defined(__GNUC__) || defined(__clang__))
// The target attributes and processor checks below are GCC and Clang features; elsewhere the name
// stays undefined, `#if` reads it as 0, and only the portable kernel is built.
#define TAZO_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace vision::detail {
namespace {

void PortableDistances(const Bits256& q, const std::uint64_t* blocks, std::size_t count, std::uint16_t* out,
                       std::uint16_t* block_min) {
  for (std::size_t b = 0; b < count; ++b, blocks += kBlockWords, out += kBlockRows) {
    // Above 256, the largest possible distance, so the first row replaces it.
    std::uint16_t least = 0xFFFF;
    for (std::size_t j = 0; j < kBlockRows; ++j) {
      out[j] = static_cast<std::uint16_t>(std::popcount(q[0] ^ blocks[j]) +
                                          std::popcount(q[1] ^ blocks[kBlockRows + j]) +
                                          std::popcount(q[2] ^ blocks[2 * kBlockRows + j]) +
                                          std::popcount(q[3] ^ blocks[3 * kBlockRows + j]));
      least = std::min(least, out[j]);
    }
    block_min[b] = least;
  }
}

#if TAZO_X86_KERNELS

// Bit counts of the bytes by two table look-ups of their nibbles; summed over the four words
// a byte holds at most 32, and one sum of absolute differences per lane adds up each row.
__attribute__((target("avx2"))) void Avx2Distances(const Bits256& q, const std::uint64_t* blocks,
                                                   std::size_t count, std::uint16_t* out,
                                                   std::uint16_t* block_min) {
  // Bit counts of the values 0 to 15, given twice because the byte shuffle looks up within each
  // 128-bit lane. Byte 0xB7 splits into 7 and 11, with 3 bits each, which makes 6.
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2,
                                         3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low = _mm256_set1_epi8(0x0f);
  __m256i qw[4];
  for (int w = 0; w < 4; ++w)
    qw[w] = _mm256_set1_epi64x(static_cast<long long>(q[static_cast<std::size_t>(w)]));
  const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  for (std::size_t b = 0; b < count; ++b, blocks += kBlockWords, out += kBlockRows) {
    __m256i sums[2];
    for (int half = 0; half < 2; ++half) {
      __m256i acc = _mm256_setzero_si256();
      for (int w = 0; w < 4; ++w) {
        const __m256i x = _mm256_xor_si256(
            qw[w], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks + w * 8 + half * 4)));
        const __m256i lo = _mm256_and_si256(x, low);
        // The 16-bit shift drags bits of the neighbouring byte into the upper nibble; the mask
        // clears them, leaving a table index of 0 to 15.
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), low);
        acc = _mm256_add_epi8(
            acc, _mm256_add_epi8(_mm256_shuffle_epi8(table, lo), _mm256_shuffle_epi8(table, hi)));
      }
      // Four 64-bit sums, one per row; their low 32 bits gathered in the low half.
      sums[half] = _mm256_permutevar8x32_epi32(_mm256_sad_epu8(acc, _mm256_setzero_si256()), pick);
    }
    const __m128i a = _mm256_castsi256_si128(sums[0]), c = _mm256_castsi256_si128(sums[1]);
    // Rows 0 to 3, then 4 to 7. A distance is at most 256, so the narrowing to 16 bits never
    // saturates.
    const __m128i d = _mm_packus_epi32(a, c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), d);
    // The minimum comes back in the low 16 bits with its position above it: 37 at row 5 gives 5 *
    // 65536 + 37 = 327717, and the cast keeps 37.
    block_min[b] = static_cast<std::uint16_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(d)));
  }
}

__attribute__((target("avx512f,avx512vpopcntdq"))) void Avx512Distances(const Bits256& q,
                                                                        const std::uint64_t* blocks,
                                                                        std::size_t count, std::uint16_t* out,
                                                                        std::uint16_t* block_min) {
  __m512i qw[4];
  for (int w = 0; w < 4; ++w)
    qw[w] = _mm512_set1_epi64(static_cast<long long>(q[static_cast<std::size_t>(w)]));
  for (std::size_t b = 0; b < count; ++b, blocks += kBlockWords, out += kBlockRows) {
    __m512i acc = _mm512_popcnt_epi64(_mm512_xor_si512(qw[0], _mm512_loadu_si512(blocks)));
    for (int w = 1; w < 4; ++w)
      acc = _mm512_add_epi64(
          acc, _mm512_popcnt_epi64(_mm512_xor_si512(qw[w], _mm512_loadu_si512(blocks + w * 8))));
    const __m128i d = _mm512_maskz_cvtepi64_epi16(0xFF, acc);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), d);
    block_min[b] = static_cast<std::uint16_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(d)));
  }
}

#endif

}  // namespace

std::vector<BlockKernel> AvailableBlockKernels() {
  std::vector<BlockKernel> k{{"portable", PortableDistances}};
#if TAZO_X86_KERNELS
  __builtin_cpu_init();
  // The vector kernels are compiled whatever processor the build targets, so these checks keep
  // unsupported instructions from being run. The order matters: `BlockDistances` takes the last
  // entry.
  if (__builtin_cpu_supports("avx2")) k.push_back({"avx2", Avx2Distances});
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq"))
    k.push_back({"avx512", Avx512Distances});
#endif
  return k;
}

BlockDistancesFn BlockDistances() {
  // Chosen once, on the first call. The list is never empty, as the portable kernel is always in
  // it, and the function pointer outlives the temporary list.
  static const BlockDistancesFn best = AvailableBlockKernels().back().fn;
  return best;
}

}  // namespace vision::detail
