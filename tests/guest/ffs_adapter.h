// A USB serial adapter emulated with FunctionFS (on dummy_hcd in the guest):
// the USB plumbing that every chip shares. It writes the descriptors of one
// vendor-specific interface with a bulk-in and a bulk-out endpoint, and an
// interrupt-in endpoint where the chip reports its status there; then it
// answers the control requests through the Chip, sends the bytes and the
// levels the way the Chip says, and takes (and drops) what the host sends.
//
// The vendor and product IDs that make the driver bind are the gadget's,
// set through configfs by scripts/lib/guest_steps.sh.
#pragma once

#include <linux/usb/ch9.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tests/guest/chip.h"
#include "tests/guest/guest_line.h"

namespace bt::guest {

class FfsAdapter : public Line {
 public:
  // `dir` is the mounted FunctionFS instance. The threads run until the
  // program ends (they block on the endpoints for good).
  FfsAdapter(const std::string& dir, std::unique_ptr<Chip> chip);

  void lines(bool cts, bool dsr) override;
  void pulse(bool cts, bool dsr) override;
  void send(const std::string& bytes) override;
  // While the host has the port closed (DTR low) nothing goes out; what is
  // queued then goes at the next open.
  void drain() override;

 private:
  struct Packet {
    std::string data;
    Levels levels;
    bool sets_levels;
  };

  // Queues the levels in order after the bytes sent before (under mutex_).
  void queue_levels(std::unique_lock<std::mutex>& lock, Levels levels);
  void write_descriptors();
  void answer_control();
  void setup(const usb_ctrlrequest& request);
  void send_packets();
  void send_status_reports();
  void take_host_bytes();
  // Opens endpoint `n` once the host has configured the device.
  int open_endpoint(int n);
  // Guarded by mutex_: the bytes have gone out; everything has.
  bool bytes_out() const;
  bool idle() const;

  const std::string dir_;
  const std::unique_ptr<Chip> chip_;
  int ep0_ = -1;
  std::mutex mutex_;
  std::condition_variable more_, sent_;
  std::deque<Packet> packets_;
  std::deque<std::string> status_reports_;
  Levels levels_;
  bool bulk_writing_ = false;  // a packet on its way out
  bool status_writing_ = false;
  bool enabled_ = false;
  bool dtr_ = false;
  std::thread control_, bulk_in_, bulk_out_, status_;
};

}  // namespace bt::guest
