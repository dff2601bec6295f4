#include "tests/guest/ffs_adapter.h"

#include <fcntl.h>
#include <linux/usb/functionfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

namespace bt::guest {
namespace {

template <typename T>
void append(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Bulk in (ep1), bulk out (ep2) and, where the chip has one, interrupt in (ep3).
std::uint8_t endpoint_count(std::size_t status_size) { return status_size > 0 ? 3 : 2; }

// The interface and its endpoints at one speed.
std::string interface_descriptors(int bulk_packet, std::size_t status_size, bool high_speed) {
  std::string out;
  const std::uint8_t endpoints = endpoint_count(status_size);
  append(out, usb_interface_descriptor{USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, endpoints,
                                       USB_CLASS_VENDOR_SPEC, 0xff, 0xff, 1});
  auto endpoint = [&](std::uint8_t address, std::uint8_t type, int size, std::uint8_t interval) {
    append(out, usb_endpoint_descriptor_no_audio{USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, address,
                                                 type, static_cast<__le16>(size), interval});
  };
  endpoint(1 | USB_DIR_IN, USB_ENDPOINT_XFER_BULK, bulk_packet, 0);
  endpoint(2 | USB_DIR_OUT, USB_ENDPOINT_XFER_BULK, bulk_packet, 0);
  // Polled every millisecond: one frame at full speed, 2^(4-1) microframes at high.
  if (status_size > 0)
    endpoint(3 | USB_DIR_IN, USB_ENDPOINT_XFER_INT, static_cast<int>(status_size),
             high_speed ? 4 : 1);
  return out;
}

// Writes until the host took it; false once the device is gone or disabled.
bool write_packet(int fd, const std::string& bytes) {
  ssize_t n;
  do n = ::write(fd, bytes.data(), bytes.size());
  while (n < 0 && (errno == EINTR || errno == EAGAIN));
  if (n < 0 && errno != ESHUTDOWN) die("write endpoint");
  return n >= 0;
}

// The host gives up on a request the chip has not answered in its time (on a
// loaded machine the emulation may be that slow) and sends the next one: the
// request then read or answered is gone (EIDRM), or the answer meant for it
// meets the next, shorter one (EOVERFLOW). A real chip answers the next
// request as ever; so does this one.
bool setup_was_cancelled(int error) { return error == EIDRM || error == EOVERFLOW; }

}  // namespace

FfsAdapter::FfsAdapter(const std::string& dir, std::unique_ptr<Chip> chip)
    : dir_(dir), chip_(std::move(chip)) {
  ep0_ = ::open((dir + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
  if (ep0_ < 0) die("open ep0");
  write_descriptors();
  control_ = std::thread([this] { answer_control(); });
  bulk_in_ = std::thread([this] { send_packets(); });
  bulk_out_ = std::thread([this] { take_host_bytes(); });
  if (chip_->report() == Chip::Report::kOnStatusEndpoint)
    status_ = std::thread([this] { send_status_reports(); });
}

void FfsAdapter::write_descriptors() {
  const std::size_t status = chip_->status_report_size();
  const std::string fs = interface_descriptors(64, status, false);
  const std::string hs = interface_descriptors(512, status, true);
  std::string all;
  usb_functionfs_descs_head_v2 head{};
  head.magic = FUNCTIONFS_DESCRIPTORS_MAGIC_V2;
  // The chips' requests go to the device, not to an interface.
  head.flags = FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP;
  const __le32 count = 1 + endpoint_count(status);  // descriptors per speed
  head.length = static_cast<__le32>(sizeof head + 2 * sizeof count + fs.size() + hs.size());
  append(all, head);
  append(all, count);
  append(all, count);
  all += fs;
  all += hs;
  write_all(ep0_, all.data(), all.size(), "descriptors");

  struct __attribute__((packed)) {
    usb_functionfs_strings_head head;
    __le16 lang;
    char name[sizeof "serial emulation"];
  } strings{{FUNCTIONFS_STRINGS_MAGIC, sizeof strings, 1, 1}, 0x0409, "serial emulation"};
  write_all(ep0_, &strings, sizeof strings, "strings");
}

int FfsAdapter::open_endpoint(int n) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    more_.wait(lock, [this] { return enabled_; });
  }
  const std::string path = dir_ + "/ep" + std::to_string(n);
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) die("open " + path);
  return fd;
}

bool FfsAdapter::bytes_out() const { return packets_.empty() && !bulk_writing_; }
bool FfsAdapter::idle() const { return bytes_out() && status_reports_.empty() && !status_writing_; }

void FfsAdapter::lines(bool cts, bool dsr) {
  std::unique_lock<std::mutex> lock(mutex_);
  queue_levels(lock, {cts, dsr});
}

// Both changes queued at once: the reports go out one after the other with
// nothing in between.
void FfsAdapter::pulse(bool cts, bool dsr) {
  std::unique_lock<std::mutex> lock(mutex_);
  queue_levels(lock, {cts, dsr});
  queue_levels(lock, {true, true});
}

void FfsAdapter::queue_levels(std::unique_lock<std::mutex>& lock, Levels levels) {
  if (chip_->report() == Chip::Report::kInBulkHeader) {
    packets_.push_back({{}, levels, true});
    more_.notify_all();
    return;
  }
  // Reported apart from the bytes: they go first, as on the real line. A
  // report before it need not have gone yet.
  sent_.wait(lock, [this] { return bytes_out() || !dtr_; });
  levels_ = levels;
  if (chip_->report() == Chip::Report::kOnStatusEndpoint) {
    status_reports_.push_back(chip_->status_report(levels));
    more_.notify_all();
  }
}

void FfsAdapter::send(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t step = chip_->data_per_packet();
  for (std::size_t at = 0; at < bytes.size(); at += step)
    packets_.push_back({bytes.substr(at, step), {}, false});
  more_.notify_all();
}

void FfsAdapter::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  sent_.wait(lock, [this] { return idle() || !dtr_; });
}

