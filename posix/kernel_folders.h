// Where the kernel's views of processes (/proc) and devices (/sys) are read,
// and udev's record of the devices it has set up (one file a device,
// c<major>:<minor> for a character device). Tests point them at a folder of
// their own that plays the system's.
#pragma once

#include <string>

namespace bt {

struct KernelFolders {
  std::string proc = "/proc";
  std::string sys = "/sys";
  std::string udev = "/run/udev/data";
};

}  // namespace bt
