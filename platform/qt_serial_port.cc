#include "platform/qt_serial_port.h"

#include <termios.h>

#include <algorithm>

#include "core/error_text.h"
#include "platform/comm_errors.h"
#include "platform/device_access.h"
#include "platform/device_name.h"
#include "platform/port_holder.h"
#include "platform/tty_line_source.h"

namespace bt {
namespace {

std::string text(const QString& s) { return s.toStdString(); }

CommResult invalid_value(const std::string& what) {
  return CommResult::failure(kCommErrorInvalidValue, "無効なプロパティ値です: " + what);
}

QSerialPort::Parity qt_parity(Parity p) {
  switch (p) {
    case Parity::kEven:
      return QSerialPort::EvenParity;
    case Parity::kOdd:
      return QSerialPort::OddParity;
    case Parity::kMark:
      return QSerialPort::MarkParity;
    case Parity::kSpace:
      return QSerialPort::SpaceParity;
    case Parity::kNone:
      break;
  }
  return QSerialPort::NoParity;
}

QSerialPort::StopBits qt_stop_bits(StopBits s) {
  switch (s) {
    case StopBits::kOneAndHalf:
      return QSerialPort::OneAndHalfStop;
    case StopBits::kTwo:
      return QSerialPort::TwoStop;
    case StopBits::kOne:
      break;
  }
  return QSerialPort::OneStop;
}

// QSerialPort sets one kind of flow control; 3 (both) gets XON/XOFF added
// after opening, see apply_handshaking().
QSerialPort::FlowControl qt_flow_control(int handshaking) {
  if (handshaking & 2) return QSerialPort::HardwareControl;
  if (handshaking & 1) return QSerialPort::SoftwareControl;
  return QSerialPort::NoFlowControl;
}

}  // namespace

std::unique_ptr<LineSource> QtSerialPort::device_lines(QSerialPort& port) {
  return std::make_unique<TtyLineSource>(port.handle());
}

QtSerialPort::QtSerialPort(SettingsStore& store, LineSourceFactory lines)
    : store_(store),
      make_line_source_(std::move(lines)),
      lines_([this](const LineChanges& seen) { on_lines_seen(seen); },
             [this](const std::string& why) { lose(why); }),
      events_([this](int code) { return still_due(code); }) {
  QObject::connect(&port_, &QSerialPort::readyRead, &context_, [this] { on_ready_read(); });
  for (QTimer* timer : {&quiet_timer_, &quiet_limit_}) {
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
  }
  QObject::connect(&quiet_timer_, &QTimer::timeout, &context_, [this] { on_quiet_time(); });
  QObject::connect(&quiet_limit_, &QTimer::timeout, &context_, [this] { raise_quiet(); });
  QObject::connect(&port_, &QSerialPort::errorOccurred, &context_,
                   [this](QSerialPort::SerialPortError error) { on_error(error); });
}

QtSerialPort::~QtSerialPort() {
  // Closing must not call back into a half-destroyed adapter.
  QObject::disconnect(&port_, nullptr, &context_, nullptr);
  if (port_.isOpen()) close_device();
}

// Every close goes through here: the watch of the lines ends first (its wait
// thread must never use the descriptor after the close), the quiet time is
// dropped, and the lock file goes with the port.
void QtSerialPort::close_device() {
  stop_quiet_wait();
  lines_.stop();
  port_.close();
  port_.clearError();
  device_lock_.reset();
}

CommResult QtSerialPort::set_CommPort(std::int16_t number) {
  if (port_.isOpen())
    return CommResult::failure(kCommErrorPortOpen,
                               "ポートが開いている間はポート番号を変更できません");
  if (number < 1) return invalid_value("ポート番号 " + std::to_string(number));
  comm_port_ = number;
  return CommResult::success();
}

CommResult QtSerialPort::set_Settings(const std::string& settings) {
  Result<LineSettings> parsed = parse_line_settings(settings);
  const std::string whole = " (通信設定 \"" + settings + "\")";
  if (!parsed) return invalid_value(parsed.status().message() + whole);
  if (parsed.value().stop_bits == StopBits::kOneAndHalf)
    return invalid_value("1.5 ストップビットはこのシステムでは使えません" + whole);
  settings_ = parsed.value();
  return port_.isOpen() ? apply_line_settings() : CommResult::success();
}

CommResult QtSerialPort::set_Handshaking(int value) {
  if (value < 0 || value > 3) return invalid_value("ハンドシェイク " + std::to_string(value));
  handshaking_ = value;
  return port_.isOpen() ? apply_handshaking() : CommResult::success();
}

CommResult QtSerialPort::set_RThreshold(int bytes) {
  if (bytes < 0) return invalid_value("受信しきい値 " + std::to_string(bytes));
  threshold_ = bytes;
  // Queued, not raised here: the caller (the stop button) is in the middle
  // of its own handling and must not be entered again from here.
  if (receive_due()) events_.enqueue(comEvReceive);
  return CommResult::success();
}

bool QtSerialPort::PortOpen() const { return port_.isOpen(); }

CommResult QtSerialPort::set_PortOpen(bool open) {
  if (open) return this->open();
  events_.clear();
  if (port_.isOpen()) close_device();
  // Bytes saved from a lost device stay for Input(): the port was already
  // closed, so this close does not discard them.
  return CommResult::success();
}

void QtSerialPort::set_InBufferCount(int count) {
  if (count != 0) return;
  salvage_.clear();
  if (port_.isOpen()) port_.clear(QSerialPort::Input);
}

std::string QtSerialPort::Input() {
  std::string out;
  out.swap(salvage_);
  if (!port_.isOpen()) return out;
  const qint64 waiting = port_.bytesAvailable();
  if (waiting <= 0) return out;
  const std::size_t old_size = out.size();
  out.resize(old_size + static_cast<std::size_t>(waiting));
  const qint64 got = port_.read(out.data() + old_size, waiting);
  out.resize(old_size + static_cast<std::size_t>(std::max<qint64>(got, 0)));
  return out;
}

// --- opening ---

// A port in use is described by who holds it, found at this moment: the
// message above it already says that it is in use.
CommResult QtSerialPort::open() {
  CommResult r = open_device();
  if (r.error == kCommErrorPortInUse) r.description = port_holder_text(device_, lock_folder_);
  return r;
}

CommResult QtSerialPort::open_device() {
  if (port_.isOpen()) return CommResult::failure(kCommErrorPortOpen, "ポートは既に開いています");
  events_.reset();
  salvage_.clear();
  lost_reason_.clear();

  device_ = device_for_port(comm_port_, store_);
  CheckedDevice checked = check_device(device_);
  if (!checked.result.ok()) return checked.result;
  device_ = checked.path;
  // QSerialPort would take a live foreign lock for a stale one.
  if (CommResult r = clear_foreign_lock(lock_folder_, device_); !r.ok()) return r;

  port_.setPortName(QString::fromStdString(device_));
  port_.setReadBufferSize(kReadBufferBytes);
  if (CommResult r = apply_line_settings(); !r.ok()) return r;
  port_.setFlowControl(qt_flow_control(handshaking_));
  if (!port_.open(QIODevice::ReadWrite)) return open_failure();

  CommResult r = apply_handshaking();
  if (r.ok()) r = DeviceLock::take(lock_folder_, device_, device_lock_);
  if (r.ok()) {
    raise_control_lines();
    r = start_line_watch();
  }
  if (!r.ok()) close_device();
  return r;
}

// QSerialPort folds a missing device, a busy one and one without permission
// into few codes; what stat() and access() could tell is settled before the
// open, so what is left here is read as follows.
CommResult QtSerialPort::open_failure() {
  const QSerialPort::SerialPortError error = port_.error();
  const std::string why = " (" + text(port_.errorString()) + ")";
  port_.clearError();
  switch (error) {
    case QSerialPort::DeviceNotFoundError:
      return CommResult::failure(kCommErrorPortNotFound, device_ + " がありません" + why);
    case QSerialPort::PermissionError:
      // The lock file of another program, TIOCEXCL or EBUSY.
      return CommResult::failure(kCommErrorPortInUse,
                                 device_ + " は他のプログラムが使用中です" + why);
    case QSerialPort::UnsupportedOperationError:
      // No terminal settings at all, or a speed the driver refuses.
      return CommResult::failure(kCommErrorNotSerial,
                                 device_ +
                                     " を使えません。シリアルポートでないか、この通信設定に"
                                     "対応していません" +
                                     why);
    default:
      break;
  }
  // A device node with no port behind it (ENXIO, EIO) comes back as an
  // unnamed error; to the user that port does not exist.
  if (int e = open_errno(device_); no_port_behind(e))
    return CommResult::failure(kCommErrorPortNotFound,
                               device_ + " の装置がありません（" + error_text(e) + "）");
  return CommResult::failure(kCommErrorOpenFailed, device_ + " を開けません" + why);
}

CommResult QtSerialPort::apply_line_settings() {
  if (port_.setBaudRate(settings_.baud) &&
      port_.setDataBits(static_cast<QSerialPort::DataBits>(settings_.data_bits)) &&
      port_.setParity(qt_parity(settings_.parity)) &&
      port_.setStopBits(qt_stop_bits(settings_.stop_bits)))
    return CommResult::success();
  const std::string why = text(port_.errorString());
  port_.clearError();
  return CommResult::failure(kCommErrorOpenFailed, "通信設定を適用できません (" + why + ")");
}

CommResult QtSerialPort::apply_handshaking() {
  if (!port_.setFlowControl(qt_flow_control(handshaking_))) {
    const std::string why = text(port_.errorString());
    port_.clearError();
    return CommResult::failure(kCommErrorOpenFailed, "フロー制御を設定できません (" + why + ")");
  }
  if (handshaking_ != 3 || !port_.isOpen()) return CommResult::success();

  // Both at once, which QSerialPort cannot express.
  termios t{};
  if (::tcgetattr(port_.handle(), &t) == 0) {
    t.c_cflag |= CRTSCTS;
    t.c_iflag |= IXON | IXOFF;
    t.c_iflag &= ~IXANY;
    if (::tcsetattr(port_.handle(), TCSANOW, &t) == 0) return CommResult::success();
  }
  return CommResult::failure(kCommErrorOpenFailed,
                             device_ + " に RTS/CTS と XON/XOFF を同時に設定できません");
}

void QtSerialPort::raise_control_lines() {
  // Not an error where the lines do not exist (pseudo-terminals, some
  // adapters); Qt reports that as UnsupportedOperationError, ignored here.
  port_.setDataTerminalReady(true);
  if (!(handshaking_ & 2)) port_.setRequestToSend(true);
  port_.clearError();
}

// --- the modem lines ---

CommResult QtSerialPort::start_line_watch() {
  Result<bool> started = lines_.start(make_line_source_(port_));
  if (!started)
    return CommResult::failure(kCommErrorOpenFailed, device_ + ": " + started.status().message());
  return CommResult::success();
}

void QtSerialPort::on_lines_seen(const LineChanges& seen) {
  // The errors first: they concern bytes already here, and a line change may
  // end the reception and close the port, which drops what is still queued.
  if (seen.brk) events_.enqueue(comEventBreak);
  if (seen.frame) events_.enqueue(comEventFrame);
  if (seen.overrun) events_.enqueue(comEventOverrun);
  if (seen.buf_overrun) events_.enqueue(comEventRxOver);
  if (seen.parity) events_.enqueue(comEventRxParity);
  if (!seen.lines()) return;
  fetch_waiting_bytes();
  if (seen.cts) events_.enqueue(comEvCTS);
  if (seen.dsr) events_.enqueue(comEvDSR);
}

// The handheld sends its last bytes and then changes the line; both may wait
// in the same turn of the event loop. Reading what the driver holds first
// (its receive event is queued with it) keeps the bytes ahead of the line
// event.
void QtSerialPort::fetch_waiting_bytes() {
  // Bounded: a sender that never stops must not hold the line event back.
  for (int round = 0; round < 64 && port_.isOpen(); ++round)
    if (!port_.waitForReadyRead(0)) break;
  if (port_.error() == QSerialPort::TimeoutError) port_.clearError();
}

// --- the quiet time ---

CommResult QtSerialPort::request_quiet_event(int quiet_ms, int limit_ms) {
  if (!port_.isOpen()) return CommResult::failure(kCommErrorPortOpen, "ポートが閉じています");
  if (quiet_ms < 0 || limit_ms < 0) return invalid_value("待ち時間");
  quiet_timer_.start(quiet_ms);
  quiet_limit_.start(limit_ms);
  return CommResult::success();
}

// Quiet as far as Qt knows; the driver may hold bytes that Qt has not read
// yet. Reading them restarts the quiet time (on_ready_read).
void QtSerialPort::on_quiet_time() {
  fetch_waiting_bytes();
  if (!quiet_timer_.isActive()) raise_quiet();
}

void QtSerialPort::raise_quiet() {
  stop_quiet_wait();
  events_.enqueue(comEvQuiet);
}

void QtSerialPort::stop_quiet_wait() {
  quiet_timer_.stop();
  quiet_limit_.stop();
}

// --- reading and losing the device ---

bool QtSerialPort::receive_due() const {
  return port_.isOpen() && threshold_ > 0 && port_.bytesAvailable() >= threshold_;
}

void QtSerialPort::on_ready_read() {
  if (quiet_limit_.isActive()) quiet_timer_.start();
  if (receive_due()) events_.enqueue(comEvReceive);
}

void QtSerialPort::on_error(QSerialPort::SerialPortError error) {
  // Qt keeps the port open after these and repeats them as fast as it can.
  if (error == QSerialPort::ReadError || error == QSerialPort::ResourceError)
    lose(text(port_.errorString()));
}

void QtSerialPort::lose(const std::string& why) {
  if (!port_.isOpen()) return;
  salvage_ += Input();
  close_device();
  lost_reason_ = device_ + " との接続が切れました (" + why + ")";
  events_.enqueue(comEvDeviceLost);
}

// Only the loss is raised after the port closed; a receive event counts the
// bytes that wait when its turn comes.
bool QtSerialPort::still_due(int code) const {
  if (code == comEvDeviceLost) return true;
  if (code == comEvReceive) return receive_due();
  return port_.isOpen();
}

}  // namespace bt
