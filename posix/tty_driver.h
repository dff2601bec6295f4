// What /sys tells about the driver behind a terminal device: its name and,
// for a USB adapter, the vendor and product numbers. Read afresh at every
// call; nothing is kept.
#pragma once

#include <optional>
#include <string>

#include "posix/kernel_folders.h"

namespace bt {

struct UsbId {
  std::string vendor;   // four hex digits, as /sys writes them: "0403"
  std::string product;  // "6001"
};

struct TtyDriver {
  // The driver bound to the device: "serial8250", "ftdi_sio", "ch341-uart",
  // "cdc_acm", …; empty when /sys names none.
  std::string name;
  bool pseudo_terminal = false;  // a /dev/pts slave, which /sys does not list
  std::optional<UsbId> usb;      // the adapter's, where the device hangs off USB
};

// For `device` (a path to a character device, links allowed); an empty
// result when it is not one.
TtyDriver tty_driver(const std::string& device, const KernelFolders& kernel = {});

// The /sys folder of the USB interface that `device` belongs to
// (…/usb1/1-2/1-2:1.0); empty when it hangs off none. The folder keeps its
// name while the tty comes and goes.
std::string usb_interface(const std::string& device, const KernelFolders& kernel = {});

}  // namespace bt
