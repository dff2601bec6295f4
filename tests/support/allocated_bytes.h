// The bytes the process holds from the allocator now, as the allocator itself
// counts them (glibc's malloc, or AddressSanitizer's in the sanitizer build):
// for a test that bounds the memory some work takes, without timing anything.
#pragma once

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define BT_ASAN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BT_ASAN_ALLOCATOR 1
#endif
#endif

#ifdef BT_ASAN_ALLOCATOR
#include <sanitizer/allocator_interface.h>
#endif

namespace bt::test {

inline std::size_t allocated_bytes() {
#ifdef BT_ASAN_ALLOCATOR
  return __sanitizer_get_current_allocated_bytes();
#else
  // Small blocks in the arena, large ones mapped on their own.
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace bt::test
