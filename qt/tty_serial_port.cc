#include "qt/tty_serial_port.h"

#include <cerrno>

#include "core/error_text.h"
#include "posix/comm_errors.h"
#include "posix/desktop_services.h"
#include "posix/device_access.h"
#include "posix/port_holder.h"
#include "posix/tty_driver.h"
#include "posix/tty_modem_line_source.h"
#include "serial/device_name.h"

namespace bt {
namespace {

// Why a device is lost that went away: hung up, unplugged, or no longer
// answering. Which errno tells of it depends on which part noticed first
// (a read, the driver's wait, a look at the lines) and on the driver, so
// they all read the same.
constexpr const char* kHungUp = "回線が切断されました";

bool tells_of_a_gone_device(int error) {
  switch (error) {
    case 0:  // a look that failed without an errno
    case EIO:
    case ENODEV:
    case ENXIO:
    case EPROTO:
    case ESHUTDOWN:
    case EPIPE:
      return true;
    default:
      return false;
  }
}

CommResult invalid_value(const std::string& what) {
  return CommResult::failure(kCommErrorInvalidValue, "無効なプロパティ値です: " + what);
}

}  // namespace

std::unique_ptr<ModemLineSource> TtySerialPort::device_lines(int fd) {
  return std::make_unique<TtyModemLineSource>(fd);
}

TtySerialPort::TtySerialPort(DeviceResolver device_of, ModemLineSourceFactory lines)
    : device_of_(std::move(device_of)),
      make_line_source_(std::move(lines)),
      lines_([this](const ModemLineChanges& seen) { on_lines_seen(seen); },
             [this](int error) { lose(error); }),
      events_([this](int code) { return still_due(code); }) {
  for (QTimer* timer : {&quiet_timer_, &quiet_limit_}) {
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
  }
  QObject::connect(&quiet_timer_, &QTimer::timeout, &context_, [this] { on_quiet_time(); });
  QObject::connect(&quiet_limit_, &QTimer::timeout, &context_, [this] { raise_quiet(); });
  brltty_look_.setInterval(50);
  QObject::connect(&brltty_look_, &QTimer::timeout, &context_, [this] { look_for_brltty(); });
}

TtySerialPort::~TtySerialPort() {
  if (tty_) close_device();
}

// Every close goes through here: the watch of the lines ends first (its wait
// thread must never use the descriptor after the close), the quiet time is
// dropped, and the lock file goes after the device.
void TtySerialPort::close_device() {
  stop_quiet_wait();
  lines_.stop();
  readable_.reset();
  if (open_watch_) {
    // Opens the event loop has not yet taken in happened while it was open.
    open_watch_->catch_up();
    open_watch_->stop_watching();
  }
  tty_.reset();
  held_.clear();
  device_lock_.reset();
}

CommResult TtySerialPort::set_CommPort(std::int16_t number) {
  if (tty_)
    return CommResult::failure(kCommErrorPortOpen,
                               "ポートが開いている間はポート番号を変更できません");
  if (number < 1) return invalid_value("ポート番号 " + std::to_string(number));
  comm_port_ = number;
  return CommResult::success();
}

CommResult TtySerialPort::set_Settings(const std::string& settings) {
  Result<LineSettings> parsed = parse_line_settings(settings);
  const std::string whole = " (通信設定 \"" + settings + "\")";
  if (!parsed) return invalid_value(parsed.status().message() + whole);
  if (parsed.value().stop_bits == StopBits::kOneAndHalf)
    return invalid_value("1.5 ストップビットはこのシステムでは使えません" + whole);
  settings_ = parsed.value();
  return tty_ ? apply_line_settings() : CommResult::success();
}

CommResult TtySerialPort::set_Handshaking(int value) {
  if (value < 0 || value > 3) return invalid_value("ハンドシェイク " + std::to_string(value));
  handshaking_ = value;
  return tty_ ? apply_line_settings() : CommResult::success();
}

CommResult TtySerialPort::set_RThreshold(int bytes) {
  if (bytes < 0) return invalid_value("受信しきい値 " + std::to_string(bytes));
  threshold_ = bytes;
  // Queued, not raised here: the caller (the stop button) is in the middle
  // of its own handling and must not be entered again from here.
  if (receive_due()) events_.enqueue(comEvReceive);
  return CommResult::success();
}

bool TtySerialPort::PortOpen() const { return tty_.has_value(); }

CommResult TtySerialPort::set_PortOpen(bool open) {
  if (open) return this->open();
  events_.clear();
  brltty_look_.stop();  // its loss event goes with the others
  if (tty_) close_device();
  // Bytes kept from a lost device stay for Input(): the port was already
  // closed, so this close does not discard them.
  return CommResult::success();
}

void TtySerialPort::set_InBufferCount(int count) {
  if (count != 0) return;
  held_.clear();
  if (!tty_) return;
  tty_->discard_input();
  readable_->setEnabled(true);
}

std::string TtySerialPort::Input() {
  // What the driver holds as well: a receive event counts what waits when
  // its turn comes, and the notifier may not have fired for the last bytes.
  if (tty_) read_from_device();
  std::string out;
  out.swap(held_);
  if (readable_) readable_->setEnabled(true);
  return out;
}

// --- opening ---

// A port in use is described by who holds it, found at this moment: the
// message above it already says that it is in use.
// A missing USB adapter may have been taken by a service the moment it came.
CommResult TtySerialPort::open() {
  // The holder of what the last open found busy is not wanted any more.
  holder_search_.reset();
  holder_late_ = false;
  holder_lines_.reset();
  CommResult r = open_device();
  if (r.error == kCommErrorPortInUse) {
    if (std::optional<std::string> holder = look_for_holder(); holder && !holder->empty())
      r.description = std::move(*holder);
  } else if (r.error == kCommErrorPortNotFound) {
    if (std::string hint = missing_device_hint(device_, kernel_); !hint.empty())
      (r.description += '\n') += hint;
  }
  return r;
}

CommResult TtySerialPort::open_device() {
  if (tty_) return CommResult::failure(kCommErrorPortOpen, "ポートは既に開いています");
  events_.reset();
  brltty_look_.stop();
  held_.clear();
  lost_reason_.clear();
  open_watch_.reset();
  usb_interface_.clear();

  device_ = device_of_(comm_port_);
  CheckedDevice checked = check_device(device_);
  if (!checked.result.ok()) return checked.result;
  device_ = checked.path;
  // The lock comes first: opening the device already moves its lines, which
  // must not disturb a program that holds it.
  CommOr<DeviceLock> lock = DeviceLock::take(lock_folder_, device_, lock_pause_);
  if (!lock.ok()) return lock;
  CommOr<TtyDevice> opened = TtyDevice::open(device_);
  if (!opened.ok()) return opened;
  device_lock_.emplace(std::move(*lock.value));
  tty_.emplace(std::move(*opened.value));
  open_watch_ = std::make_unique<OpenWatch>(device_, kernel_);
  // Kept for the loss: by then the tty, and the way to its interface, may
  // be gone.
  usb_interface_ = usb_interface(device_, kernel_);
  readable_ = std::make_unique<QSocketNotifier>(tty_->fd(), QSocketNotifier::Read);
  QObject::connect(readable_.get(), &QSocketNotifier::activated, &context_,
                   [this] { read_from_device(); });

  CommResult r = apply_line_settings();
  if (r.ok()) {
    tty_->raise_control_lines(!(handshaking_ & 2));
    r = start_line_watch();
  }
  if (!r.ok()) close_device();
  return r;
}

// Every process's descriptors are looked at, which takes seconds where
// thousands of processes hold hundreds each: on a thread of its own, while
// the window goes on answering (its user's input waits). The look gets
// copies; it may outlive this port.
std::optional<std::string> TtySerialPort::look_for_holder() {
  holder_search_ = std::make_unique<BackgroundLook<std::string>>(
      [device = device_, locks = lock_folder_, kernel = kernel_](std::stop_token stop) {
        return port_holder_text(device, locks, kernel, stop);
      },
      [this](std::string lines) { holder_found(std::move(lines)); });
  if (holder_search_->wait(std::chrono::milliseconds(kHolderWaitMs))) {
    std::optional<std::string> lines = std::move(holder_lines_);
    holder_lines_.reset();
    return lines;
  }
  holder_late_ = true;
  return std::nullopt;
}

void TtySerialPort::holder_found(std::string lines) {
  holder_lines_ = std::move(lines);
  if (holder_late_) tell_holder();
}

void TtySerialPort::tell_holder() {
  if (!on_holder_found_ || !holder_lines_) return;
  const std::string lines = std::move(*holder_lines_);
  holder_lines_.reset();
  if (!lines.empty()) on_holder_found_(lines);
}

void TtySerialPort::set_OnHolderFound(std::function<void(const std::string& lines)> found) {
  on_holder_found_ = std::move(found);
  if (!on_holder_found_) {
    // Nobody waits for the holder any more.
    holder_search_.reset();
    holder_lines_.reset();
    return;
  }
  // Found before anyone asked: told from the event loop, as it would be.
  if (holder_late_ && holder_lines_) QTimer::singleShot(0, &context_, [this] { tell_holder(); });
}

CommResult TtySerialPort::apply_line_settings() { return tty_->configure(settings_, handshaking_); }

// --- the modem lines ---

CommResult TtySerialPort::start_line_watch() {
  Result<bool> started = lines_.start(make_line_source_(tty_->fd()));
  if (!started)
    return CommResult::failure(kCommErrorOpenFailed, device_ + ": " + started.status().message());
  return CommResult::success();
}

void TtySerialPort::on_lines_seen(const ModemLineChanges& seen) {
  // The errors first: they concern bytes already here, and a line change may
  // end the reception and close the port, which drops what is still queued.
  if (seen.brk) events_.enqueue(comEventBreak, seen.brk);
  if (seen.frame) events_.enqueue(comEventFrame, seen.frame);
  if (seen.overrun) events_.enqueue(comEventOverrun, seen.overrun);
  if (seen.buf_overrun) events_.enqueue(comEventRxOver, seen.buf_overrun);
  if (seen.parity) events_.enqueue(comEventRxParity, seen.parity);
  if (!seen.lines()) return;
  fetch_waiting_bytes();
  // A pulse on a line the driver did not name goes as CTS: the end of a
  // transfer takes either line alike.
  if (seen.cts || seen.either) events_.enqueue(comEvCTS);
  if (seen.dsr) events_.enqueue(comEvDSR);
}

// The handheld sends its last bytes and then changes the line; both may wait
// in the same turn of the event loop. Reading what the driver holds first
// (its receive event is queued with it) keeps the bytes ahead of the line
// event. A sender that never stops cannot hold the line event back: one read
// takes what is there, and no more than the buffer holds.
void TtySerialPort::fetch_waiting_bytes() {
  if (tty_) read_from_device(ReadSpan::kAllThatWaits);
}

// --- the quiet time ---

CommResult TtySerialPort::request_quiet_event(int quiet_ms, int limit_ms) {
  if (!tty_) return CommResult::failure(kCommErrorPortOpen, "ポートが閉じています");
  if (quiet_ms < 0 || limit_ms < 0) return invalid_value("待ち時間");
  quiet_timer_.start(quiet_ms);
  quiet_limit_.start(limit_ms);
  return CommResult::success();
}

// Quiet as far as the notifier told; the driver may hold bytes that have not
// been read yet. Reading them restarts the quiet time (read_from_device).
void TtySerialPort::on_quiet_time() {
  fetch_waiting_bytes();
  if (!quiet_timer_.isActive()) raise_quiet();
}

void TtySerialPort::raise_quiet() {
  stop_quiet_wait();
  events_.enqueue(comEvQuiet);
}

void TtySerialPort::stop_quiet_wait() {
  quiet_timer_.stop();
  quiet_limit_.stop();
}

// --- reading and losing the device ---

bool TtySerialPort::receive_due() const {
  return tty_ && threshold_ > 0 && held_.size() >= static_cast<std::size_t>(threshold_);
}

void TtySerialPort::read_from_device(ReadSpan span) {
  const auto until = std::chrono::steady_clock::now() + kReadTurn;
  const TtyRead got = span == ReadSpan::kAllThatWaits
                          ? tty_->read_into(held_, kReadBufferBytes)
                          : tty_->read_into(held_, kReadBufferBytes, [until] {
                              return std::chrono::steady_clock::now() < until;
                            });
  // Full: the driver's buffer and the flow control hold the rest until
  // Input() makes room.
  readable_->setEnabled(held_.size() < kReadBufferBytes);
  if (got.bytes > 0) {
    if (quiet_limit_.isActive()) quiet_timer_.start();
    if (receive_due()) events_.enqueue(comEvReceive);
  }
  if (got.hung_up || got.error != 0) lose(got.error);
}

void TtySerialPort::lose(int error) {
  if (!tty_) return;
  const std::string reason =
      tty_->hung_up() || tells_of_a_gone_device(error) ? std::string(kHungUp) : error_text(error);
  std::string kept = std::move(held_);
  close_device();
  held_ = std::move(kept);
  lost_reason_ = device_ + " との接続が切れました (" + reason + ")";
  // brltty takes an adapter from its serial driver first and claims it a
  // moment later; the loss is told with its cause.
  if (brltty_may_claim(usb_interface_, kernel_)) {
    brltty_looks_ = 0;
    brltty_look_.start();
    return;
  }
  raise_loss();
}

void TtySerialPort::look_for_brltty() {
  const bool waited = ++brltty_looks_ * brltty_look_.interval() >= kBrlttyClaimWaitMs;
  if (brltty_may_claim(usb_interface_, kernel_) && !waited) return;
  brltty_look_.stop();
  raise_loss();
}

void TtySerialPort::raise_loss() {
  if (std::string hint = lost_device_hint(usb_interface_, kernel_); !hint.empty())
    (lost_reason_ += '\n') += hint;
  events_.enqueue(comEvDeviceLost);
}

std::vector<PortOpener> TtySerialPort::OtherOpeners() const {
  return open_watch_ ? open_watch_->openers() : std::vector<PortOpener>();
}

void TtySerialPort::own_opens(const std::function<void()>& work) {
  if (open_watch_) {
    open_watch_->own_opens(work);
  } else {
    work();
  }
}

// Only the loss is raised after the port closed; a receive event counts the
// bytes that wait when its turn comes.
bool TtySerialPort::still_due(int code) const {
  if (code == comEvDeviceLost) return true;
  if (code == comEvReceive) return receive_due();
  return tty_.has_value();
}

}  // namespace bt
