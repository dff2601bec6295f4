// The serial component on a real device. It lives on the main thread, and
// every OnComm is raised there, from the event loop. It is a composition of
// the parts named below; it owns each of them for its whole life.
//
// Devices: CommPort n opens the device that the resolver it is given names,
// asked at every open; the program's reads the device stored for COM number
// n, else /dev/ttyS(n-1) (serial/port_settings.h). Links are resolved
// and the node checked first (posix/device_access.h), so the lock is taken
// on the device itself and two names of one device cannot both be open. The
// device is opened and read by posix/tty_device.h, not by Qt Serial Port,
// whose own lock file would remove other programs' locks.
//
// Lock files (posix/device_lock.h): before opening, the lock file of the
// device in the lock folder (/var/lock) is judged; a live holder makes the
// open fail with 8005, a left-over one is removed, and this process's lock
// is made in one step. It goes when the port closes, unless another program
// has put its own in its place.
//
// Errors: 8002 the device does not exist (also a /dev/ttyS node with no port
// behind it), 8005 another program holds it (its lock file, TIOCEXCL, EBUSY;
// the description names the holder where it can be found, see
// posix/port_holder.h, else the device and what was met; the holder is
// looked for on a thread of its own for up to kHolderWaitMs, with the event
// loop answering meanwhile, and a holder found later is told through
// set_OnHolderFound()),
// and the numbers of posix/comm_errors.h: 380 an invalid property value,
// 8000 not allowed while open, 8010 no permission (the description names the
// group to join), 8011 not a serial port or settings it cannot take, 8012 any
// other failure.
//
// Events, as serial/serial_port.h defines them, on this device:
// - comEvReceive once per batch of arriving bytes that leaves at least
//   RThreshold bytes waiting, and once more when RThreshold is lowered to or
//   below what is already waiting;
// - comEvCTS / comEvDSR: qt/modem_line_monitor.h says when the lines are
//   looked at, posix/modem_line_watcher.h what changed (a pulse the driver told
//   of without naming the line is raised as CTS). Every byte the driver
//   already holds is fetched first, so the end of a transfer never overtakes
//   its last bytes. A pseudo-terminal has no lines and raises none;
// - the line errors come from the driver's error counts, taken in the same
//   looks, ahead of a line change seen in the same look; a pseudo-terminal
//   raises none, and 1002, 1003, 1007, 1010 and 1011 are never raised;
// - comEvDeviceLost after a read error or hang-up, with the bytes read before
//   it still in Input(). Where brltty takes the adapter's USB interface, it
//   comes once brltty has claimed it (LostReason() says so), or
//   kBrlttyClaimWaitMs later;
// - comEvQuiet once the driver, asked for what it holds, has nothing more.
// Every event goes through qt/comm_event_queue.h: raised from the event
// loop in the order noticed, never from inside the call or Qt signal that
// noticed it, and never while the handler runs. Closing the port drops
// waiting events; a waiting receive event is checked again when raised.
//
// lines() has CTS unknown where the driver has none to report
// (ModemLineSource::reports_cts()).
//
// While open, DTR is raised, and RTS too unless RTS/CTS flow control owns it;
// a device without these lines is not an error.
//
// While open, every other program that opens the device is noticed
// (qt/open_watch.h) for OtherOpeners(); who it was is looked for off
// this thread, and may be found after the close.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "posix/device_lock.h"
#include "posix/kernel_folders.h"
#include "posix/line_settings.h"
#include "posix/tty_device.h"
#include "qt/background_look.h"
#include "qt/comm_event_queue.h"
#include "qt/modem_line_monitor.h"
#include "qt/open_watch.h"
#include "serial/device_name.h"
#include "serial/serial_port.h"

namespace bt {

class TtySerialPort final : public SerialPort {
 public:
  // The most bytes held before the program reads them; beyond it reading
  // pauses, so the driver's buffer and the flow control hold the rest
  // instead of memory growing without end.
  static constexpr std::size_t kReadBufferBytes = std::size_t{1} << 20;
  // The longest the window's thread reads in one turn of its event loop; the
  // notifier calls again in the next turn while bytes wait. A sender as fast
  // as the reader (a pseudo-terminal on a busy machine) would otherwise keep
  // it reading until kReadBufferBytes had come: 40 ms and more.
  static constexpr std::chrono::milliseconds kReadTurn{2};

  // Makes the source of line readings for a port that has just opened; `fd`
  // is its open device, which stays open until the source is dropped.
  using ModemLineSourceFactory = std::function<std::unique_ptr<ModemLineSource>(int fd)>;
  // The device's own lines: TIOCGICOUNT and TIOCMGET.
  static std::unique_ptr<ModemLineSource> device_lines(int fd);

  // `device_of` names the device of a port number (devices_named_in the
  // settings), asked at every open. Must not be destroyed from inside its own
  // OnComm handler. Tests give `lines` to play the modem lines of a
  // pseudo-terminal.
  explicit TtySerialPort(DeviceResolver device_of, ModemLineSourceFactory lines = device_lines);
  ~TtySerialPort() override;
  TtySerialPort(const TtySerialPort&) = delete;
  TtySerialPort& operator=(const TtySerialPort&) = delete;

