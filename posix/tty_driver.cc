#include "posix/tty_driver.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace bt {
namespace {

// Slaves of Unix 98 pseudo-terminals (/dev/pts/N) use these majors.
constexpr unsigned kFirstPtsMajor = 136;
constexpr unsigned kLastPtsMajor = 143;
// A driver seldom sits more than a step or two above the port itself.
constexpr int kMostSteps = 4;

std::string real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

std::string parent_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

std::string last_part(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool inside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// The name of the driver bound at `dir` or the nearest place above it. The
// serial core of newer kernels puts port devices of its own (bus
// serial-base, drivers "port" and "ctrl") between the tty and the UART's
// driver; they say nothing about the lines and are passed over.
std::string driver_at_or_above(std::string dir, const std::string& sys) {
  for (int step = 0; step < kMostSteps && inside(dir, sys); ++step, dir = parent_of(dir)) {
    const std::string driver = real_path(dir + "/driver");
    if (driver.empty()) continue;
    if (driver.find("/bus/serial-base/") != std::string::npos) continue;
    return last_part(driver);
  }
  return {};
}

// The USB device above `dir`: the first place with both numbers.
std::optional<UsbId> usb_id_above(std::string dir, const std::string& sys) {
  for (; inside(dir, sys); dir = parent_of(dir)) {
    UsbId id{first_line(dir + "/idVendor"), first_line(dir + "/idProduct")};
    if (!id.vendor.empty() && !id.product.empty()) return id;
  }
  return std::nullopt;
}

// The USB interface at or above `dir`: the first place that has an interface
// number.
std::string usb_interface_above(std::string dir, const std::string& sys) {
  for (; inside(dir, sys); dir = parent_of(dir)) {
    if (!first_line(dir + "/bInterfaceNumber").empty()) return dir;
  }
  return {};
}

}  // namespace

TtyDriver tty_driver(const std::string& device, const KernelFolders& kernel) {
  TtyDriver found;
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return found;
  const unsigned dev_major = major(st.st_rdev);
  // /sys/dev/char/M:m is the tty's own place, for example
  // /sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0;
  // its "device" is the port the driver serves. /sys lists no /dev/pts
  // slave (only a test's folder may place one).
  const std::string sys = real_path(kernel.sys);
  const std::string place = real_path(kernel.sys + "/dev/char/" + std::to_string(dev_major) + ":" +
                                      std::to_string(minor(st.st_rdev)));
  if (sys.empty() || place.empty()) {
    found.pseudo_terminal = dev_major >= kFirstPtsMajor && dev_major <= kLastPtsMajor;
    return found;
  }
  const std::string port = real_path(place + "/device");
  if (!port.empty()) found.name = driver_at_or_above(port, sys);
  found.usb = usb_id_above(place, sys);
  return found;
}

std::string usb_interface(const std::string& device, const KernelFolders& kernel) {
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return {};
  const std::string sys = real_path(kernel.sys);
  const std::string place =
      real_path(kernel.sys + "/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                std::to_string(minor(st.st_rdev)));
  if (sys.empty() || place.empty()) return {};
  return usb_interface_above(place, sys);
}

}  // namespace bt
