#!/bin/bash
# The steps of the guest's cases, in the guest on the host's root (read-only;
# /tmp and /run are the guest's), made of guest_fixtures.sh (the transfer,
# the handheld, one reception and its checks) on the ports of
# guest_ports.sh. Which case runs on which driver, with which arguments, and
# its verdict are scripts/lib/guest_cases.py's, which runs
#
#   guest_steps.sh ROOT WORK    ROOT the work tree, WORK the scratch folder
#
# and gives it one command a line on standard input; each gets one line
# back on standard output, "STATUS WHAT IT SAID":
#
#   group DRIVER DEVICE CTS DSR [VENDOR PRODUCT BCD FUNCTION [CHIP]]
#       sets up the driver's port: the 8250 in loopback, or the emulated
#       adapter's gadget bound, with the handheld at its far end; CTS DSR is
#       the line change that ends a transfer on it (CTS drops, "0 1", or DSR
#       where there is no CTS)
#   ungroup                 undoes that
#   services                makes the user of the services cases
#   case NAME FUNCTION ARGUMENT...
#       runs one case's steps in a subshell of its own, and ends what they
#       left running; what they checked is in $work/case.checks
#
# Every step of a case prints why it failed and returns non-zero, and the
# case then returns at once with that status. Each check that held is
# recorded with `checked`, which is what the verdict asks for: a case that
# never got to its checks cannot pass.
set -uo pipefail

root=$1
build=$root/build
lib=$root/scripts/lib
work=$2
mkdir -p "$work" "$HOME"
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The commands come on standard input and the answers go to standard
# output; what the steps start reads nothing and writes to the console.
exec {commands}<&0 {answers}>&1 </dev/null >&2

say() { echo "$@" >/dev/console; }
# A check of the case that held: NAME, and what it found.
checked() { echo "$*" >>"$work/case.checks"; } # NAME [VALUE]

. "$root/scripts/lib/guest_fixtures.sh"
. "$root/scripts/lib/guest_ports.sh"

# --- the cases' steps ---

# Every case begins with both lines raised; the program raises RTS and DTR
# at its open too, which in loopback are CTS and DSR.

case_end_by() { # CTS DSR (the levels after the data)
  hh_run "lines 1 1" || return 1
  reception_start || return 1
  hh_run "send $work/transfer.txt" "lines $1 $2" || return 1
  reception_end || return 1
  check_reception "$work/transfer.txt"
}

# The line changes and comes back: with HOLD_MS 0 for a single status report
# (about a millisecond) on a USB adapter, shorter than one look at the
# levels, so only what the driver counted or told can show it. How long it
# lasted on the bus is measured from the adapter's reports (usbmon). It comes
# well after the first EARLY_MS of the reception, which early-pulse shows.
case_pulse() { # HOLD_MS EARLY_MS
  hh_run "lines 1 1" || return 1
  reception_start || return 1
  hh_run "send $work/transfer.txt" || return 1
  usb_watch_start || return 1
  after_open $(($2 + 100))
  if [ "$1" -eq 0 ]; then
    hh_run "pulse $change" || return 1
  else
    hh_run "lines $change" "sleep $1" "lines 1 1" || return 1
  fi
  usb_watch_stop
  reception_end || return 1
  local lasted
  lasted=$(records pulse-on-bus "$driver" "$work/usbmon.txt") || {
    echo "$lasted"
    return 1
  }
  [ -z "$lasted" ] || say "GUEST $driver: the pulse lasted $lasted on the bus"
  check_reception "$work/transfer.txt"
}

# The pulse as soon after the open as the handheld can give it: the bytes
# (short.txt) go the moment the port is open, the pulse as soon as they are
# out, while the line watch has just started and the driver sends its first
# report of the lines: no edge may be taken for that report. HOLD_MS as for
# case_pulse. The reception must end by itself, exact; how long after the
# open the pulse came is checked as `pulse-came` (a pulse that came late did
# not show what the case is for, and guest_cases.py makes the case again).
case_early_pulse() { # HOLD_MS
  local pulse=("pulse $change") came failed=0 down=$work/pulse.down
  # A pulse of looks: the handheld marks the moment it changed the line, for
  # nothing on the bus tells it (cp210x sends no report; its looks are the
  # program's, and come up to a look later).
  rm -f "$down"
  [ "$1" -eq 0 ] || pulse=("lines $change" "done $down" "sleep $1" "lines 1 1")
  hh_run "lines 1 1" || return 1
  pulse_watch_start || return 1
  reception_start "send $work/short.txt" "${pulse[@]}" || return 1
  hh_wait || return 1
  pulse_watch_stop
  if [ "$1" -ne 0 ]; then
    local found
    if found=$(pulse_after_open); then
      say "GUEST $driver: the look that found the pulse came $found after the open"
    else
      echo "$found"
      failed=1
    fi
    local us=$(($(stat -c %.6Y "$down" | tr -d .) - ${opened/./}))
    came=$(ms_text $((us > 0 ? us : 0)))
    say "GUEST $driver: the pulse came $came after the open"
  elif came=$(pulse_after_open); then
    say "GUEST $driver: the pulse came $came after the open"
  else
    echo "$came"
    failed=1
  fi
  # It ends within a second when it does; a pulse it missed leaves it
  # waiting for good.
  reception_end 10 || return 1
  check_reception "$work/short.txt" "$work/short-first.mpf" || return 1
  [ "$failed" -eq 0 ] || return 1
  checked pulse-came "$came"
}

