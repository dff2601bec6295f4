// FTDI FT232R (ftdi_sio): the two status bytes at the head of every bulk-in
// packet carry CTS (0x10) and DSR (0x20); like the chip, it sends a status
// packet every 16 ms (its latency timer) when it has nothing else to send.
#include "tests/guest/chip.h"

namespace bt::guest {
namespace {

// FTDI's vendor requests that need an answer of their own.
constexpr int kModemControl = 0x01;
constexpr int kGetModemStatus = 0x05;
constexpr int kGetLatencyTimer = 0x0a;
constexpr int kLatencyMs = 16;

std::uint8_t status(Levels levels) {
  // Bit 0 is always set by the chip.
  return static_cast<std::uint8_t>(0x01 | (levels.cts ? 0x10 : 0) | (levels.dsr ? 0x20 : 0));
}

class Ftdi : public Chip {
 public:
  Report report() const override { return Report::kInBulkHeader; }

  std::optional<std::string> answer(const usb_ctrlrequest& r, Levels levels) override {
    std::string out(r.wLength, '\0');
    if (r.bRequest == kGetModemStatus && !out.empty()) {
      out[0] = static_cast<char>(status(levels));
      if (out.size() > 1) out[1] = 0x60;  // transmitter empty
    } else if (r.bRequest == kGetLatencyTimer && !out.empty()) {
      out[0] = kLatencyMs;
    }
    return out;
  }

  std::optional<bool> take(const usb_ctrlrequest& r, const std::string&) override {
    // wValue: the lines in the low byte, which of them to set in the high.
    if (r.bRequest == kModemControl && (r.wValue & 0x0100)) return (r.wValue & 0x0001) != 0;
    return std::nullopt;
  }

  std::string packet(const std::string& data, Levels levels) const override {
    // Transmitter empty: nothing goes the other way.
    return std::string{static_cast<char>(status(levels)), 0x60} + data;
  }
  std::size_t data_per_packet() const override {
    return 62;
  }  // a full-speed packet less its header
  int idle_packet_ms() const override { return kLatencyMs; }
};

}  // namespace

std::unique_ptr<Chip> make_ftdi_chip() { return std::make_unique<Ftdi>(); }

}  // namespace bt::guest
