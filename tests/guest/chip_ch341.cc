// WCH CH340/CH341 (ch341). At probe the driver reads the version (0x5f),
// initialises the UART (0xa1), writes the speed and line registers (0x9a)
// and reads the break register (0x95) to tell a CH340 without break support;
// at open it reads the modem status register (0x95, 0x0706); DTR and RTS go
// by 0xa4 with the bits inverted. The chip reports on the interrupt
// endpoint, 4 bytes or more, with the modem status inverted in byte 2 (a bit
// clear is a line up): CTS 0x01, DSR 0x02, RI 0x04, DCD 0x08. As with the
// PL2303 the driver keeps the last status and counts edges for TIOCMIWAIT
// only (no TIOCGICOUNT).
#include "tests/guest/chip.h"

namespace bt::guest {
namespace {

constexpr int kReadVersion = 0x5f;
constexpr int kReadRegister = 0x95;
constexpr int kModemControl = 0xa4;
constexpr unsigned kModemStatusRegisters = 0x0706;
constexpr unsigned kDtr = 0x20;

char inverted_status(Levels levels) {
  return static_cast<char>(~((levels.cts ? 0x01 : 0) | (levels.dsr ? 0x02 : 0)));
}

class Ch341 : public Chip {
 public:
  Report report() const override { return Report::kOnStatusEndpoint; }
  std::size_t status_report_size() const override { return 8; }
  std::string status_report(Levels levels) const override {
    std::string out(status_report_size(), '\0');
    out[2] = inverted_status(levels);
    return out;
  }

  std::optional<std::string> answer(const usb_ctrlrequest& r, Levels levels) override {
    std::string out(r.wLength, '\0');
    if (r.bRequest == kReadVersion && !out.empty()) {
      out[0] = 0x27;  // the version most CH340G report
    } else if (r.bRequest == kReadRegister && r.wValue == kModemStatusRegisters && !out.empty()) {
      out[0] = inverted_status(levels);
    }
    return out;
  }

  std::optional<bool> take(const usb_ctrlrequest& r, const std::string&) override {
    if (r.bRequest == kModemControl) return (r.wValue & kDtr) == 0;
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<Chip> make_ch341_chip() { return std::make_unique<Ch341>(); }

}  // namespace bt::guest
