// One USB serial chip as its Linux driver sees it: the control requests it
// answers, and how its bytes and its CTS and DSR levels reach the host. The
// USB plumbing around it is ffs_adapter.h; each chip's protocol is a small
// file of its own (chip_ftdi.cc, chip_pl2303.cc, chip_ch341.cc,
// chip_cp210x.cc), written from what the driver in the kernel's
// drivers/usb/serial sends and expects.
#pragma once

#include <linux/usb/ch9.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace bt::guest {

struct Levels {
  bool cts = false;
  bool dsr = false;
};

class Chip {
 public:
  // How the levels of CTS and DSR reach the host.
  enum class Report {
    kInBulkHeader,      // in a header of every bulk-in packet (FTDI)
    kOnStatusEndpoint,  // in a report on an interrupt-in endpoint, sent on a change
    kOnRequest,         // only in the answer to the driver's request for them
  };

  virtual ~Chip() = default;
  virtual Report report() const = 0;
  // The size of a report on the interrupt-in endpoint (kOnStatusEndpoint),
  // which is its packet size: status_report() gives that many bytes.
  virtual std::size_t status_report_size() const { return 0; }
  virtual std::string status_report(Levels) const { return {}; }

  // The answer to a device-to-host request, at most wLength bytes; none
  // stalls the request.
  virtual std::optional<std::string> answer(const usb_ctrlrequest& request, Levels levels) = 0;
  // A host-to-device request with its data stage. Returns the host's DTR
  // when the request sets it: DTR is up while the host has the port open.
  virtual std::optional<bool> take(const usb_ctrlrequest& request, const std::string& data) = 0;

  // The bulk-in packet that carries `data` (kInBulkHeader: with the levels).
  virtual std::string packet(const std::string& data, Levels) const { return data; }
  virtual std::size_t data_per_packet() const { return 64; }
  // kInBulkHeader: a packet goes out at least this often, data or not.
  virtual int idle_packet_ms() const { return 0; }
};

std::unique_ptr<Chip> make_ftdi_chip();
std::unique_ptr<Chip> make_pl2303_chip();
std::unique_ptr<Chip> make_ch341_chip();
std::unique_ptr<Chip> make_cp210x_chip();

}  // namespace bt::guest
