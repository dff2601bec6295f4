// bt-guest-handheld: the handheld's end of a real serial driver, for the test
// in a Linux guest (scripts/guest_test). Two kinds of line:
//
//   bt-guest-handheld loop DEVICE     the built-in UART in loopback: a second
//       opener of DEVICE sets TIOCM_LOOP, so what it sends comes back in,
//       and RTS drives CTS and DTR drives DSR;
//   bt-guest-handheld ftdi FFS_DIR    an FTDI FT232R adapter emulated with
//       FunctionFS (FFS_DIR is the mounted function): ftdi_sio on the host
//       side binds to it. The two status bytes at the head of every bulk-in
//       packet carry CTS (0x10) and DSR (0x20); like the chip, it sends a
//       status packet every 16 ms when it has nothing else to send.
//
// Commands come on stdin, one a line, and run in order:
//   lines CTS DSR     the levels, 0 or 1
//   send FILE         the bytes of FILE
//   sleep MS
//   done FILE         creates FILE once everything before it has gone out
//   requests FILE     (ftdi) writes the number of modem status requests
//                     (control transfers) that the host has made so far
// "ready" on stdout when the line is there (ftdi: descriptors written).
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& what) {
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

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void touch(const std::string& path, const std::string& content = "") {
  const std::string part = path + ".part";
  std::ofstream(part) << content;
  if (::rename(part.c_str(), path.c_str()) != 0) die("rename " + path);
}

struct Line {
  virtual ~Line() = default;
  virtual void lines(bool cts, bool dsr) = 0;
  virtual void send(const std::string& bytes) = 0;
  // Returns once everything given so far has gone out.
  virtual void drain() = 0;
  virtual long requests() { return -1; }
};

// --- the built-in UART in loopback ---

// The kernel's TIOCM_LOOP (the UART's MCR loop bit), which glibc's headers
// leave out.
constexpr int kTiocmLoop = 0x8000;

class LoopLine : public Line {
 public:
  explicit LoopLine(const std::string& device) {
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) die("open " + device);
    // Raw, CLOCAL and no RTS/CTS, as the program sets the port: the driver
    // then keeps the modem-status interrupt off until someone waits.
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) die("tcgetattr");
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~CRTSCTS;
    ::cfsetspeed(&t, B115200);
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) die("tcsetattr");
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    int loop = kTiocmLoop;
    if (::ioctl(fd_, TIOCMBIS, &loop) != 0) die("TIOCM_LOOP");
  }
  // The bytes sent before go out first, as a handheld ends its transfer, and
  // have reached the driver: the last few below the receive FIFO's trigger
  // level leave the UART only at its character time-out, after which the
  // driver hands them on from a work queue. Bytes that come after the change
  // are a case of their own ("sleep" between "lines" and "send").
  void lines(bool cts, bool dsr) override {
    drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    set(TIOCM_RTS, cts);
    set(TIOCM_DTR, dsr);
  }
  void send(const std::string& bytes) override {
    write_all(fd_, bytes.data(), bytes.size(), "write");
  }
  void drain() override { ::tcdrain(fd_); }

 private:
  void set(int bit, bool on) {
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) die("TIOCMBIS");
  }
  int fd_;
};

// --- the FTDI adapter on FunctionFS ---

// FTDI's vendor requests that need an answer of their own.
constexpr int kModemControl = 0x01;
constexpr int kGetModemStatus = 0x05;
constexpr int kGetLatencyTimer = 0x0a;
constexpr std::uint8_t kCts = 0x10;
constexpr std::uint8_t kDsr = 0x20;
constexpr int kLatencyMs = 16;

struct __attribute__((packed)) Endpoints {
  usb_interface_descriptor intf;
  usb_endpoint_descriptor_no_audio in, out;
};

