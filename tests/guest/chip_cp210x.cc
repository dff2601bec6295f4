// Silicon Labs CP2102 (cp210x). The driver asks the part number at probe
// (vendor request 0xff, value 0x370b, once for one byte and once for two: a
// chip that answers one byte to the second has no event mode), enables the
// UART at open (0x00) and sets speed, line and flow control (0x1e, 0x03,
// 0x13 after reading 0x14); DTR and RTS go by SET_MHS (0x07). CTS and DSR
// are only in the answer to GET_MDMSTS (0x08): CTS 0x10, DSR 0x20. The
// driver has no TIOCMIWAIT and counts no line edges, and every TIOCMGET is
// one such request: the lines can only be looked at.
#include "tests/guest/chip.h"

namespace bt::guest {
namespace {

constexpr int kSetModemHandshake = 0x07;
constexpr int kGetModemStatus = 0x08;
constexpr int kVendorSpecific = 0xff;
constexpr unsigned kGetPartNumber = 0x370b;
constexpr char kCp2102 = 0x02;
constexpr unsigned kDtr = 0x0001;
constexpr unsigned kWriteDtr = 0x0100;

class Cp210x : public Chip {
 public:
  Report report() const override { return Report::kOnRequest; }

  std::optional<std::string> answer(const usb_ctrlrequest& r, Levels levels) override {
    std::string out(r.wLength, '\0');
    if (out.empty()) return out;
    if (r.bRequest == kGetModemStatus) {
      // The host's DTR and RTS are in the low bits too; the driver reads
      // them back from here.
      out[0] =
          static_cast<char>((levels.cts ? 0x10 : 0) | (levels.dsr ? 0x20 : 0) | (dtr_ ? 0x01 : 0));
    } else if (r.bRequest == kVendorSpecific && r.wValue == kGetPartNumber) {
      out[0] = kCp2102;
    }
    return out;
  }

  std::optional<bool> take(const usb_ctrlrequest& r, const std::string&) override {
    if (r.bRequest == kSetModemHandshake && (r.wValue & kWriteDtr)) {
      dtr_ = (r.wValue & kDtr) != 0;
      return dtr_;
    }
    return std::nullopt;
  }

 private:
  bool dtr_ = false;
};

}  // namespace

std::unique_ptr<Chip> make_cp210x_chip() { return std::make_unique<Cp210x>(); }

}  // namespace bt::guest
