// Prolific PL2303 (pl2303), as a PL2303TA: bcdDevice 0x0300 on a USB 2.0
// device that answers the status read 0x8080. The driver reads and writes
// vendor registers at probe and open (request 0x01), sets the line with the
// CDC-like class requests SET_LINE_REQUEST (0x20) and GET_LINE_REQUEST
// (0x21), and DTR and RTS with SET_CONTROL_REQUEST (0x22). The chip reports
// its UART state on the interrupt endpoint, 10 bytes with the state at
// offset 8: DCD 0x01, DSR 0x02, RI 0x08, CTS 0x80. The driver keeps the last
// state: TIOCMGET costs no transfer, and it counts edges for TIOCMIWAIT only
// (no TIOCGICOUNT).
#include <map>

#include "tests/guest/chip.h"

namespace bt::guest {
namespace {

constexpr int kVendorRead = 0x01;   // device-to-host, type 0xc0
constexpr int kVendorWrite = 0x01;  // host-to-device, type 0x40
constexpr int kSetLine = 0x20;
constexpr int kGetLine = 0x21;
constexpr int kSetControl = 0x22;
constexpr unsigned kControlDtr = 0x01;
constexpr std::size_t kStateIndex = 8;

class Pl2303 : public Chip {
 public:
  Report report() const override { return Report::kOnStatusEndpoint; }
  std::size_t status_report_size() const override { return 10; }
  std::string status_report(Levels levels) const override {
    // The notification's head, as the chip sends it (the driver reads only
    // the state byte).
    std::string out{'\xa1', '\x20', 0, 0, 0, 0, 2, 0, 0, 0};
    out[kStateIndex] = static_cast<char>((levels.cts ? 0x80 : 0) | (levels.dsr ? 0x02 : 0));
    return out;
  }

  std::optional<std::string> answer(const usb_ctrlrequest& r, Levels) override {
    if (r.bRequest == kGetLine && (r.bRequestType & USB_TYPE_MASK) == USB_TYPE_CLASS) return line_;
    if (r.bRequest == kVendorRead && (r.bRequestType & USB_TYPE_MASK) == USB_TYPE_VENDOR) {
      // Register reads come with bit 7 of the value set; 0x8080 is the status read.
      return std::string(r.wLength, static_cast<char>(registers_[r.wValue & 0x7f]));
    }
    return std::string(r.wLength, '\0');
  }

  std::optional<bool> take(const usb_ctrlrequest& r, const std::string& data) override {
    const unsigned type = r.bRequestType & USB_TYPE_MASK;
    if (type == USB_TYPE_VENDOR && r.bRequest == kVendorWrite)
      registers_[r.wValue & 0x7f] = static_cast<std::uint8_t>(r.wIndex);
    if (type == USB_TYPE_CLASS && r.bRequest == kSetLine && data.size() == line_.size())
      line_ = data;
    if (type == USB_TYPE_CLASS && r.bRequest == kSetControl) return (r.wValue & kControlDtr) != 0;
    return std::nullopt;
  }

 private:
  std::map<unsigned, std::uint8_t> registers_;
  // Speed (little-endian), stop bits, parity, data bits: 9600 8N1.
  std::string line_{'\x80', '\x25', 0, 0, 0, 0, 8};
};

}  // namespace

std::unique_ptr<Chip> make_pl2303_chip() { return std::make_unique<Pl2303>(); }

}  // namespace bt::guest
