// Error numbers of the serial adapter beyond the two the program tells apart
// (kCommErrorPortNotFound 8002 and kCommErrorPortInUse 8005 in
// serial/serial_port.h). init_port shows the description of these alone, so
// each description says what went wrong and, where there is one, the remedy.
#pragma once

#include <optional>
#include <utility>

#include "serial/serial_port.h"

namespace bt {

// An operation's outcome and, on success, what it made: the device opened,
// the lock taken. Read as the CommResult it is; `value` is set exactly when
// ok().
template <class T>
struct [[nodiscard]] CommOr : CommResult {
  std::optional<T> value;
  CommOr(CommResult failed) : CommResult(std::move(failed)) {}  // NOLINT: a failure converts
  explicit CommOr(T made) : value(std::move(made)) {}
};

// A property value the port cannot take: a malformed settings text, a
// handshaking value outside 0-3, a negative threshold, a port number below 1.
inline constexpr int kCommErrorInvalidValue = 380;
// An operation that is not allowed while the port is open (changing CommPort,
// opening it twice).
inline constexpr int kCommErrorPortOpen = 8000;
// The device exists but this user may not open it (Linux: not a member of the
// group that owns it, usually dialout).
inline constexpr int kCommErrorNoPermission = 8010;
// The name is there but is no serial port (a regular file, a device without
// terminal settings), or the driver refuses the line settings.
inline constexpr int kCommErrorNotSerial = 8011;
// Any other failure to open or set up the device; the description carries the
// system's own words.
inline constexpr int kCommErrorOpenFailed = 8012;

}  // namespace bt
