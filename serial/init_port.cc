#include "serial/init_port.h"

#include <string>

#include "core/display_text.h"
#include "serial/modem_line_lamps.h"
#include "serial/port_settings.h"

namespace bt {
namespace {

std::string failure_message(const CommResult& failure, std::int16_t number) {
  switch (failure.error) {
    case kCommErrorPortNotFound:
      // What to do comes right under it, where a user who reads one more line
      // finds it; the device that was looked for below that.
      return port_name(number) + "は" + "存在しません" + "\n" + kMissingPortAdvice +
             (failure.description.empty() ? "" : "\n" + failure.description);
    case kCommErrorPortInUse:
      // Who holds it, and for a service what to do, on the lines below.
      return port_name(number) + "は" + "他の機器/ｱﾌﾟﾘｹｰｼｮﾝが利用中です" +
             (failure.description.empty() ? "" : "\n" + failure.description);
    default:
      if (!failure.description.empty()) return failure.description;
      return "ｼﾘｱﾙﾎﾟｰﾄのエラーが発生しました(" + std::to_string(failure.error) + ")";
  }
}

// Shows the one message of this call and leaves the port closed. Who holds a
// busy port may be found only while its message is up: the lines join it.
bool report_failure(FrmMain& form, ReceptionDisplay& reception_display, SerialPort& port,
                    const CommResult& failure, std::int16_t number, bool was_open) {
  const std::string message = failure_message(failure, number);
  if (failure.error == kCommErrorPortInUse) {
    port.set_OnHolderFound([&reception_display](const std::string& lines) {
      reception_display.add_to_message(lines);
    });
    form.display.show_message(message);
    port.set_OnHolderFound(nullptr);
  } else {
    form.display.show_message(message);
  }
  if (port.PortOpen()) (void)port.set_PortOpen(false);  // already failing; one message is enough
  // The sequence closed a port that panel 2 still calls open.
  if (was_open && !port.PortOpen()) show_port_state(reception_display, port, PortState::kClosed);
  return false;
}

bool open_sequence(FrmMain& form, ReceptionDisplay& reception_display, SerialPort& port,
                   SettingsStore& store) {
  const bool was_open = port.PortOpen();
  if (was_open) {
    if (CommResult r = port.set_PortOpen(false); !r.ok())
      return report_failure(form, reception_display, port, r, port.CommPort(), was_open);
  }

  const SerialSettings settings = read_serial_settings(store);
  const std::int16_t number = port_number(settings);
  // The component keeps its old number when it refuses this one, so the
  // message names the number asked for, not the one read back.
  if (CommResult r = port.set_CommPort(number); !r.ok())
    return report_failure(form, reception_display, port, r, number, was_open);

  auto fail = [&](const CommResult& r) {
    return report_failure(form, reception_display, port, r, port.CommPort(), was_open);
  };
  if (CommResult r = port.set_Settings(settings_text(settings)); !r.ok()) return fail(r);
  if (CommResult r = port.set_Handshaking(handshaking(settings)); !r.ok()) return fail(r);
  if (CommResult r = port.set_RThreshold(512); !r.ok()) return fail(r);

  reception_display.set_port_panel(
      PortPanel{port.CommPort(), speed_text(settings), port.CommPortDevice()});

  if (port.PortOpen()) {
    if (CommResult r = port.set_PortOpen(false); !r.ok()) return fail(r);
  }
  if (CommResult r = port.set_PortOpen(true); !r.ok()) return fail(r);

  show_port_state(reception_display, port, PortState::kOpen);
  return true;
}

}  // namespace

void show_port_state(ReceptionDisplay& display, SerialPort& port, PortState state) {
  display.set_port_state_panel(state);
  // The lamps go with "CLOSE" also where the port closes just after it.
  if (state == PortState::kOpen) {
    show_modem_line_lamps(display, port);
  } else {
    display.set_line_panel("");
  }
}

bool init_port(FrmMain& form, ReceptionDisplay& reception_display, SerialPort& port,
               SettingsStore& store, PortRequest request) {
  if (request == PortRequest::kClose && port.PortOpen()) {
    port.set_InBufferCount(0);
    if (CommResult r = port.set_PortOpen(false); !r.ok()) {
      form.display.show_message(failure_message(r, port.CommPort()));
      return false;
    }
    show_port_state(reception_display, port, PortState::kClosed);
    return true;
  }
  // An open request, or a close request on a closed port: both run the open
  // sequence, so a missing port is reported by each.
  return open_sequence(form, reception_display, port, store);
}

void port_check(FrmMain& form, ReceptionDisplay& reception_display, SerialPort& port,
                SettingsStore& store) {
  // A failed open has told its failure and left the port closed. The close
  // request would find it closed, run the open sequence again and tell the
  // same failure a second time, before the window can be reached.
  if (init_port(form, reception_display, port, store, PortRequest::kOpen))
    (void)init_port(form, reception_display, port, store, PortRequest::kClose);
}

void port_check_after_settings(FrmMain& form, ReceptionDisplay& reception_display, SerialPort& port,
                               SettingsStore& store, const SerialSettings& last_checked,
                               SettingsEnd end) {
  // A cancelled dialog that left the settings as they were has nothing to
  // apply, and its port has been told about: the same message again would
  // greet every look at the dialog while the adapter is away.
  if (end == SettingsEnd::kCancelled && read_serial_settings(store) == last_checked) return;
  port_check(form, reception_display, port, store);
}

}  // namespace bt