case_change_before_data() {
  hh_run "lines 1 1" || return 1
  reception_start || return 1
  hh_run "lines $change" "sleep 300" "lines 1 1" "sleep 300" || return 1
  if reception_ended; then
    echo "ended on a line change before any data: $(tr '\n' ' ' <"$work/reception.out")"
    return 1
  fi
  checked no-end-before-data
  hh_run "send $work/transfer.txt" "lines 1 0" || return 1
  reception_end || return 1
  check_reception "$work/transfer.txt"
}

case_late_bytes() {
  hh_run "lines 1 1" || return 1
  reception_start || return 1
  hh_run "send $work/transfer.head" "lines $change" "sleep 10" "send $work/transfer.tail" || return 1
  reception_end || return 1
  check_reception "$work/transfer.txt"
}

# The line lamps (status panel 4) follow the lines from the open on, also
# before any data, which does not end the reception; they go out when the
# port closes at the end.
lamps_now() { grep '^lamps' "$work/reception.out" | tail -n 1 | cut -c7-; }
lamps_are() { [ "$(lamps_now)" = "$1" ]; }
expect_lamps() { # TEXT
  wait_for 5 lamps_are "$1" || {
    echo "the lamps read '$(lamps_now)', not '$1'"
    return 1
  }
}
# CTS as the lamp shows it: CTS_REPORTED is 0 where the driver reports no
# CTS (cdc_acm).
cts_lamp() { if [ "$1" -eq 1 ]; then echo "$2"; else echo －; fi; } # CTS_REPORTED LAMP

case_lamps() { # CTS_REPORTED
  hh_run "lines 1 1" || return 1
  reception_start || return 1
  expect_lamps "CTS $(cts_lamp "$1" ●) DSR ●" || return 1
  hh_run "lines 0 1" || return 1
  expect_lamps "CTS $(cts_lamp "$1" ○) DSR ●" || return 1
  hh_run "lines 1 0" || return 1
  expect_lamps "CTS $(cts_lamp "$1" ●) DSR ○" || return 1
  hh_run "lines 1 1" || return 1
  expect_lamps "CTS $(cts_lamp "$1" ●) DSR ●" || return 1
  hh_run "send $work/transfer.txt" "lines $change" || return 1
  reception_end || return 1
  check_reception "$work/transfer.txt" || return 1
  lamps_are "" || {
    echo "the lamps read '$(lamps_now)' after the port closed"
    return 1
  }
  checked lamps
}

# The 8250's interrupt enable register (0x3F9 for ttyS0); bit 3 enables the
# modem-status interrupt, without which the driver counts no edges.
ier_msi() { echo $((($(od -An -tu1 -j $((0x3f9)) -N1 /dev/port) >> 3) & 1)); }

case_modem_status_interrupt() {
  hh_run "lines 1 1" || return 1
  local before during failed=0
  before=$(ier_msi) || return 1
  reception_start || return 1
  sleep 0.3
  during=$(ier_msi) || return 1
  hh_run "send $work/transfer.txt" "lines $change" || return 1
  reception_end || return 1
  [ "$before" = 0 ] || {
    echo "the interrupt was on before the reception (CLOCAL without RTS/CTS keeps it off)"
    failed=1
  }
  [ "$during" = 1 ] || {
    echo "the modem-status interrupt was off during the reception"
    failed=1
  }
  [ "$failed" -ne 0 ] || checked interrupt
  check_reception "$work/transfer.txt" || failed=1
  return "$failed"
}

# The USB transfers while a reception waits for two seconds and then
# receives: control transfers are what the program costs the adapter (a look
# at the lines where TIOCMGET asks the chip), counted per second of the
# record; bulk and interrupt transfers are the chip's own reports and the
# bytes. MAX_PER_S is what the driver may cost in control transfers a second.
case_status_transfers() { # MAX_PER_S
  [ -r "$usbmon" ] || {
    echo "no usbmon ($usbmon)"
    return 1
  }
  hh_run "lines 1 1" || return 1
  reception_start || return 1
  usb_watch_start || return 1
  local started=$EPOCHREALTIME
  hh_run "sleep 2000" "send $work/transfer.txt" || return 1
  usb_watch_stop
  local ms=$(((${EPOCHREALTIME/./} - ${started/./}) / 1000))
  hh_run "lines $change" || return 1
  reception_end || return 1
  # The gap is the longest time between two control transfers: on cp210x,
  # how late a look can come while the bytes arrive.
  local counts control bulk interrupt gap failed=0
  counts=$(records transfers "$work/usbmon.txt") || {
    echo "$counts"
    return 1
  }
  read -r control bulk interrupt gap <<<"$counts"
  say "GUEST $driver: in $ms ms of reception $control control transfers" \
    "($((control * 1000 / ms)) a second, at most $gap ms apart), $bulk bulk and $interrupt interrupt transfers"
  if [ $((control * 1000)) -le $(($1 * ms)) ]; then
    checked transfers "$control in $ms ms"
  else
    echo "$control control transfers in $ms ms (at most $1 a second)"
    failed=1
  fi
  check_reception "$work/transfer.txt" || failed=1
  return "$failed"
}

