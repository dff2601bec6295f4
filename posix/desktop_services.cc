/*
 * Tells from /sys, udev's records and the running processes whether ModemManager is likely probing
 * a serial port, or brltty has taken a USB adapter from its driver. The ModemManager path goes
 * from the process to the tty's udev record, its age and then the filter rules, and stops at the
 * first test that fails. The brltty path starts from an interface folder, looks at the driver
 * bound to it and compares the USB device's number with what brltty has open. Nothing is cached,
 * so each answer holds only for the moment of the call.
 */
#include "posix/desktop_services.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "posix/processes.h"

namespace bt {
namespace {

constexpr std::string_view kModemManager = "ModemManager";
constexpr std::string_view kBrltty = "brltty";

// Empty when the file cannot be read. getline drops the newline that ends a /sys attribute, so
// callers can compare the text exactly.
std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Follows all links; empty when the path does not exist. realpath() allocates the result with
// malloc, hence std::free.
std::string real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned.
std::string last_part(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

struct CloseFolder {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in `folder`, sorted, so that a search over them always finds the
// same first one.
std::vector<std::string> entries(const std::string& folder) {
  // A folder that cannot be opened gives no names, so callers can count the entries of optional
  // folders such as "net" without checking for them first.
  std::vector<std::string> names;
  std::unique_ptr<DIR, CloseFolder> dir(::opendir(folder.c_str()));
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What udev recorded of a device: its properties (the E: lines) and when it
// was set up (I:, microseconds on the monotonic clock).
struct UdevRecord {
  std::map<std::string, std::string> properties;
  std::optional<long long> set_up_us;
  // Only the exact value "1" counts; a missing property and any other value are both false.
  bool is(const std::string& key) const {
    auto it = properties.find(key);
    return it != properties.end() && it->second == "1";
  }
};

// The record is found by device number, not by name: a tty with number 188:0 has the file
// "c188:0". nullopt when udev has no readable record of it.
std::optional<UdevRecord> udev_record(dev_t rdev, const KernelFolders& kernel) {
  std::ifstream in(kernel.udev + "/c" + std::to_string(major(rdev)) + ":" +
                   std::to_string(minor(rdev)));
  if (!in) return std::nullopt;
  UdevRecord record;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("E:", 0) == 0) {
      // Splits at the first "=", so a value may contain more of them. In "E:ID_MM_CANDIDATE=1" it
      // is at index 17, which makes the key the 15 characters from index 2.
      const std::size_t equals = line.find('=');
      if (equals != std::string::npos)
        record.properties[line.substr(2, equals - 2)] = line.substr(equals + 1);
    } else if (line.rfind("I:", 0) == 0) {
      char* end = nullptr;
      const long long us = std::strtoll(line.c_str() + 2, &end, 10);
      // When no digit follows "I:", strtoll leaves end at its start and the time stays unset,
      // rather than becoming a false 0.
      if (end != line.c_str() + 2) record.set_up_us = us;
    }
  }
  return record;
}

// Must use the same clock as udev's I: line, or the difference between the two means nothing. 3 s
// and 500,000,000 ns give 3,500,000.
long long monotonic_us() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// The filter policy on ModemManager's command line; "strict", its own
// default, when none is named.
std::string filter_policy(long pid, const KernelFolders& kernel) {
  const std::vector<std::string> arguments = process_arguments(pid, kernel);
  constexpr std::string_view kOption = "--filter-policy";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string value;
    // Accepts both spellings, "--filter-policy strict" and "--filter-policy=strict"; the first one
    // found decides. The option as the last argument, with no value after it, is passed over.
    if (arguments[i] == kOption && i + 1 < arguments.size()) {
      value = arguments[i + 1];
    } else if (arguments[i].rfind(std::string(kOption) + "=", 0) == 0) {
      value = arguments[i].substr(kOption.size() + 1);
    } else {
      continue;
    }
    // Lower case lets filter_takes compare exactly. The cast to unsigned char is needed because
    // tolower is undefined for negative values.
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return value;
  }
  return "strict";
}

// A CDC-ACM interface that says it speaks AT commands (communications
// class, abstract control model, one of the AT protocols).
bool at_capable(const std::string& interface) {
  const std::string protocol = first_line(interface + "/bInterfaceProtocol");
  // These are two-digit texts, not numbers. String order works for "01" to "06" because the length
  // is fixed at 2, which also rules out an empty protocol.
  return first_line(interface + "/bInterfaceClass") == "02" &&
         first_line(interface + "/bInterfaceSubClass") == "02" && protocol >= "01" &&
         protocol <= "06" && protocol.size() == 2;
}

// The ports ModemManager would group under one USB device: its ttys, network
// interfaces and cdc-wdm devices, over all its interfaces.
struct UsbPorts {
  int ports = 0;
  bool net = false;
};

UsbPorts usb_ports(const std::string& usb_device) {
  UsbPorts found;
  // Interface folders carry the device's name and a colon: for device "1-2" the prefix "1-2:"
  // matches "1-2:1.0" but not a device on a hub below it, "1-2.1".
  const std::string prefix = last_part(usb_device) + ":";
  for (const std::string& interface : entries(usb_device)) {
    if (interface.rfind(prefix, 0) != 0) continue;
    const std::string folder = usb_device + "/" + interface;
    const int nets = static_cast<int>(entries(folder + "/net").size());
    found.net = found.net || nets > 0;
    found.ports += nets + static_cast<int>(entries(folder + "/tty").size()) +
                   static_cast<int>(entries(folder + "/usbmisc").size());
    // USB serial drivers put ttyUSB0 directly in the interface folder, while a ttyACM0 is under
    // "tty", so the two counts do not overlap.
    for (const std::string& child : entries(folder)) {
      if (child.rfind("ttyUSB", 0) == 0) ++found.ports;
    }
  }
  return found;
}

// The order matters: udev's explicit marks come before the policy, and the policy before the
// guesses from driver and ports.
bool filter_takes(const UdevRecord& udev, const std::string& policy, const TtyDriver& driver,
                  const std::string& interface) {
  if (udev.is("ID_MM_DEVICE_PROCESS")) return true;
  if (udev.is("ID_MM_DEVICE_IGNORE")) return false;
  if (policy == "allowlist-only" || policy == "whitelist-only") return false;
  // A tty on no bus (a pseudo-terminal) or on a built-in UART is not taken.
  if (!driver.usb || interface.empty()) return false;
  if (driver.name == "option" || driver.name == "option1" || driver.name == "qcserial" ||
      driver.name == "sierra")
    return true;
  const bool acm = driver.name == "cdc_acm";
  if (acm && !at_capable(interface)) return false;
  const UsbPorts ports = usb_ports(parent_of(interface));
  // A network interface is enough for any driver that gets here; a port count is enough only for
  // CDC-ACM. Two ttyACM ports without a network interface are taken, a single one (count 1) is
  // not.
  return ports.net || (acm && ports.ports > 1);
}

// The "driver" link leads to the bound driver's folder, whose last part is its name. With no
// driver bound there is no link, and the answer is false.
bool driver_is(const std::string& folder, std::string_view name) {
  const std::string driver = real_path(folder + "/driver");
  return !driver.empty() && last_part(driver) == name;
}

// Whether brltty has the USB device behind `usb_device` open, where that can
// be seen: its device number is in /sys as "dev" (189:N).
bool brltty_holds(const std::string& usb_device, const std::vector<long>& brltty,
                  const KernelFolders& kernel) {
  const std::string number = first_line(usb_device + "/dev");
  const std::size_t colon = number.find(':');
  if (colon == std::string::npos) return true;  // nothing to match it by
  // strtoul stops at the colon, so "189:5" gives major 189 and minor 5.
  const dev_t rdev = makedev(std::strtoul(number.c_str(), nullptr, 10),
                             std::strtoul(number.c_str() + colon + 1, nullptr, 10));
  bool looked = false;
  for (long pid : brltty) {
    std::optional<int> open = descriptors_of(pid, rdev, kernel);
    if (open && *open > 0) return true;
    looked = looked || open.has_value();
  }
  // Having the device open proves the claim, but descriptors that could not be looked at disprove
  // nothing. So the answer is false only if at least one brltty process could be examined and none
  // had it open; if none could be, the usbfs claim alone has to do.
  return !looked;
}

// `interface` and the USB device it belongs to, as a claim tells them.
BrlttyClaim claim_of(const std::string& interface) {
  const std::string usb_device = parent_of(interface);
  return {interface,
          {first_line(usb_device + "/idVendor"), first_line(usb_device + "/idProduct")},
          first_line(usb_device + "/product")};
}

}  // namespace

// Nothing here opens the port, so asking does not disturb a probe or the line.
std::optional<ModemManagerProbe> modem_manager_probe(const std::string& device,
                                                     const KernelFolders& kernel) {
  const std::vector<long> running = processes_named(kModemManager, kernel);
  if (running.empty()) return std::nullopt;
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  const std::optional<UdevRecord> udev = udev_record(st.st_rdev, kernel);
  if (!udev || !udev->is("ID_MM_CANDIDATE") || !udev->set_up_us) return std::nullopt;
  // Whole seconds, rounded toward zero: a device set up 12.7 s ago gives 12. From 60 on the probe
  // counts as over.
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::microseconds(monotonic_us() - *udev->set_up_us));
  if (since < std::chrono::seconds(0) || since >= kModemManagerProbeTime) return std::nullopt;
  if (!filter_takes(*udev, filter_policy(running.front(), kernel), tty_driver(device, kernel),
                    usb_interface(device, kernel)))
    return std::nullopt;
  return ModemManagerProbe{running.front(), since};
}

