// Throughput of the 4-to-3 decode kernels in bytes of payload per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "convert/decode_kernel.h"

namespace {

std::vector<std::uint8_t> alphabet_payload(std::size_t size) {
  // The letters stand in order of their decoded values, so index 6 is "A", which decodes to 6, and
  // index 63 is "z".
  static const char kAlphabet[] =
      "012345ABCDEFGHIJKLMNOPQRSTUVWXYZ6789:;abcdefghijklmnopqrstuvwxyz";
  // The fixed seed gives every kernel the same codes for a given size.
  std::mt19937 rng(1);
  // Both bounds are inclusive: 63 is "z", and the terminating null at index 64 is never drawn.
  std::uniform_int_distribution<int> letter(0, 63);
  std::vector<std::uint8_t> codes(size);
  for (auto& c : codes) c = static_cast<std::uint8_t>(kAlphabet[letter(rng)]);
  return codes;
}

template <void (*Kernel)(const std::uint8_t*, std::size_t, std::uint8_t*)>
void BM_Decode(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t> codes = alphabet_payload(size);
  // Three bytes per group of four codes: 65536 codes give 49152 bytes. Sizes should be multiples
  // of 4, since the kernels take whole groups only.
  std::vector<std::uint8_t> out(size / 4 * 3);
  for (auto _ : state) {
    Kernel(codes.data(), size / 4, out.data());
    // Together with the clobber below, keeps the compiler from discarding stores that nothing
    // reads.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Counts codes read, not bytes written; the output rate is three quarters of this.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}

// Checks the processor before the kernel runs, as AVX2 instructions would fault without support.
void BM_DecodeAvx2(benchmark::State& state) {
  if (!bt::decode_avx2_available()) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  BM_Decode<bt::decode_groups_avx2>(state);
}

// 64 KiB stays in the cache; 6 MiB is one large record, as in a real transfer.
BENCHMARK(BM_Decode<bt::decode_groups_table>)->Name("decode/table")->Arg(64 << 10)->Arg(6 << 20);
BENCHMARK(BM_DecodeAvx2)->Name("decode/avx2")->Arg(64 << 10)->Arg(6 << 20);
BENCHMARK(BM_Decode<bt::decode_groups>)->Name("decode/dispatch")->Arg(64 << 10)->Arg(6 << 20);

}  // namespace

BENCHMARK_MAIN();