Endpoints endpoints(int max_packet) {
  Endpoints e{};
  e.intf = {sizeof e.intf, USB_DT_INTERFACE, 0, 0, 2, USB_CLASS_VENDOR_SPEC, 0xff, 0xff, 1};
  e.in = {sizeof e.in,
          USB_DT_ENDPOINT,
          1 | USB_DIR_IN,
          USB_ENDPOINT_XFER_BULK,
          static_cast<__le16>(max_packet),
          0};
  e.out = {sizeof e.out,
           USB_DT_ENDPOINT,
           2 | USB_DIR_OUT,
           USB_ENDPOINT_XFER_BULK,
           static_cast<__le16>(max_packet),
           0};
  return e;
}

class FtdiLine : public Line {
 public:
  explicit FtdiLine(const std::string& dir) : dir_(dir) {
    ep0_ = ::open((dir + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
    if (ep0_ < 0) die("open ep0");
    struct __attribute__((packed)) {
      usb_functionfs_descs_head_v2 head;
      __le32 fs_count, hs_count;
      Endpoints fs, hs;
    } descriptors{};
    descriptors.head.magic = FUNCTIONFS_DESCRIPTORS_MAGIC_V2;
    descriptors.head.length = sizeof descriptors;
    // FTDI's requests go to the device, not to an interface.
    descriptors.head.flags =
        FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP;
    descriptors.fs_count = descriptors.hs_count = 3;
    descriptors.fs = endpoints(64);
    descriptors.hs = endpoints(512);
    write_all(ep0_, &descriptors, sizeof descriptors, "descriptors");
    struct __attribute__((packed)) {
      usb_functionfs_strings_head head;
      __le16 lang;
      char name[sizeof "FT232R emulation"];
    } strings{{FUNCTIONFS_STRINGS_MAGIC, sizeof strings, 1, 1}, 0x0409, "FT232R emulation"};
    write_all(ep0_, &strings, sizeof strings, "strings");
    control_ = std::thread([this] { answer_control(); });
    bulk_in_ = std::thread([this] { send_packets(); });
  }

  void lines(bool cts, bool dsr) override {
    queue({}, std::uint8_t((cts ? kCts : 0) | (dsr ? kDsr : 0)), true);
  }
  void send(const std::string& bytes) override {
    for (std::size_t at = 0; at < bytes.size(); at += kDataPerPacket)
      queue(bytes.substr(at, kDataPerPacket), 0, false);
  }
  // While the host has the port closed (DTR low) nothing goes out; what is
  // queued then goes at the next open.
  void drain() override {
    std::unique_lock<std::mutex> lock(mutex_);
    sent_.wait(lock, [this] { return (packets_.empty() && !writing_) || !dtr_; });
  }
  long requests() override { return status_requests_; }

 private:
  static constexpr std::size_t kDataPerPacket = 62;  // a full-speed packet less its header

  struct Packet {
    std::string data;
    std::uint8_t lines;
    bool sets_lines;
  };

  void queue(std::string data, std::uint8_t lines, bool sets_lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.push_back({std::move(data), lines, sets_lines});
    more_.notify_all();
  }

  // A write blocks until the host takes the packet, which it does only while
  // ftdi_sio has the port open.
  void send_packets() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      more_.wait(lock, [this] { return enabled_; });
    }
    int ep1 = ::open((dir_ + "/ep1").c_str(), O_RDWR | O_CLOEXEC);
    if (ep1 < 0) die("open ep1");
    for (;;) {
      std::string packet(2, '\0');
      {
        std::unique_lock<std::mutex> lock(mutex_);
        more_.wait_for(lock, std::chrono::milliseconds(kLatencyMs),
                       [this] { return !packets_.empty(); });
        if (!packets_.empty()) {
          Packet next = std::move(packets_.front());
          packets_.pop_front();
          if (next.sets_lines) lines_ = next.lines;
          packet += next.data;
          writing_ = true;
        }
        packet[0] = static_cast<char>(lines_ | 0x01);  // bit 0 is always set by the chip
        packet[1] = 0x60;  // transmitter empty: nothing goes the other way
      }
      ssize_t n;
      do n = ::write(ep1, packet.data(), packet.size());
      while (n < 0 && (errno == EINTR || errno == EAGAIN));
      if (n < 0 && errno != ESHUTDOWN) die("write ep1");
      std::lock_guard<std::mutex> lock(mutex_);
      writing_ = false;
      sent_.notify_all();
    }
  }

