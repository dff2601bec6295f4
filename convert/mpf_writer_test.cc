#include "convert/mpf_writer.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <string_view>

#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_main_display.h"
#include "tests/fakes/memory_file_system.h"

namespace bt {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(MpfWriter, ABufferThatCannotBeHadLeavesNoFile) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator aborts instead of throwing";
  testing::FakeMainDisplay display;
  testing::MemoryFileSystem fs;
  testing::FakeClock clock;
  YieldPacer pacer(display, clock);
  // A body of 2^60 codes asks for far more than any address space; the codes
  // are never read, as the buffer is refused first.
  const char codes[4] = {};
  const std::string_view huge(codes, std::size_t{1} << 60);
  EXPECT_THROW((void)write_mpf(display, pacer, fs, huge, "/t/a.mpf", CreateMode::kExclusive),
               std::bad_alloc);
  EXPECT_TRUE(fs.files.empty());
  EXPECT_EQ(fs.open_writers, 0);
}

}  // namespace
}  // namespace bt
