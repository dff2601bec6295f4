// Where the kernel's views of processes (/proc) and devices (/sys) are read.
// Tests point them at a folder of their own that plays the kernel's.
#pragma once

#include <string>

namespace bt {

struct KernelFolders {
  std::string proc = "/proc";
  std::string sys = "/sys";
};

}  // namespace bt