  void answer_control() {
    for (;;) {
      usb_functionfs_event events[4];
      ssize_t n = ::read(ep0_, events, sizeof events);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) die("read ep0");
      for (ssize_t i = 0; i < n / ssize_t(sizeof events[0]); ++i) {
        const usb_functionfs_event& e = events[i];
        if (e.type == FUNCTIONFS_ENABLE) {
          std::lock_guard<std::mutex> lock(mutex_);
          enabled_ = true;
          more_.notify_all();
        } else if (e.type == FUNCTIONFS_SETUP) {
          setup(e.u.setup);
        }
      }
    }
  }

  void setup(const usb_ctrlrequest& request) {
    std::vector<char> answer(request.wLength, '\0');
    if (!(request.bRequestType & USB_DIR_IN)) {
      // Takes the data stage, if any, which acknowledges the request.
      if (::read(ep0_, answer.data(), answer.size()) < 0 && errno != EL2HLT) die("ack");
      if (request.bRequest == kModemControl && (request.wValue & 0x0100)) {
        std::lock_guard<std::mutex> lock(mutex_);
        dtr_ = (request.wValue & 0x0001) != 0;
        sent_.notify_all();
      }
      return;
    }
    if (request.bRequest == kGetModemStatus) {
      ++status_requests_;
      std::lock_guard<std::mutex> lock(mutex_);
      if (!answer.empty()) answer[0] = static_cast<char>(lines_ | 0x01);
      if (answer.size() > 1) answer[1] = 0x60;
    } else if (request.bRequest == kGetLatencyTimer && !answer.empty()) {
      answer[0] = kLatencyMs;
    }
    if (::write(ep0_, answer.data(), answer.size()) < 0 && errno != EL2HLT) die("answer");
  }

  std::string dir_;
  int ep0_;
  std::mutex mutex_;
  std::condition_variable more_, sent_;
  std::deque<Packet> packets_;
  std::uint8_t lines_ = 0;
  bool writing_ = false;
  bool enabled_ = false;
  bool dtr_ = false;  // the host's DTR: high while it has the port open
  std::atomic<long> status_requests_{0};
  std::thread control_, bulk_in_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "loop") != 0 && std::strcmp(argv[1], "ftdi") != 0)) {
    std::fprintf(stderr, "usage: bt-guest-handheld loop DEVICE | ftdi FFS_DIR\n");
    return 2;
  }
  std::unique_ptr<Line> line;
  if (std::strcmp(argv[1], "loop") == 0)
    line = std::make_unique<LoopLine>(argv[2]);
  else
    line = std::make_unique<FtdiLine>(argv[2]);
  std::cout << "ready" << std::endl;

  for (std::string text; std::getline(std::cin, text);) {
    std::istringstream words(text);
    std::string command, arg;
    words >> command;
    if (command == "lines") {
      int cts = 0, dsr = 0;
      words >> cts >> dsr;
      line->lines(cts != 0, dsr != 0);
    } else if (command == "send" && words >> arg) {
      line->send(file_bytes(arg));
    } else if (command == "sleep") {
      int ms = 0;
      words >> ms;
      line->drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else if (command == "done" && words >> arg) {
      line->drain();
      touch(arg);
    } else if (command == "requests" && words >> arg) {
      touch(arg, std::to_string(line->requests()) + "\n");
    } else if (!command.empty()) {
      std::fprintf(stderr, "bt-guest-handheld: unknown command: %s\n", text.c_str());
    }
  }
  // The adapter's threads block on the device for good: end without them.
  std::fflush(nullptr);
  std::_Exit(0);
}
