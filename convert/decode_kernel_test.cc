#include "convert/decode_kernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "convert/convert_4to3.h"

namespace bt {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint8_t value_of(std::uint8_t code) {
  std::uint8_t value = 0;
  decode_6bit(code, value);
  return value;
}

// Group by group from decode_6bit and the layout, the slow obvious way.
Bytes reference_decode(const Bytes& codes) {
  Bytes out;
  const std::size_t body = codes.size() / 4 * 4;
  for (std::size_t i = 0; i < body; i += 4) {
    const unsigned x0 = value_of(codes[i]), x1 = value_of(codes[i + 1]),
                   x2 = value_of(codes[i + 2]), x3 = value_of(codes[i + 3]);
    out.push_back(static_cast<std::uint8_t>((x3 & 0x30) * 4 | x0));
    out.push_back(static_cast<std::uint8_t>((x3 & 0x0C) * 16 | x1));
    out.push_back(static_cast<std::uint8_t>((x3 & 0x03) * 64 | x2));
  }
  const std::size_t r = codes.size() - body;
  if (r >= 2) {
    const unsigned top = value_of(codes.back());
    out.push_back(static_cast<std::uint8_t>((top & 0x30) * 4 | value_of(codes[body])));
    if (r == 3)
      out.push_back(static_cast<std::uint8_t>((top & 0x0C) * 16 | value_of(codes[body + 1])));
  }
  return out;
}

using Kernel = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*);

struct NamedKernel {
  const char* name;
  Kernel kernel;
};

std::vector<NamedKernel> kernels() {
  std::vector<NamedKernel> all = {{"table", decode_groups_table}, {"dispatch", decode_groups}};
  if (decode_avx2_available()) all.push_back({"avx2", decode_groups_avx2});
  return all;
}

Bytes run(Kernel kernel, const Bytes& codes) {
  const std::size_t groups = codes.size() / 4;
  // Guard bytes after the output catch a kernel that writes past its end.
  Bytes out(groups * 3 + 2 + 64, 0xA5);
  kernel(codes.data(), groups, out.data());
  for (std::size_t i = groups * 3; i < out.size(); ++i) {
    EXPECT_EQ(out[i], 0xA5) << "wrote past the end at " << i;
  }
  const std::size_t tail =
      decode_tail(codes.data() + groups * 4, codes.size() % 4, &out[groups * 3]);
  out.resize(groups * 3 + tail);
  return out;
}

TEST(Decode6bit, MapsTheAlphabetAndPassesOtherCodesThrough) {
  struct Case {
    char code;
    int value;
  };
  const Case cases[] = {{'0', 0},   {'5', 5},   {'A', 6},   {'Z', 31},  {'6', 32},
                        {'9', 35},  {':', 36},  {';', 37},  {'a', 38},  {'z', 63},
                        {'<', '<'}, {'~', '~'}, {'@', '@'}, {'/', '/'}, {'[', '['},
                        {'`', '`'}, {'{', '{'}, {'"', '"'}, {'\0', 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(value_of(static_cast<std::uint8_t>(c.code)), c.value) << "code " << c.code;
  }
  EXPECT_EQ(value_of(0x83), 0x83);
  EXPECT_EQ(value_of(0xFF), 0xFF);

  // The 64 characters of the alphabet take each value 0-63 exactly once.
  const std::string alphabet = "012345ABCDEFGHIJKLMNOPQRSTUVWXYZ6789:;abcdefghijklmnopqrstuvwxyz";
  std::set<int> values;
  for (char c : alphabet) values.insert(value_of(static_cast<std::uint8_t>(c)));
  EXPECT_EQ(values.size(), 64u);
  EXPECT_EQ(*values.rbegin(), 63);
}

TEST(DecodeKernel, KnownGroups) {
  struct Case {
    std::string codes;
    Bytes bytes;
  };
  const Case cases[] = {
      {"z01l", {0xFF, 0x00, 0x41}},
      {"0000", {0x00, 0x00, 0x00}},
      {"zzzz", {0xFF, 0xFF, 0xFF}},
      // Outside the alphabet: '<' is 60 and '~' 126, both kept with their bits.
      {"<~<~", {0xFC, 0xFE, 0xBC}},
      {"z0", {0x3F}},  // the last of a short group carries the top bits
      {"z0z", {0xFF, 0xC0}},
      {"z", {}},  // a single character is dropped
  };
  for (const NamedKernel& k : kernels()) {
    for (const Case& c : cases) {
      EXPECT_EQ(run(k.kernel, Bytes(c.codes.begin(), c.codes.end())), c.bytes)
          << k.name << " " << c.codes;
    }
  }
}

TEST(DecodeKernel, EveryCodeInEveryPositionMatchesDecode6bit) {
  // 4096 codes: every code stands in each of the four group positions, in runs
  // long enough for the vector path.
  Bytes codes(4096);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    codes[i] = static_cast<std::uint8_t>(i / 4 + (i % 4) * 64);
  }
  const Bytes expected = reference_decode(codes);
  for (const NamedKernel& k : kernels()) EXPECT_EQ(run(k.kernel, codes), expected) << k.name;
}

TEST(DecodeKernel, RandomPayloadsOfEveryLengthMatchTheReference) {
  std::mt19937 rng(20261220);
  std::uniform_int_distribution<int> any_byte(0, 255);
  const std::string alphabet = "012345ABCDEFGHIJKLMNOPQRSTUVWXYZ6789:;abcdefghijklmnopqrstuvwxyz";
  std::uniform_int_distribution<std::size_t> any_letter(0, alphabet.size() - 1);
  for (const NamedKernel& k : kernels()) {
    // Every length up to a few vector steps, so every tail length meets every
    // split between the vector loop and its scalar remainder.
    for (std::size_t length = 0; length <= 200; ++length) {
      for (bool arbitrary : {false, true}) {
        Bytes codes(length);
        for (auto& c : codes) {
          c = arbitrary ? static_cast<std::uint8_t>(any_byte(rng))
                        : static_cast<std::uint8_t>(alphabet[any_letter(rng)]);
        }
        ASSERT_EQ(run(k.kernel, codes), reference_decode(codes))
            << k.name << " length " << length << (arbitrary ? " arbitrary" : " alphabet");
      }
    }
    Bytes large(1 << 20 | 3);
    for (auto& c : large) c = static_cast<std::uint8_t>(any_byte(rng));
    EXPECT_EQ(run(k.kernel, large), reference_decode(large)) << k.name << " 1 MiB";
  }
}

}  // namespace
}  // namespace bt
