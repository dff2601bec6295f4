// A folder that plays the kernel's /proc and /sys for the code that reads
// them (platform/kernel_folders.h): processes with a name and descriptors,
// and the places of terminal devices in the tree of buses with the drivers
// bound there. The descriptors and the device numbers are real: a
// descriptor is a link to a real device node, and a tty's place is found by
// the number of a real node (/dev/null serves).
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel_folders.h"
#include "tests/support/scratch_folder.h"

namespace bt::testing {

class FakeKernel {
 public:
  FakeKernel() : root_("bt-fake-kernel") {
    std::filesystem::create_directories(root_.file("proc"));
    std::filesystem::create_directories(root_.file("sys/dev/char"));
  }

  KernelFolders folders() const { return {root_.file("proc"), root_.file("sys")}; }
  std::string file(const std::string& name) const { return root_.file(name); }

  // A process whose descriptors 0, 1, … are links to `opened`; with
  // nullopt its descriptors are hidden, as another user's are.
  void process(long pid, const std::string& name,
               const std::optional<std::vector<std::string>>& opened) {
    const std::string dir = root_.file("proc/" + std::to_string(pid));
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/comm") << name << '\n';
    if (!opened) return;
    std::filesystem::create_directories(dir + "/fd");
    for (std::size_t fd = 0; fd < opened->size(); ++fd)
      std::filesystem::create_symlink((*opened)[fd], dir + "/fd/" + std::to_string(fd));
  }

  // The tty of `device` at `place` below /sys/devices (…/ttyUSB0/tty/ttyUSB0),
  // its port at `port` (what its "device" link names).
  void tty(const std::string& device, const std::string& place, const std::string& port) {
    struct stat st {};
    ::stat(device.c_str(), &st);
    const std::string number =
        std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    std::filesystem::create_directories(devices(place));
    std::filesystem::create_directories(devices(port));
    std::filesystem::create_symlink(devices(place), root_.file("sys/dev/char/" + number));
    std::filesystem::create_symlink(devices(port), devices(place) + "/device");
  }

  // Driver `driver` of bus `bus` bound at `place`.
  void bind(const std::string& place, const std::string& bus, const std::string& driver) {
    const std::string target = root_.file("sys/bus/" + bus + "/drivers/" + driver);
    std::filesystem::create_directories(target);
    std::filesystem::create_directories(devices(place));
    std::filesystem::create_symlink(target, devices(place) + "/driver");
  }

  // A USB device at `place` with its vendor and product numbers.
  void usb_device(const std::string& place, const std::string& vendor, const std::string& product) {
    std::filesystem::create_directories(devices(place));
    std::ofstream(devices(place) + "/idVendor") << vendor << '\n';
    std::ofstream(devices(place) + "/idProduct") << product << '\n';
  }

 private:
  std::string devices(const std::string& place) const { return root_.file("sys/devices/" + place); }

  ScratchFolder root_;
};

}  // namespace bt::testing
