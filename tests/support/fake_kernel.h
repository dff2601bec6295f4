// A folder that plays the kernel's /proc and /sys, and udev's records, for
// the code that reads them (posix/kernel_folders.h): processes with a
// name, a command line and descriptors, the places of terminal devices and
// USB interfaces in the tree of buses with the drivers bound there, and what
// udev recorded of a device. The descriptors and the device numbers are
// real: a descriptor is a link to a real device node, and a tty's place is
// found by the number of a real node (/dev/null serves).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "posix/kernel_folders.h"
#include "tests/support/scratch_folder.h"

namespace bt::test {

class FakeKernel {
 public:
  FakeKernel() : root_("bt-fake-kernel") {
    std::filesystem::create_directories(root_.file("proc"));
    std::filesystem::create_directories(root_.file("sys/dev/char"));
    std::filesystem::create_directories(root_.file("sys/bus/usb/devices"));
    std::filesystem::create_directories(root_.file("udev"));
  }

  KernelFolders folders() const {
    return {root_.file("proc"), root_.file("sys"), root_.file("udev")};
  }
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

  // The name of process `pid` cannot be read until release_name(): its comm
  // is a FIFO, whose open waits for a writer, as a look at /proc may hang.
  void hold_name(long pid) {
    const std::string comm = root_.file("proc/" + std::to_string(pid) + "/comm");
    std::filesystem::remove(comm);
    ::mkfifo(comm.c_str(), 0600);
  }
  // Lets a reader of process `pid`'s held name go with `name`, waiting up to
  // `wait` for one to come; false when none came.
  bool release_name(long pid, const std::string& name,
                    std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    const std::string comm = root_.file("proc/" + std::to_string(pid) + "/comm");
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      // Opens only while a reader waits there.
      const int fd = ::open(comm.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        const std::string line = name + "\n";
        const bool written = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
        ::close(fd);
        return written;
      }
      if (std::chrono::steady_clock::now() >= until) return false;
      ::usleep(1000);
    }
  }

  // The command line of process `pid`, one argument after another.
  void arguments(long pid, const std::vector<std::string>& arguments) {
    std::ofstream out(root_.file("proc/" + std::to_string(pid) + "/cmdline"), std::ios::binary);
    for (const std::string& argument : arguments) out << argument << '\0';
  }

  // The tty of `device` at `place` below /sys/devices (…/ttyUSB0/tty/ttyUSB0),
  // its port at `port` (what its "device" link names).
  void tty(const std::string& device, const std::string& place, const std::string& port) {
    std::filesystem::create_directories(devices(place));
    std::filesystem::create_directories(devices(port));
    std::filesystem::create_symlink(devices(place), root_.file("sys/dev/char/" + number(device)));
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

  // The USB device at `place` names itself `product`, and its node in
  // /dev/bus/usb has the number of the real `node`.
  void usb_details(const std::string& place, const std::string& product, const std::string& node) {
    std::ofstream(devices(place) + "/product") << product << '\n';
    std::ofstream(devices(place) + "/dev") << number(node) << '\n';
  }

  // A USB interface at `place` (…/1-2/1-2:1.0) of class, subclass and
  // protocol as /sys writes them ("02"), listed on the USB bus.
  void usb_interface(const std::string& place, const std::string& klass = "ff",
                     const std::string& subclass = "00", const std::string& protocol = "00") {
    const std::string dir = devices(place);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/bInterfaceNumber") << "00\n";
    std::ofstream(dir + "/bInterfaceClass") << klass << '\n';
    std::ofstream(dir + "/bInterfaceSubClass") << subclass << '\n';
    std::ofstream(dir + "/bInterfaceProtocol") << protocol << '\n';
    const std::string name = place.substr(place.rfind('/') + 1);
    std::filesystem::create_symlink(dir, root_.file("sys/bus/usb/devices/" + name));
  }

  // The driver bound at `place` lets go of it.
  void unbind(const std::string& place) { std::filesystem::remove(devices(place) + "/driver"); }

  // A folder below `place` where the kernel lists a port of that place:
  // "net/usb0", "tty/ttyACM1".
  void port(const std::string& place, const std::string& kind_and_name) {
    std::filesystem::create_directories(devices(place) + "/" + kind_and_name);
  }

  // udev's record of the real node `device`: the E: lines `properties`
  // ("ID_MM_CANDIDATE=1"), set up `seconds_ago` on the monotonic clock.
  void udev(const std::string& device, const std::vector<std::string>& properties,
            long seconds_ago = 5) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long set_up = (static_cast<long long>(now.tv_sec) - seconds_ago) * 1'000'000;
    std::ofstream out(root_.file("udev/c" + number(device)));
    out << "I:" << set_up << '\n';
    for (const std::string& property : properties) out << "E:" << property << '\n';
    out << "G:systemd\n";
  }

 private:
  // "1:3" for /dev/null.
  static std::string number(const std::string& device) {
    struct stat st {};
    ::stat(device.c_str(), &st);
    return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  }
  std::string devices(const std::string& place) const { return root_.file("sys/devices/" + place); }

  ScratchFolder root_;
};

// Releases a held name (FakeKernel::hold_name) `after` it is made, unless it
// is dropped first: a test of code that must not wait for the name still ends
// where the code does wait for it, and can tell which came first.
class LateRelease {
 public:
  LateRelease(FakeKernel& kernel, long pid, std::string name, std::chrono::milliseconds after)
      : thread_([this, &kernel, pid, name = std::move(name), after](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock<std::mutex> lock(mutex);
          wake.wait_for(lock, stop, after, [] { return false; });
          if (stop.stop_requested()) return;
          released_ = true;
          kernel.release_name(pid, name);
        }) {}

  // The name has been let go (or is about to be).
  bool released() const { return released_; }

 private:
  std::atomic<bool> released_{false};
  std::jthread thread_;
};

}  // namespace bt::test