// The driver is tested first, which spares the search through all processes for an interface that
// is not on usbfs.
std::optional<BrlttyClaim> brltty_claim(const std::string& interface, const KernelFolders& kernel) {
  if (interface.empty() || !driver_is(interface, "usbfs")) return std::nullopt;
  const std::vector<long> brltty = processes_named(kBrltty, kernel);
  const std::string usb_device = parent_of(interface);
  if (brltty.empty() || !brltty_holds(usb_device, brltty, kernel)) return std::nullopt;
  return claim_of(interface);
}

std::optional<BrlttyClaim> any_brltty_claim(const KernelFolders& kernel) {
  const std::string devices = kernel.sys + "/bus/usb/devices";
  for (const std::string& name : entries(devices)) {
    // Interfaces are named after their device, a colon, then config.number.
    if (name.find(':') == std::string::npos) continue;
    // The entries in this folder are links. They must be resolved before the call, because
    // parent_of only cuts the text and would otherwise give the "devices" folder instead of the
    // USB device.
    if (std::optional<BrlttyClaim> claim = brltty_claim(real_path(devices + "/" + name), kernel))
      return claim;
  }
  return std::nullopt;
}

bool brltty_may_claim(const std::string& interface, const KernelFolders& kernel) {
  struct stat st {};
  // The folder must exist: an unplugged adapter has no driver link either and would look like an
  // unbound interface.
  if (interface.empty() || ::stat(interface.c_str(), &st) != 0) return false;
  return real_path(interface + "/driver").empty() && !processes_named(kBrltty, kernel).empty();
}

std::optional<BrlttyClaim> brltty_took(const std::string& interface, const KernelFolders& kernel) {
  // The claim comes first because brltty_may_claim is false while usbfs is bound. The second test
  // catches an interface already let go.
  if (std::optional<BrlttyClaim> claim = brltty_claim(interface, kernel)) return claim;
  if (!brltty_may_claim(interface, kernel)) return std::nullopt;
  return claim_of(interface);
}

}  // namespace bt
