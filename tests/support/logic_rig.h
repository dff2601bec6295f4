// The logic on fakes: a recording display, a memory disk, a still clock, a
// scripted serial port and a settings store in a map, with the form that
// works on them. For the tests of serial/.
#pragma once

#include "core/frm_main.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_main_display.h"
#include "tests/fakes/fake_serial_port.h"
#include "tests/fakes/memory_file_system.h"
#include "tests/fakes/memory_settings_store.h"

namespace bt::test {

struct LogicRig {
  FakeMainDisplay display;
  MemoryFileSystem fs;
  FakeClock clock;
  FakeSerialPort port;
  MemorySettingsStore store;
  FrmMain form{display, fs, clock};
};

}  // namespace bt::test