  CommResult set_CommPort(std::int16_t number) override;
  std::int16_t CommPort() const override { return comm_port_; }
  std::string CommPortDevice() const override { return device_of_(comm_port_); }
  CommResult set_Settings(const std::string& settings) override;
  CommResult set_Handshaking(int value) override;
  CommResult set_RThreshold(int bytes) override;
  bool PortOpen() const override;
  CommResult set_PortOpen(bool open) override;
  void set_InBufferCount(int count) override;
  std::string Input() override;
  int CommEvent() const override { return events_.event(); }
  int CommEventCount() const override { return events_.event_count(); }
  CommResult request_quiet_event(int quiet_ms, int limit_ms) override;
  ModemLines lines() const override { return lines_.lines(); }
  std::string LostReason() const override { return lost_reason_; }
  std::vector<PortOpener> OtherOpeners() const override;
  void set_OnComm(std::function<void()> handler) override {
    events_.set_handler(std::move(handler));
  }
  void set_OnHolderFound(std::function<void(const std::string& lines)> found) override;

  // How long a failed open waits for its busy port's holder to be named: on
  // an ordinary system the look takes a few milliseconds, and a message
  // within this time still comes at once to the user.
  static constexpr int kHolderWaitMs = 200;

  // The device of the last open, after resolving links.
  const std::string& device() const { return device_; }
  // Where the lock files are looked for and written; kSystemLockFolder unless
  // a test gives its own. Takes effect at the next open.
  void set_lock_folder(std::string folder) { lock_folder_ = std::move(folder); }
  // Runs at every open between the look at the lock file and the making of
  // this process's lock (DeviceLock::Pause): tests play another program
  // that makes its lock in that instant.
  void set_lock_pause(DeviceLock::Pause pause) { lock_pause_ = std::move(pause); }
  // Where /proc, /sys and udev's records are read; tests play them.
  void set_kernel_folders(KernelFolders kernel) { kernel_ = std::move(kernel); }

  // Runs `work`, which may open the port's device itself (the enumeration of
  // the serial devices opens the built-in UARTs): those opens are not
  // another program's.
  void own_opens(const std::function<void()>& work);

  // How long a lost adapter waits for brltty to claim its interface.
  static constexpr int kBrlttyClaimWaitMs = 2000;

 private:
  CommResult open();
  CommResult open_device();
  // The lines naming the busy device's holder, found within kHolderWaitMs;
  // nullopt when the look goes on (holder_found() tells its end).
  std::optional<std::string> look_for_holder();
  void holder_found(std::string lines);
  void tell_holder();
  void close_device();
  CommResult apply_line_settings();
  CommResult start_line_watch();
  void on_lines_seen(const ModemLineChanges& seen);
  void fetch_waiting_bytes();
  // Reads what the driver holds into held_: all of it for fetch_waiting_bytes,
  // else for no longer than kReadTurn.
  enum class ReadSpan { kOneTurn, kAllThatWaits };
  void read_from_device(ReadSpan span = ReadSpan::kOneTurn);
  void on_quiet_time();
  void raise_quiet();
  void stop_quiet_wait();
  void lose(int error);
  void look_for_brltty();
  void raise_loss();
  bool receive_due() const;
  bool still_due(int code) const;

  DeviceResolver device_of_;
  ModemLineSourceFactory make_line_source_;
  QObject context_;                            // receives the timers' signals; they go with it
  std::optional<TtyDevice> tty_;               // set while the port is open
  std::unique_ptr<QSocketNotifier> readable_;  // on tty_; goes before it
  QTimer quiet_timer_;  // restarted by every byte read while a quiet time is asked for
  QTimer quiet_limit_;
  QTimer brltty_look_;  // while a lost adapter waits for brltty's claim
  int brltty_looks_ = 0;
  ModemLineMonitor lines_;  // stopped before the port closes
  CommEventQueue events_;

  std::int16_t comm_port_ = 1;
  LineSettings settings_;
  int handshaking_ = 0;
  int threshold_ = 0;
  std::string device_;
  std::string lock_folder_ = kSystemLockFolder;
  DeviceLock::Pause lock_pause_;
  std::optional<DeviceLock> device_lock_;  // taken before tty_ opens, dropped after it closes
  KernelFolders kernel_;
  // From the last open that opened the device on; it watches while tty_ is
  // open, and its looks may end after the close.
  std::unique_ptr<OpenWatch> open_watch_;
  std::string usb_interface_;  // of the device at the last open

  // The look for the holder of the device that the last open found busy.
  std::unique_ptr<BackgroundLook<std::string>> holder_search_;
  bool holder_late_ = false;                 // the open returned before it ended
  std::optional<std::string> holder_lines_;  // its lines, until taken
  std::function<void(const std::string& lines)> on_holder_found_;

  // Read from the device and not yet taken by Input(), at most
  // kReadBufferBytes; kept after the device was lost.
  std::string held_;
  std::string lost_reason_;
};

}  // namespace bt