// A write blocks until the host takes the packet, which it does only while
// the driver has the port open.
void FfsAdapter::send_packets() {
  const int ep = open_endpoint(1);
  const int idle_ms = chip_->idle_packet_ms();
  for (;;) {
    std::string packet;
    bool queued = false;  // not only the chip's idle status
    {
      std::unique_lock<std::mutex> lock(mutex_);
      auto ready = [this] { return !packets_.empty(); };
      if (idle_ms > 0)
        more_.wait_for(lock, std::chrono::milliseconds(idle_ms), ready);
      else
        more_.wait(lock, ready);
      std::string data;
      if (!packets_.empty()) {
        Packet next = std::move(packets_.front());
        packets_.pop_front();
        if (next.sets_levels) levels_ = next.levels;
        data = std::move(next.data);
        queued = true;
        bulk_writing_ = true;
      }
      packet = chip_->packet(data, levels_);
    }
    const bool taken = write_packet(ep, packet);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queued) bulk_writing_ = false;
      sent_.notify_all();
    }
    if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Reports that wait go in one write: a report is one packet, so the host
// takes them one per poll of the endpoint, as it would from the chip, with
// no turn of this program in between (a pulse of one report).
void FfsAdapter::send_status_reports() {
  const int ep = open_endpoint(3);
  for (;;) {
    std::string reports;
    std::size_t count = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      more_.wait(lock, [this] { return !status_reports_.empty(); });
      for (const std::string& report : status_reports_) reports += report;
      count = status_reports_.size();
      status_writing_ = true;
    }
    const bool taken = write_packet(ep, reports);
    std::lock_guard<std::mutex> lock(mutex_);
    status_writing_ = false;
    status_reports_.erase(status_reports_.begin(), status_reports_.begin() + count);
    sent_.notify_all();
    if (!taken) {
      // Gone for good (unplugged): nothing more reaches the host.
      status_reports_.clear();
      return;
    }
  }
}

void FfsAdapter::take_host_bytes() {
  const int ep = open_endpoint(2);
  std::vector<char> buffer(512);
  for (;;) {
    ssize_t n = ::read(ep, buffer.data(), buffer.size());
    if (n < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void FfsAdapter::answer_control() {
  for (;;) {
    usb_functionfs_event events[4];
    ssize_t n = ::read(ep0_, events, sizeof events);
    if (n < 0 && (errno == EINTR || setup_was_cancelled(errno))) continue;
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

// Reading ep0 takes the data stage of a host-to-device request (which
// acknowledges it), or stalls a device-to-host one; writing answers it.
void FfsAdapter::setup(const usb_ctrlrequest& request) {
  if (!(request.bRequestType & USB_DIR_IN)) {
    std::string data(request.wLength, '\0');
    const ssize_t n = ::read(ep0_, data.data(), data.size());
    if (n < 0 && setup_was_cancelled(errno)) return;
    if (n < 0 && errno != EL2HLT) die("ack");
    data.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (std::optional<bool> dtr = chip_->take(request, data)) {
      std::lock_guard<std::mutex> lock(mutex_);
      dtr_ = *dtr;
      sent_.notify_all();
    }
    return;
  }
  Levels levels;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    levels = levels_;
  }
  std::optional<std::string> answer = chip_->answer(request, levels);
  if (!answer) {
    if (::read(ep0_, nullptr, 0) < 0 && errno != EL2HLT && !setup_was_cancelled(errno))
      die("stall");
    return;
  }
  answer->resize(std::min<std::size_t>(answer->size(), request.wLength));
  if (::write(ep0_, answer->data(), answer->size()) < 0 && errno != EL2HLT &&
      !setup_was_cancelled(errno))
    die("answer");
}

}  // namespace bt::guest
