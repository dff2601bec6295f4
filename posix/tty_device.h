// An open Linux terminal device: the serial port behind TtySerialPort. The
// program opens it itself, not through Qt Serial Port, whose own lock file
// takes other programs' locks for stale and removes them when it closes; the
// lock files are posix/device_lock.h's alone.
//
// Opened non-blocking, without becoming the controlling terminal, and
// exclusive (TIOCEXCL), then set raw with the line settings. Owns the
// descriptor, which closes with the object; the exclusive mode it set goes
// before it (TIOCNXCL).
#pragma once

#include <termios.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "posix/comm_errors.h"
#include "posix/line_settings.h"
#include "serial/serial_port.h"

namespace bt {

// Sets `t` raw, with the speed, the frame and the flow control of `line` and
// `handshaking` (0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both). False, leaving `t`
// as it was, for a speed the system has no name for.
bool set_line(termios& t, const LineSettings& line, int handshaking);

// What one read_into() brought.
struct TtyRead {
  std::size_t bytes = 0;  // appended
  bool hung_up = false;   // the line was hung up: the other end went away
  int error = 0;          // the errno of a read that failed otherwise, else 0
  bool lost() const { return hung_up || error != 0; }
};

class TtyDevice {
 public:
  // Opens `path`, which names a character device. Fails with 8002 when no
  // port is behind the node (ENOENT, ENXIO, ENODEV, EIO), 8005 when another
  // program has it exclusively (EBUSY), kCommErrorNoPermission,
  // kCommErrorNotSerial when it has no terminal settings, and
  // kCommErrorOpenFailed with the system's text otherwise.
  static CommOr<TtyDevice> open(const std::string& path);

  TtyDevice(TtyDevice&& other) noexcept;
  TtyDevice& operator=(TtyDevice&&) = delete;
  TtyDevice(const TtyDevice&) = delete;
  ~TtyDevice();

  int fd() const { return fd_; }

  // set_line() on the device. A speed the system has no name for, or one the
  // driver refuses, is kCommErrorNotSerial.
  CommResult configure(const LineSettings& line, int handshaking);

  // Raises DTR, and RTS too when `rts`. Not an error where the lines do not
  // exist (pseudo-terminals, some adapters).
  void raise_control_lines(bool rts);

  // Appends what the driver holds now to `into`, until `into` holds `most`
  // bytes; never waits for the other end. `go_on`, when given, is asked after
  // each read that brought bytes and ends the reading when it says false: a
  // sender as fast as the reader keeps the driver from ever running dry, and
  // on a pseudo-terminal every read that finds the buffer empty waits for the
  // kernel's worker to refill it, so without it one call can last as long as
  // `most` bytes take to come.
  TtyRead read_into(std::string& into, std::size_t most,
                    const std::function<bool()>& go_on = nullptr);

  // Drops what the driver holds and has not been read yet.
  void discard_input();

  // Whether the line has been hung up: the other end of a pseudo-terminal
  // closed, or the kernel hung the terminal up (a USB adapter unplugged).
  bool hung_up() const;

 private:
  TtyDevice(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
  bool made_exclusive_ = false;  // this object set TIOCEXCL, so it clears it
};

}  // namespace bt
