#include "convert/decode_kernel.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BT_HAVE_AVX2_KERNEL 1
#endif

namespace bt {
namespace {

constexpr std::array<std::uint8_t, 256> make_value_table() {
  std::array<std::uint8_t, 256> table{};
  for (int code = 0; code < 256; ++code) {
    auto c = static_cast<std::uint8_t>(code);
    std::uint8_t value = c;
    if (c >= '0' && c <= '5') {
      value = c - 48;
    } else if (c >= '6' && c <= ';') {
      value = c - 22;
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      value = c - 59;
    }
    table[code] = value;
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

__attribute__((target("avx2"))) void decode_groups_avx2(const std::uint8_t* in, std::size_t groups,
                                                        std::uint8_t* out) {
  // Signed byte compares: codes of 0x80 and more are negative and fall in no
  // range, so they keep their own value like every other code outside the
  // alphabet.
  const __m256i below_0 = _mm256_set1_epi8('0' - 1), after_5 = _mm256_set1_epi8('5' + 1);
  const __m256i below_6 = _mm256_set1_epi8('6' - 1), after_semi = _mm256_set1_epi8(';' + 1);
  const __m256i below_A = _mm256_set1_epi8('A' - 1), after_Z = _mm256_set1_epi8('Z' + 1);
  const __m256i below_a = _mm256_set1_epi8('a' - 1), after_z = _mm256_set1_epi8('z' + 1);
  const __m256i minus_48 = _mm256_set1_epi8(-48), minus_22 = _mm256_set1_epi8(-22);
  const __m256i minus_59 = _mm256_set1_epi8(-59);
  const __m256i low_three = _mm256_set1_epi32(0x00FFFFFF);
  const __m256i top_b0 = _mm256_set1_epi32(0x000000C0);
  const __m256i top_b1 = _mm256_set1_epi32(0x0000C000);
  const __m256i top_b2 = _mm256_set1_epi32(0x00C00000);
  // Per 128-bit lane: keep bytes 0-2 of each 4-byte group, packed to 12 bytes.
  const __m256i pack_lane =
      _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                       9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i join_lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);

  std::size_t g = 0;
  // Each step stores 32 bytes of which 24 are results; the last 8 must still
  // land inside `out`, so the final groups go through the table.
  for (; g + 11 <= groups; g += 8) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * g));
    const __m256i digit_low =
        _mm256_and_si256(_mm256_cmpgt_epi8(c, below_0), _mm256_cmpgt_epi8(after_5, c));
    const __m256i digit_high =
        _mm256_and_si256(_mm256_cmpgt_epi8(c, below_6), _mm256_cmpgt_epi8(after_semi, c));
    const __m256i letter = _mm256_or_si256(
        _mm256_and_si256(_mm256_cmpgt_epi8(c, below_A), _mm256_cmpgt_epi8(after_Z, c)),
        _mm256_and_si256(_mm256_cmpgt_epi8(c, below_a), _mm256_cmpgt_epi8(after_z, c)));
    const __m256i offset = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(digit_low, minus_48),
                                                           _mm256_and_si256(digit_high, minus_22)),
                                           _mm256_and_si256(letter, minus_59));
    const __m256i x = _mm256_add_epi8(c, offset);

    // In each 32-bit lane x3 is bits 24-31; move its bit pairs to the top of
    // bytes 0, 1 and 2.
    const __m256i top =
        _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(x, 22), top_b0),
                                        _mm256_and_si256(_mm256_srli_epi32(x, 12), top_b1)),
                        _mm256_and_si256(_mm256_srli_epi32(x, 2), top_b2));
    const __m256i bytes = _mm256_or_si256(_mm256_and_si256(x, low_three), top);
    const __m256i packed =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, pack_lane), join_lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * g), packed);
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
