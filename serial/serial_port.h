// The serial component, under its own operation names. The platform adapter
// implements it on a real device; tests use a scripted fake.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bt {

// Error numbers of the component that the program tells apart.
inline constexpr int kCommErrorPortNotFound = 8002;  // the device does not exist
inline constexpr int kCommErrorPortInUse = 8005;     // another program holds it

// The outcome of one operation: error 0 is success; otherwise `description`
// is the platform's text for the failure (Japanese where we write it).
struct [[nodiscard]] CommResult {
  int error = 0;
  std::string description;
  bool ok() const { return error == 0; }
  static CommResult success() { return {}; }
  static CommResult failure(int number, std::string text) { return {number, std::move(text)}; }
};

// CommEvent codes.
inline constexpr int comEvReceive = 2;  // RThreshold bytes are waiting
inline constexpr int comEvCTS = 3;      // the CTS line changed
inline constexpr int comEvDSR = 4;      // the DSR line changed
// 1001-1011: line errors, see reception.cc. Those a device can count:
inline constexpr int comEventBreak = 1001;     // a break was received
inline constexpr int comEventFrame = 1004;     // framing error
inline constexpr int comEventOverrun = 1006;   // a byte was lost in the UART
inline constexpr int comEventRxOver = 1008;    // the receive buffer overflowed
inline constexpr int comEventRxParity = 1009;  // parity error
// This program's own codes, above the component's range. The device went
// away (adapter pulled out, read error, hang-up): the adapter has already
// closed the port when it raises this; LostReason() says why.
inline constexpr int comEvDeviceLost = 9001;
// The quiet time asked for with request_quiet_event() has come.
inline constexpr int comEvQuiet = 9002;

// What the port can tell of one modem line. kUnknown: the port is closed, or
// the device does not report the line (a pseudo-terminal has none).
enum class LineLevel { kUnknown, kDown, kUp };

// The two lines whose change ends a transfer.
struct ModemLines {
  LineLevel cts = LineLevel::kUnknown;
  LineLevel dsr = LineLevel::kUnknown;
  bool operator==(const ModemLines&) const = default;
};

// Another program that opened the port's device while the port was open:
// it may have read bytes meant for this one (root passes the exclusive open
// that keeps every other user out).
struct PortOpener {
  enum class Seen {
    kNamed,      // found with the device open: `pid` and `name`
    kOtherUser,  // not found, and other users' processes are hidden from this one
    kGone,       // not found though every process could be looked at: it had closed it again
    kUnwatched,  // the opens could not be watched; `why` says why
    kLooking,    // the look for who it was had not ended yet (many processes)
  };
  Seen seen = Seen::kNamed;
  long pid = 0;
  std::string name;  // empty when it could not be read
  std::string why;
  bool operator==(const PortOpener&) const = default;
};

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // The port number; set while the port is closed. A number the platform
  // cannot map to a device fails here rather than on opening.
  virtual CommResult set_CommPort(std::int16_t number) = 0;
  virtual std::int16_t CommPort() const = 0;
  // The device that CommPort names now, as it is named where it is set (a
  // link is not followed): the one the next open opens. Empty where the
  // platform has no name for it.
  virtual std::string CommPortDevice() const = 0;

  // "speed,parity,data,stop", e.g. "115200,n,8,1"; a malformed text fails.
  virtual CommResult set_Settings(const std::string& settings) = 0;
  // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both.
  virtual CommResult set_Handshaking(int value) = 0;
  // A receive event is raised once at least this many bytes wait.
  virtual CommResult set_RThreshold(int bytes) = 0;

  virtual bool PortOpen() const = 0;
  // true opens (8002 missing, 8005 in use, anything else described), false
  // closes.
  virtual CommResult set_PortOpen(bool open) = 0;

  // Only 0 is meaningful: discards every waiting byte.
  virtual void set_InBufferCount(int count) = 0;
  // Every waiting byte, raw, in arrival order, removed from the buffer.
  virtual std::string Input() = 0;
  // The code of the most recent event or error.
  virtual int CommEvent() const = 0;
  // How many line errors of its kind the most recent event stands for: the
  // device counts them, and one event tells of all counted since the last.
  // 1 for every other event.
  virtual int CommEventCount() const = 0;
  // Raises comEvQuiet once no byte has arrived for `quiet_ms`, or `limit_ms`
  // after this call at the latest, so that a sender that never stops cannot
  // hold it back. Bytes arriving meanwhile raise their receive events as
  // usual. A new request replaces the waiting one; closing the port drops it.
  // Fails on a closed port.
  virtual CommResult request_quiet_event(int quiet_ms, int limit_ms) = 0;
  // CTS and DSR as the watch that raises comEvCTS and comEvDSR saw them
  // last: at the open, then at every look that watch takes anyway. Reading
  // it asks the device nothing. Both unknown while the port is closed.
  virtual ModemLines lines() const = 0;
  // Why the device was lost, after comEvDeviceLost.
  virtual std::string LostReason() const = 0;
  // The other programs that opened the device while the port was open, from
  // the last open on, in the order noticed, each once; kept after the close
  // until the next open. Empty when none did. Who opened it is looked for
  // while the program goes on, also after the close: an open whose look has
  // not ended is one kLooking entry at the end, for the time being.
  virtual std::vector<PortOpener> OtherOpeners() const = 0;
  // Naming the holder of a port in use means looking at every descriptor of
  // every process, which can take longer than an open may: a failed open with
  // 8005 whose description does not name the holder yet goes on looking, and
  // `found` gets the lines that name it, once, on the program's thread from
  // the event loop, while it is set. Setting none ends that look, and so does
  // the next open. A port that names the holder at once has nothing to add.
  virtual void set_OnHolderFound(std::function<void(const std::string& lines)> /*found*/) {}

  // OnComm: called on the program's thread for every event, after CommEvent()
  // has been updated. The handler may close the port or yield.
  virtual void set_OnComm(std::function<void()> handler) = 0;
};

}  // namespace bt
