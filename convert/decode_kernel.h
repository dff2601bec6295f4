// The hot loop of the 4-to-3 conversion, apart from the file and progress
// handling around it. Every group of four payload codes c0 c1 c2 c3 gives three
// bytes; the fourth code carries the top two bits of all three:
//
//   b0 = ((x3 & 0x30) << 2) | x0
//   b1 = ((x3 & 0x0C) << 4) | x1
//   b2 = ((x3 & 0x03) << 6) | x2
//
// where x is the value of decode_6bit. Values of 64 and more (codes outside the
// alphabet) are not masked and set their own high bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bt {

// Decodes `groups` groups: reads 4 * groups codes from `in`, writes
// 3 * groups bytes to `out`. The ranges must not overlap. Picks the fastest
// implementation this processor runs.
void decode_groups(const std::uint8_t* in, std::size_t groups, std::uint8_t* out);

// The short group at the end of a payload, `count` = 0 to 3 codes: 2 codes give
// one byte and 3 codes two, with the last code carrying the top bits; 0 or 1
// code gives nothing. Returns the number of bytes written to `out` (room for
// 2 is needed).
std::size_t decode_tail(const std::uint8_t* in, std::size_t count, std::uint8_t* out);

// The implementations behind decode_groups, for tests and benchmarks.
void decode_groups_table(const std::uint8_t* in, std::size_t groups, std::uint8_t* out);
// True when this build and this processor have the AVX2 kernel.
bool decode_avx2_available();
// Only to be called when decode_avx2_available().
void decode_groups_avx2(const std::uint8_t* in, std::size_t groups, std::uint8_t* out);

}  // namespace bt
