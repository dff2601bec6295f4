// What one listing of the serial devices costs: the settings dialog lists
// them when it opens and after every change in /dev while it is open, and
// the main window once each time it shows the port.
#include <benchmark/benchmark.h>

#include "qt/serial_devices.h"

namespace {

void BM_ListSerialDevices(benchmark::State& state) {
  std::size_t found = 0;
  for (auto _ : state) {
    std::vector<bt::SerialDevice> devices = bt::list_serial_devices();
    found = devices.size();
    benchmark::DoNotOptimize(devices);
  }
  state.counters["devices"] = static_cast<double>(found);
}
BENCHMARK(BM_ListSerialDevices)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