mpf_files_at_least() { [ "$(find "$2" -maxdepth 1 -name '*.mpf' 2>/dev/null | wc -l)" -ge "$1" ]; } # COUNT DIR

# The real program: its window under Xvfb, the reception started by its
# keyboard shortcut, ended by the handheld.
case_window() {
  local display=:7 data=$XDG_DATA_HOME/Vantorel
  rm -rf "$data"
  printf '[Quillmere]\nCOM1=%s\n' "$device" >"$XDG_CONFIG_HOME/Vantorel.conf"
  Xvfb $display -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  case_pids+=("$!")
  export DISPLAY=$display
  wait_for 20 xdotool getmouselocation >/dev/null 2>&1 || {
    echo "no X server: $(tr '\n' ' ' <"$work/xvfb.log")"
    return 1
  }
  hh_run "lines 1 1" || return 1
  QT_QPA_PLATFORM=xcb "$build/brenvik-tolvane" >"$work/window.log" 2>&1 &
  local program=$!
  case_pids+=("$program")
  local window
  window=$(xdotool search --sync --onlyvisible --pid $program 2>/dev/null | head -n 1)
  [ -n "$window" ] || {
    echo "no window: $(tr '\n' ' ' <"$work/window.log")"
    return 1
  }
  # The start-up check has opened and closed the port; Alt+R is the
  # receive button's shortcut.
  sleep 1
  xdotool windowfocus --sync "$window" key alt+r || {
    echo "xdotool could not press Alt+R"
    return 1
  }
  wait_for 20 holds "$program" " -> $device\$" || {
    echo "the receive button did not open the port"
    return 1
  }
  hh_run "send $work/transfer.txt" "lines $change" || return 1
  wait_for 20 mpf_files_at_least 2 "$data/tmp" || {
    echo "no two .mpf files in $data/tmp: $(tr '\n' ' ' <"$work/window.log")"
    return 1
  }
  sleep 0.5
  if holds "$program" " -> $device\$"; then
    echo "the port is still open"
    return 1
  fi
  checked port-closed
  check_completed "$work/transfer.txt" "$data/tmp"
}

# The adapter goes away in the middle of a reception: the reception ends by
# itself with what came before, and the program is not left waiting. The
# kernel hangs the terminal up, and the message says so.
case_unplug() {
  hh_run "lines 1 1" || return 1
  reception_start || return 1
  hh_run "send $work/transfer.txt" || return 1
  sleep 0.3
  echo "" >"$gadget/UDC" || {
    echo "the adapter could not be unplugged ($gadget/UDC)"
    return 1
  }
  reception_end || return 1
  # cdc_acm's wait and cp210x's look fail (ENODEV, EPROTO) as the adapter
  # goes, before the tty is hung up: one reason all the same, whichever part
  # noticed first.
  if ! grep -q '^ended .*port=CLOSE open=0 .*messages=1' "$work/reception.out" ||
    ! grep -q '^message .*接続が切れました (回線が切断されました)' "$work/reception.out"; then
    grep -E '^(ended|message)' "$work/reception.out" | tr '\n' ' '
    echo
    return 1
  fi
  checked hung-up
  cmp -s "$work/transfer.txt" "$app/tmp/getdata.txt" || {
    echo "the receive file differs"
    return 1
  }
  checked kept
}

# --- the desktop's services next to the program ---
. "$root/scripts/lib/guest_services.sh"

# --- the commands ---

answer() { echo "$*" >&"$answers"; } # STATUS [WHAT IT SAID]
# Runs a command of the set-up in this shell, which keeps what it set up;
# says what it printed, with its status.
answer_of() { # FUNCTION ARGUMENT...
  local out status
  "$@" >"$work/setup.out" 2>&1
  status=$?
  out=$(<"$work/setup.out")
  answer "$status ${out//$'\n'/ }"
}

# The processes a case started (case_pids) are ended when it returns,
# whatever it returned, so that the next case finds the port free.
run_case() { # NAME FUNCTION ARGUMENT...
  case_name=$1
  shift
  : >"$work/case.checks"
  local out status
  out=$(
    exec {commands}<&- {answers}>&-
    trap case_cleanup EXIT
    "$@" 2>&1
  )
  status=$?
  answer "$status ${out//$'\n'/ }"
}

while read -r -u "$commands" -a command; do
  case ${command[0]:-} in
    group) answer_of group_up "${command[@]:1}" ;;
    ungroup) answer_of group_down ;;
    services)
      if svc_user_ready >&2; then answer 0; else answer 1 "the user $svc_user could not be made"; fi
      ;;
    case) run_case "${command[@]:1}" ;;
    *) answer 2 "no command ${command[*]}" ;;
  esac
done
