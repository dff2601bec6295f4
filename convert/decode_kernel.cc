#include "convert/decode_kernel.h"

#include <array>

#include "convert/decode_6bit.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BT_HAVE_AVX2_KERNEL 1
#endif

namespace bt {
namespace {

constexpr std::array<std::uint8_t, 256> make_value_table() {
  std::array<std::uint8_t, 256> table{};
  for (int code = 0; code < 256; ++code) {
    decode_6bit(static_cast<std::uint8_t>(code), table[code]);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kValue = make_value_table();

inline void decode_one_group(const std::uint8_t* in, std::uint8_t* out) {
  const unsigned x0 = kValue[in[0]], x1 = kValue[in[1]], x2 = kValue[in[2]], x3 = kValue[in[3]];
  out[0] = static_cast<std::uint8_t>(((x3 & 0x30) << 2) | x0);
  out[1] = static_cast<std::uint8_t>(((x3 & 0x0C) << 4) | x1);
  out[2] = static_cast<std::uint8_t>(((x3 & 0x03) << 6) | x2);
}

}  // namespace

void decode_groups_table(const std::uint8_t* in, std::size_t groups, std::uint8_t* out) {
  for (std::size_t g = 0; g < groups; ++g) decode_one_group(in + 4 * g, out + 3 * g);
}

std::size_t decode_tail(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
  if (count < 2) return 0;
  const unsigned top = kValue[in[count - 1]];
  out[0] = static_cast<std::uint8_t>(((top & 0x30) << 2) | kValue[in[0]]);
  if (count == 2) return 1;
  out[1] = static_cast<std::uint8_t>(((top & 0x0C) << 4) | kValue[in[1]]);
  return 2;
}

#ifdef BT_HAVE_AVX2_KERNEL

bool decode_avx2_available() { return __builtin_cpu_supports("avx2"); }

namespace {

// Eight groups: 32 codes in, 24 bytes in the low part of the result.
__attribute__((target("avx2"), always_inline)) inline __m256i decode_8_groups_avx2(
    const std::uint8_t* in) {
  // Each code falls in one class by its two nibbles, found with two table
  // look-ups whose bit masks are ANDed:
  //   1: "0"-"5" (0x30-0x35)            value = code - 48
  //   2: "6"-";" (0x36-0x3B)            value = code - 22
  //   4: 0x41-0x4F and 0x61-0x6F        value = code - 59
  //   8: 0x50-0x5A and 0x70-0x7A        value = code - 59
  //   0: every other code, 0x80 and up included, keeps its value.
  // The constants are loop invariants once this is inlined into the loop.
  const __m256i low_classes = _mm256_setr_epi8(
      1 | 8, 1 | 4 | 8, 1 | 4 | 8, 1 | 4 | 8, 1 | 4 | 8, 1 | 4 | 8, 2 | 4 | 8, 2 | 4 | 8, 2 | 4 | 8,
      2 | 4 | 8, 2 | 4 | 8, 2 | 4, 4, 4, 4, 4, 1 | 8, 1 | 4 | 8, 1 | 4 | 8, 1 | 4 | 8, 1 | 4 | 8,
      1 | 4 | 8, 2 | 4 | 8, 2 | 4 | 8, 2 | 4 | 8, 2 | 4 | 8, 2 | 4 | 8, 2 | 4, 4, 4, 4, 4);
  const __m256i high_classes =
      _mm256_setr_epi8(0, 0, 0, 1 | 2, 4, 8, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0,  //
                       0, 0, 0, 1 | 2, 4, 8, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i class_offsets =
      _mm256_setr_epi8(0, -48, -22, 0, -59, 0, 0, 0, -59, 0, 0, 0, 0, 0, 0, 0,  //
                       0, -48, -22, 0, -59, 0, 0, 0, -59, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  // Per 128-bit lane: bytes 0-2 of each 4-byte group, packed to 12 bytes; then
  // the two lanes' 12 bytes joined into 24.
  const __m256i pack_lane =
      _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                       9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i join_lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);

  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i low = _mm256_and_si256(c, nibble);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(c, 4), nibble);
  const __m256i kind = _mm256_and_si256(_mm256_shuffle_epi8(low_classes, low),
                                        _mm256_shuffle_epi8(high_classes, high));
  const __m256i x = _mm256_add_epi8(c, _mm256_shuffle_epi8(class_offsets, kind));

  // In each 32-bit lane x3 is bits 24-31; its bit pairs go to the top of
  // bytes 0, 1 and 2. Byte 3 is dropped by the packing, so needs no mask.
  const __m256i top = _mm256_or_si256(
      _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(x, 22), _mm256_set1_epi32(0x000000C0)),
                      _mm256_and_si256(_mm256_srli_epi32(x, 12), _mm256_set1_epi32(0x0000C000))),
      _mm256_and_si256(_mm256_srli_epi32(x, 2), _mm256_set1_epi32(0x00C00000)));
  return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(_mm256_or_si256(x, top), pack_lane),
                                     join_lanes);
}

}  // namespace

__attribute__((target("avx2"))) void decode_groups_avx2(const std::uint8_t* in, std::size_t groups,
                                                        std::uint8_t* out) {
  std::size_t g = 0;
  // Each store writes 32 bytes of which 24 are results; the last 8 must still
  // land inside `out`, so the final groups go through the table. Two steps at
  // a time keep two dependency chains in flight.
  for (; g + 19 <= groups; g += 16) {
    const __m256i first = decode_8_groups_avx2(in + 4 * g);
    const __m256i second = decode_8_groups_avx2(in + 4 * g + 32);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * g), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * g + 24), second);
  }
  for (; g + 11 <= groups; g += 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * g), decode_8_groups_avx2(in + 4 * g));
  }
  decode_groups_table(in + 4 * g, groups - g, out + 3 * g);
}

#else

bool decode_avx2_available() { return false; }
void decode_groups_avx2(const std::uint8_t* in, std::size_t groups, std::uint8_t* out) {
  decode_groups_table(in, groups, out);
}

#endif

void decode_groups(const std::uint8_t* in, std::size_t groups, std::uint8_t* out) {
  if (decode_avx2_available()) {
    decode_groups_avx2(in, groups, out);
  } else {
    decode_groups_table(in, groups, out);
  }
}

}  // namespace bt
