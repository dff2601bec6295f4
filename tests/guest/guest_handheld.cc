// bt-guest-handheld: the handheld's end of a real serial driver, for the test
// in a Linux guest (scripts/guest_test). One kind of line per driver:
//
//   bt-guest-handheld loop DEVICE     the built-in UART in loopback (8250)
//   bt-guest-handheld CHIP FFS_DIR    a USB serial chip emulated with
//       FunctionFS (FFS_DIR is the mounted function), CHIP one of ftdi
//       (ftdi_sio), pl2303, ch341 and cp210x; the driver on the host side
//       binds to it by the gadget's IDs
//   bt-guest-handheld acm TTY         the kernel's CDC-ACM gadget (cdc_acm on
//       the host side) through its tty, /dev/ttyGS0; it has no CTS
//
// Commands come on stdin, one a line, and run in order:
//   lines CTS DSR     the levels, 0 or 1
//   pulse CTS DSR     those levels as briefly as the line can, then both up
//   send FILE         the bytes of FILE
//   pace BAUD         the sends after it no faster than a line of BAUD in
//                     8N1 carries them (0, the start: as fast as the driver
//                     takes them; the emulated UART has no speed of its own)
//   sleep MS
//   done FILE         creates FILE once everything before it has gone out
// "ready" on stdout when the line is there (FunctionFS: descriptors written).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "tests/guest/acm_line.h"
#include "tests/guest/chip.h"
#include "tests/guest/ffs_adapter.h"
#include "tests/guest/loop_line.h"

namespace bt::guest {

void die(const std::string& what) {
  std::fprintf(stderr, "bt-guest-handheld: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void write_all(int fd, const void* data, std::size_t size, const char* what) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) die(what);
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

namespace {

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// In pieces of 64 bytes, each sent once the line at `baud` would have
// carried the ones before it: ten bits a byte, from the first piece on.
void send_paced(Line& line, const std::string& bytes, long baud) {
  if (baud <= 0) {
    line.send(bytes);
    return;
  }
  constexpr std::size_t kPiece = 64;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    std::this_thread::sleep_until(
        start + std::chrono::microseconds(static_cast<long long>(at) * 10 * 1000000 / baud));
    line.send(bytes.substr(at, kPiece));
  }
}

void touch(const std::string& path) {
  const std::string part = path + ".part";
  std::ofstream{part};
  if (::rename(part.c_str(), path.c_str()) != 0) die("rename " + path);
}

std::unique_ptr<Line> make_line(const std::string& kind, const std::string& where) {
  using ChipMaker = std::unique_ptr<Chip> (*)();
  static const std::map<std::string, ChipMaker> chips = {
      {"ftdi", make_ftdi_chip},
      {"pl2303", make_pl2303_chip},
      {"ch341", make_ch341_chip},
      {"cp210x", make_cp210x_chip},
  };
  if (kind == "loop") return std::make_unique<LoopLine>(where);
  if (kind == "acm") return std::make_unique<AcmLine>(where);
  auto chip = chips.find(kind);
  if (chip == chips.end()) return nullptr;
  return std::make_unique<FfsAdapter>(where, chip->second());
}

}  // namespace
}  // namespace bt::guest

int main(int argc, char** argv) {
  using namespace bt::guest;
  std::unique_ptr<Line> line;
  if (argc == 3) line = make_line(argv[1], argv[2]);
  if (!line) {
    std::fprintf(stderr,
                 "usage: bt-guest-handheld loop DEVICE | ftdi|pl2303|ch341|cp210x FFS_DIR | "
                 "acm TTY\n");
    return 2;
  }
  std::cout << "ready" << std::endl;

  long baud = 0;

  for (std::string text; std::getline(std::cin, text);) {
    std::istringstream words(text);
    std::string command, arg;
    words >> command;
    if (command == "lines" || command == "pulse") {
      int cts = 0, dsr = 0;
      words >> cts >> dsr;
      if (command == "lines")
        line->lines(cts != 0, dsr != 0);
      else
        line->pulse(cts != 0, dsr != 0);
    } else if (command == "pace" && words >> baud) {
      // Kept for the sends that follow.
    } else if (command == "send" && words >> arg) {
      send_paced(*line, file_bytes(arg), baud);
    } else if (command == "sleep") {
      int ms = 0;
      words >> ms;
      line->drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else if (command == "done" && words >> arg) {
      line->drain();
      touch(arg);
    } else if (!command.empty()) {
      std::fprintf(stderr, "bt-guest-handheld: unknown command: %s\n", text.c_str());
    }
  }
  // The adapter's threads block on the device for good: end without them.
  std::fflush(nullptr);
  std::_Exit(0);
}
