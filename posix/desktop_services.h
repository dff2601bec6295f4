// What two services of a Linux desktop do with a USB serial adapter, told
// from what they leave for any user to see (posix/kernel_folders.h), so
// that a message names them only where they are at work:
//
// - ModemManager opens the ports it takes for a modem's, about 2 seconds
//   after they appear, for some 18 seconds, and sends "AT" down the line.
//   Which ports it takes follows its filter (the strict one unless its
//   command line names another): udev must have made the tty a candidate
//   (ID_MM_CANDIDATE), and then a tty of a modem's own driver (option,
//   qcserial, sierra) or of a USB device that also has a network interface,
//   or an AT-capable CDC-ACM tty of a device with more than one port. A
//   single ttyACM, FTDI, CH340 and the like are left alone. Udev's
//   ID_MM_DEVICE_PROCESS and ID_MM_DEVICE_IGNORE decide first. The vendor
//   numbers ModemManager's plugins add at run time are not known here; none
//   of them is a serial adapter chip's.
// - brltty, looking for a braille display, takes a USB device that one
//   could be built on (CH340 among them) from its serial driver: the
//   interface is then claimed through usbfs, and the tty is gone.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "posix/kernel_folders.h"
#include "posix/tty_driver.h"

namespace bt {

// How long after udev set a device up ModemManager's probe is taken to be
// under way: it holds the port until about 21 seconds after the plug.
inline constexpr std::chrono::seconds kModemManagerProbeTime{60};

struct ModemManagerProbe {
  long pid = 0;                  // ModemManager's
  std::chrono::seconds since{};  // since udev set the device up
};

// ModemManager runs, its filter takes `device` (a resolved tty path), and
// udev set the device up less than kModemManagerProbeTime ago: it is
// probing the port now. nullopt otherwise.
std::optional<ModemManagerProbe> modem_manager_probe(const std::string& device,
                                                     const KernelFolders& kernel = {});

// A USB interface that brltty has taken: claimed through usbfs while brltty
// runs, and, where this user can look at brltty's descriptors, with the USB
// device open in brltty.
struct BrlttyClaim {
  std::string interface;  // its /sys folder
  UsbId id;               // the USB device's numbers
  std::string product;    // the device's own name for itself; may be empty
};

// `interface` (a /sys folder, as usb_interface() names it) when
// brltty has taken it.
std::optional<BrlttyClaim> brltty_claim(const std::string& interface,
                                        const KernelFolders& kernel = {});

// The first USB interface of the system that brltty has taken.
std::optional<BrlttyClaim> any_brltty_claim(const KernelFolders& kernel = {});

// brltty runs and `interface` is there with no driver bound: brltty may be
// about to claim it (it takes the interface from the serial driver first).
bool brltty_may_claim(const std::string& interface, const KernelFolders& kernel = {});

// `interface`, whose serial driver let it go while the adapter stays
// plugged in, when brltty took it: its claim is seen, or it has let go again
// and left the interface with no driver while it runs (finding no display it
// knows behind it, brltty holds the claim only for a few milliseconds; the
// port stays gone until the adapter is plugged in again either way).
std::optional<BrlttyClaim> brltty_took(const std::string& interface,
                                       const KernelFolders& kernel = {});

}  // namespace bt
