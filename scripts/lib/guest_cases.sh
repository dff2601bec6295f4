#!/bin/bash
# The cases of scripts/guest_test, run inside the guest on the host's root
# (read-only; /tmp and /run are the guest's). One line per case on the
# console: CASE DRIVER/NAME PASS|FAIL|CANNOT [why]. CANNOT is a case that
# the driver cannot show (cdc_acm has no CTS): it says why, and it is not a
# pass.
#
#   guest_cases.sh ROOT     ROOT is the work tree; BT_CASES names the cases
#                           to run ("all", or e.g. "8250/cts-drop ch341/pulse")
#
# The drivers, one group of cases each, in this order: 8250 (ttyS0 in
# loopback), then the USB drivers on dummy_hcd, one emulated adapter at a
# time (a UDC takes one gadget): ftdi_sio, pl2303, ch341, cp210x on
# FunctionFS (bt-guest-handheld emulates the chip) and cdc_acm on the
# kernel's own ACM function. After them the group services: the program next
# to ModemManager and brltty (scripts/lib/guest_services.sh).
set -uo pipefail
root=$1
build=$root/build
work=/tmp/bt
mkdir -p "$work" "$HOME"
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

say() { echo "$@" >/dev/console; }

# --- the transfer: a receive file with two data records, and what the scan
# must make of it ---

payload=
mpf1=
for _ in $(seq 300); do payload+=z01l; done # each z01l is FF 00 41
payload+=DD                                 # a tail of two characters: 09
# The title record names the data's field by the word ブック (Shift_JIS).
printf '"M","ZWWWPAGE.BOX","1"\r\n"T","NAME","\203\165\203\142\203\116"\r\n"D","first","%s"\r\n"D","second","DDDD"\r\n' \
  "$payload" >"$work/transfer.txt"
for _ in $(seq 300); do printf '\377\000\101'; done >"$work/first.mpf"
printf '\011' >>"$work/first.mpf"
printf '\011\211\111' >"$work/second.mpf"
# The last bytes, split off for the case where they come after the line change.
size=$(stat -c %s "$work/transfer.txt")
head -c $((size - 40)) "$work/transfer.txt" >"$work/transfer.head"
tail -c 40 "$work/transfer.txt" >"$work/transfer.tail"

# --- the handheld ---

handheld_start() { # KIND ARG
  rm -f "$work/hh.in" "$work/hh.out"
  mkfifo "$work/hh.in"
  "$build/bt-guest-handheld" "$1" "$2" <"$work/hh.in" >"$work/hh.out" 2>"$work/hh.err" &
  handheld_pid=$!
  exec 7>"$work/hh.in"
  wait_for 10 grep -q ready "$work/hh.out" || {
    say "GUEST handheld $1 did not start: $(cat "$work/hh.err")"
    return 1
  }
}
hh() { echo "$*" >&7; }
# Runs the commands given, then waits until they all went out.
hh_run() {
  local mark=$work/hh.done.$RANDOM
  for c in "$@"; do hh "$c"; done
  hh "done $mark"
  wait_for 20 test -e "$mark" || echo "the handheld did not finish: $* $(tr '\n' ' ' <"$work/hh.err")"
}

. "$root/scripts/lib/guest_wait.sh"

# --- one reception through the program's adapter and reception ---

device=
app=$work/app
reception_start() {
  rm -rf "$app"
  mkdir -p "$app"
  printf '[Quillmere]\nCOM1=%s\n' "$device" >"$XDG_CONFIG_HOME/Vantorel.conf"
  "$build/bt-guest-reception" "$app" 30000 >"$work/reception.out" 2>&1 &
  reception_pid=$!
  wait_for 20 grep -q '^waiting' "$work/reception.out"
}
reception_ended() { ! kill -0 "$reception_pid" 2>/dev/null; }
reception_end() {
  wait_for 30 reception_ended || {
    echo "the reception did not end: $(grep -v '^input' "$work/reception.out" | uniq -c | tr '\n' ' ')"
    echo "handheld: $(tr '\n' ' ' <"$work/hh.err") kernel: $(dmesg | tail -n 5 | tr '\n' ' ')"
    kill "$reception_pid"
  }
  wait "$reception_pid" 2>/dev/null
}

# What must hold after a completed reception of `expected`: the receive file
# exact, both .mpf files exact, the port closed by itself, its lock gone.
check_completed() { # EXPECTED_RECEIVE_FILE TMP_DIR
  local expected=$1 tmp=$2 mpfs
  cmp -s "$expected" "$tmp/getdata.txt" || {
    echo "receive file differs: $(stat -c %s "$tmp/getdata.txt" 2>/dev/null) bytes of $(stat -c %s "$expected")"
    return 1
  }
  mapfile -t mpfs < <(ls "$tmp"/*.mpf 2>/dev/null | sort)
  [ ${#mpfs[@]} -eq 2 ] || {
    echo "${#mpfs[@]} .mpf files"
    return 1
  }
  cmp -s "${mpfs[0]}" "$work/first.mpf" && cmp -s "${mpfs[1]}" "$work/second.mpf" ||
    {
      echo ".mpf files differ"
      return 1
    }
  local name=${device##*/}
  for lock in /run/lock/LCK..$name /var/lock/LCK..$name /tmp/LCK..$name; do
    [ ! -e "$lock" ] || {
      echo "lock file $lock left"
      return 1
    }
  done
}

check_reception() { # EXPECTED_RECEIVE_FILE
  local out
  out=$(grep '^ended' "$work/reception.out") || {
    echo "no end: $(tr '\n' ' ' <"$work/reception.out")"
    return 1
  }
  case $out in
    *"port=CLOSE open=0 process=MPF化完了 messages=0"*) ;;
    *)
      echo "$out $(grep '^message' "$work/reception.out" | tr '\n' ' ')"
      return 1
      ;;
  esac
  check_completed "$1" "$app/tmp"
}

# Every case begins with both lines raised; the program raises RTS and DTR
# at its open too, which in loopback are CTS and DSR. `change` is the line
# change that ends a transfer on the driver of the group: CTS drops ("0 1"),
# or DSR where there is no CTS ("1 0").
change="0 1"

case_end_by() { # LINES-AFTER
  hh_run "lines 1 1"
  reception_start || {
    echo "the reception did not start"
    return
  }
  hh_run "send $work/transfer.txt" "lines $1"
  reception_end
  check_reception "$work/transfer.txt"
}

# The line changes and comes back: with HOLD_MS 0 for a single status report
# (about a millisecond) on a USB adapter, shorter than one look at the
# levels, so only what the driver counted or told can show it. How long it
# lasted on the bus is measured from the adapter's reports (usbmon).
case_pulse() { # HOLD_MS
  hh_run "lines 1 1"
  reception_start || return
  hh_run "send $work/transfer.txt"
  usb_watch_start
  if [ "$1" -eq 0 ]; then
    hh_run "pulse $change"
  else
    hh_run "lines $change" "sleep $1" "lines 1 1"
  fi
  usb_watch_stop
  reception_end
  pulse_on_bus
  check_reception "$work/transfer.txt"
}

case_change_before_data() {
  hh_run "lines 1 1"
  reception_start || return
  hh_run "lines $change" "sleep 300" "lines 1 1" "sleep 300"
  if reception_ended; then
    echo "ended on a line change before any data: $(tr '\n' ' ' <"$work/reception.out")"
    return
  fi
  hh_run "send $work/transfer.txt" "lines 1 0"
  reception_end
  check_reception "$work/transfer.txt"
}

case_late_bytes() {
  hh_run "lines 1 1"
  reception_start || return
  hh_run "send $work/transfer.head" "lines $change" "sleep 10" "send $work/transfer.tail"
  reception_end
  check_reception "$work/transfer.txt"
}

# The line lamps (status panel 4) follow the lines from the open on, also
# before any data, which does not end the reception; they go out when the
# port closes at the end.
lamps_now() { grep '^lamps' "$work/reception.out" | tail -n 1 | cut -c7-; }
lamps_are() { [ "$(lamps_now)" = "$1" ]; }
expect_lamps() { # TEXT
  wait_for 5 lamps_are "$1" || echo "the lamps read '$(lamps_now)', not '$1'"
}
# CTS as the lamp shows it on the driver of the group: cdc_acm has none.
cts_lamp() { if [ "$driver" = cdc_acm ]; then echo －; else echo "$1"; fi; }

case_lamps() {
  hh_run "lines 1 1"
  reception_start || return
  expect_lamps "CTS $(cts_lamp ●) DSR ●"
  hh_run "lines 0 1"
  expect_lamps "CTS $(cts_lamp ○) DSR ●"
  hh_run "lines 1 0"
  expect_lamps "CTS $(cts_lamp ●) DSR ○"
  hh_run "lines 1 1"
  expect_lamps "CTS $(cts_lamp ●) DSR ●"
  hh_run "send $work/transfer.txt" "lines $change"
  reception_end
  check_reception "$work/transfer.txt"
  lamps_are "" || echo "the lamps read '$(lamps_now)' after the port closed"
}

# The 8250's interrupt enable register (0x3F9 for ttyS0); bit 3 enables the
# modem-status interrupt, without which the driver counts no edges.
ier_msi() { echo $((($(od -An -tu1 -j $((0x3f9)) -N1 /dev/port) >> 3) & 1)); }

case_modem_status_interrupt() {
  hh_run "lines 1 1"
  local before during
  before=$(ier_msi)
  reception_start || return
  sleep 0.3
  during=$(ier_msi)
  hh_run "send $work/transfer.txt" "lines $change"
  reception_end
  [ "$before" = 0 ] || echo "the interrupt was on before the reception (CLOCAL without RTS/CTS keeps it off)"
  [ "$during" = 1 ] || echo "the modem-status interrupt was off during the reception"
  check_reception "$work/transfer.txt"
}

# The USB transfers on the bus, as usbmon records them; nothing where the
# port is on no bus.
usbmon=/sys/kernel/debug/usb/usbmon/0u
usb_watch=
usb_watch_start() {
  : >"$work/usbmon.txt"
  [ "$driver" != 8250 ] && [ -r "$usbmon" ] || return 0
  cat "$usbmon" >"$work/usbmon.txt" &
  usb_watch=$!
  # usbmon records from the open on.
  watching() { ls -l "/proc/$usb_watch/fd" 2>/dev/null | grep -q usbmon; }
  wait_for 5 watching
}
usb_watch_stop() {
  [ -n "$usb_watch" ] || return 0
  sleep 0.05
  kill $usb_watch
  wait $usb_watch 2>/dev/null
  usb_watch=
}

# How long the pulse lasted as the host got it: from the adapter's report
# that carried the change to the one that took it back (ftdi_sio: the status
# byte at the head of each bulk-in packet; the others: their interrupt
# reports, which they send on a change only). Lines of usbmon's record:
#   TAG MICROSECONDS C Ii:1:002:3 STATUS LENGTH = DATA...
pulse_on_bus() {
  local ts event address data t1= t2=
  while read -r _ ts event address _ _ _ data _; do
    [ "$event" = C ] && [[ $address != *:001:* ]] || continue
    case $driver:$address in
      ftdi_sio:Bi:*)
        [ -n "$data" ] || continue
        if [ -z "$t1" ]; then
          (((16#${data:0:2} & 0x10) == 0)) && t1=$ts
        elif (((16#${data:0:2} & 0x10) != 0)); then
          t2=$ts
          break
        fi
        ;;
      *:Ii:*)
        if [ -z "$t1" ]; then t1=$ts; else
          t2=$ts
          break
        fi
        ;;
    esac
  done <"$work/usbmon.txt"
  [ -n "$t2" ] || return 0
  say "GUEST $driver: the pulse lasted $(((t2 - t1) / 1000)).$(((t2 - t1) / 100 % 10)) ms on the bus"
}

# The USB transfers while a reception waits for two seconds and then
# receives: control transfers are what the program costs the adapter (a look
# at the lines where TIOCMGET asks the chip), counted per second of the
# record; bulk and interrupt transfers are the chip's own reports and the
# bytes.
max_control_per_s=3
case_status_transfers() {
  [ -r "$usbmon" ] || {
    echo "no usbmon ($usbmon)"
    return
  }
  hh_run "lines 1 1"
  reception_start || return
  usb_watch_start
  local started=$EPOCHREALTIME
  hh_run "sleep 2000" "send $work/transfer.txt"
  usb_watch_stop
  local ms=$(((${EPOCHREALTIME/./} - ${started/./}) / 1000))
  hh_run "lines $change"
  reception_end
  local control bulk interrupt
  control=$(grep -c ' S C[io]:' "$work/usbmon.txt")
  bulk=$(grep -c ' C B[io]:' "$work/usbmon.txt")
  interrupt=$(grep ' C Ii:' "$work/usbmon.txt" | grep -vc ':001:')
  say "GUEST $driver: in $ms ms of reception $control control transfers" \
    "($((control * 1000 / ms)) a second), $bulk bulk and $interrupt interrupt transfers"
  [ $((control * 1000)) -le $((max_control_per_s * ms)) ] ||
    echo "$control control transfers in $ms ms (at most $max_control_per_s a second)"
  check_reception "$work/transfer.txt"
}

# The real program: its window under Xvfb, the reception started by its
# keyboard shortcut, ended by the handheld.
case_window() {
  local display=:7 data=$XDG_DATA_HOME/Vantorel
  rm -rf "$data"
  printf '[Quillmere]\nCOM1=%s\n' "$device" >"$XDG_CONFIG_HOME/Vantorel.conf"
  Xvfb $display -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  local xvfb=$!
  export DISPLAY=$display
  wait_for 20 xdotool getmouselocation >/dev/null 2>&1 || {
    echo "no X server"
    kill $xvfb
    return
  }
  hh_run "lines 1 1"
  QT_QPA_PLATFORM=xcb "$build/brenvik-tolvane" >"$work/window.log" 2>&1 &
  local program=$!
  local window
  window=$(xdotool search --sync --onlyvisible --pid $program 2>/dev/null | head -n 1)
  port_held() { ls -l /proc/$program/fd 2>/dev/null | grep -q " -> $device\$"; }
  if [ -z "$window" ]; then
    echo "no window: $(tr '\n' ' ' <"$work/window.log")"
  else
    # The start-up check has opened and closed the port; Alt+R is the
    # receive button's shortcut.
    sleep 1
    xdotool windowfocus --sync "$window" key alt+r
    if ! wait_for 20 port_held; then
      echo "the receive button did not open the port"
    else
      hh_run "send $work/transfer.txt" "lines $change"
      wait_for 20 test -n "$(ls "$data"/tmp/*.mpf 2>/dev/null | sed -n 2p)"
      sleep 0.5
      if port_held; then echo "the port is still open"; fi
      check_completed "$work/transfer.txt" "$data/tmp"
    fi
  fi
  kill $program $xvfb 2>/dev/null
  wait $program $xvfb 2>/dev/null
  unset DISPLAY
}

# The adapter goes away in the middle of a reception: the reception ends by
# itself with what came before, and the program is not left waiting. The
# kernel hangs the terminal up, and the message says so.
case_unplug() {
  hh_run "lines 1 1"
  reception_start || return
  hh_run "send $work/transfer.txt"
  sleep 0.3
  echo "" >"$gadget/UDC"
  reception_end
  # cdc_acm's wait and cp210x's look fail with ENODEV as the adapter goes,
  # before the tty is hung up: that is told as the device gone.
  grep -q '^ended .*port=CLOSE open=0 .*messages=1' "$work/reception.out" &&
    grep -qE '^message .*接続が切れました \((回線が切断されました|装置がありません)\)' "$work/reception.out" ||
    echo "$(grep -E '^(ended|message)' "$work/reception.out" | tr '\n' ' ')"
  cmp -s "$work/transfer.txt" "$app/tmp/getdata.txt" || echo "the receive file differs"
}

verdict() { # NAME WHY-or-empty
  if [ -z "$2" ]; then say "CASE $1 PASS"; else say "CASE $1 FAIL $2"; fi
}
wanted() { [ "${BT_CASES:-all}" = all ] || [[ " $BT_CASES " == *" $1 "* ]]; }

# Why DRIVER cannot show CASE, or nothing when it can.
cannot_show() { # DRIVER CASE
  case $1/$2 in
    8250/status-transfers) echo "a built-in UART is on no bus: a look at its lines is a register read" ;;
    8250/unplug) echo "a built-in UART cannot be unplugged" ;;
    cp210x/pulse)
      echo "cp210x counts no line edges and has no TIOCMIWAIT: the lines are looked at every" \
        "${usb_look_ms} ms, and a pulse shorter than that can be missed (pulse-2-looks shows a longer one)"
      ;;
    cdc_acm/cts-drop) echo "cdc_acm has no CTS: the class carries none, and the driver reports it always up" ;;
    cdc_acm/late-bytes)
      echo "the far end's DSR is its open ttyGS0 (f_acm): no bytes can follow its drop"
      ;;
  esac
}

run_case() { # NAME FUNCTION ARGS...
  local name=$1
  shift
  wanted "$name" || return 0
  local why
  why=$(cannot_show "${name%%/*}" "${name#*/}")
  if [ -n "$why" ]; then
    say "CASE $name CANNOT $why"
    return
  fi
  why=$("$@" 2>&1 | tr '\n' ' ')
  verdict "$name" "$why"
}

# Every wanted case of a group that could not run fails with WHY.
fail_group() { # DRIVER WHY CASE...
  local driver=$1 why=$2
  shift 2
  for c in "$@"; do
    [ "$c" != pulse-2-looks ] || [ "$driver" = cp210x ] || continue
    wanted "$driver/$c" && [ -z "$(cannot_show "$driver" "$c")" ] && say "CASE $driver/$c FAIL $why"
  done
}

# The look interval where the lines cost a USB transfer (platform/line_monitor.h).
usb_look_ms=50

# --- the built-in UART ---

driver=8250
device=/dev/ttyS0
say "GUEST 8250: $device is bound to $(basename "$(readlink /sys/class/tty/ttyS0/device/driver)")"
uart_cases=(modem-status-interrupt cts-drop dsr-drop pulse change-before-data lamps late-bytes
  status-transfers window unplug)
if handheld_start loop "$device"; then
  run_case 8250/modem-status-interrupt case_modem_status_interrupt
  run_case 8250/cts-drop case_end_by "0 1"
  run_case 8250/dsr-drop case_end_by "1 0"
  run_case 8250/pulse case_pulse 0
  run_case 8250/change-before-data case_change_before_data
  run_case 8250/lamps case_lamps
  run_case 8250/late-bytes case_late_bytes
  run_case 8250/status-transfers false
  run_case 8250/window case_window
  run_case 8250/unplug false
  exec 7>&-
  kill "$handheld_pid" 2>/dev/null
  wait "$handheld_pid" 2>/dev/null
else
  fail_group 8250 "the loopback did not start" "${uart_cases[@]}"
fi

# --- the USB drivers, each on its adapter on dummy_hcd ---

mount -t configfs none /sys/kernel/config 2>/dev/null
mount -t debugfs none /sys/kernel/debug 2>/dev/null
usb_cases=(cts-drop dsr-drop pulse pulse-2-looks change-before-data lamps status-transfers late-bytes
  window unplug)

# Makes the gadget of one adapter and binds it, with the handheld's end
# running: FUNCTION is ffs.NAME (FunctionFS, CHIP emulated by
# bt-guest-handheld) or acm.usb0 (the kernel's ACM function). Sets `gadget`.
gadget_up() { # NAME VENDOR PRODUCT BCD FUNCTION CHIP
  gadget=/sys/kernel/config/usb_gadget/$1
  mkdir -p "$gadget/strings/0x409" "$gadget/configs/c.1" "$gadget/functions/$5" || return 1
  echo "$2" >"$gadget/idVendor"
  echo "$3" >"$gadget/idProduct"
  echo "$4" >"$gadget/bcdDevice"
  echo "Brenvik test" >"$gadget/strings/0x409/manufacturer"
  echo "$1 emulation" >"$gadget/strings/0x409/product"
  ln -s "$gadget/functions/$5" "$gadget/configs/c.1/"
  case $5 in
    ffs.*)
      mkdir -p "/dev/ffs-$1"
      mount -t functionfs "${5#ffs.}" "/dev/ffs-$1" || return 1
      handheld_start "$6" "/dev/ffs-$1" || return 1
      ;;
    acm.*)
      # The gadget's tty; bound or not, it is there once the function is.
      handheld_start acm /dev/ttyGS0 || return 1
      ;;
  esac
  ls /sys/class/udc >"$gadget/UDC"
}

# Unbinds the gadget (the adapter is unplugged, if not yet) and ends the
# handheld, so that the next one can take the UDC.
gadget_down() {
  [ -n "${gadget:-}" ] || return 0
  echo "" >"$gadget/UDC" 2>/dev/null
  exec 7>&-
  kill "$handheld_pid" 2>/dev/null
  wait "$handheld_pid" 2>/dev/null
  wait_for 10 test ! -e "$device"
  gadget=
}

tty_driver() { basename "$(readlink "/sys/class/tty/${device##*/}/device/driver")"; }

usb_group() { # DRIVER DEVICE VENDOR PRODUCT BCD FUNCTION CHIP
  driver=$1
  device=$2
  local group=() c
  for c in "${usb_cases[@]}"; do wanted "$driver/$c" && group+=("$c"); done
  [ ${#group[@]} -gt 0 ] || return 0
  if ! gadget_up "${driver//_/-}" "$3" "$4" "$5" "$6" "${7:-}"; then
    fail_group "$driver" "the emulated adapter did not start" "${usb_cases[@]}"
  elif ! wait_for 20 test -c "$device"; then
    fail_group "$driver" "no $device: $(dmesg | grep -iE 'usb|serial|acm' | tail -n 3 | tr '\n' ' ')" \
      "${usb_cases[@]}"
  else
    say "GUEST $driver: $device is bound to $(tty_driver)"
    run_case "$driver/cts-drop" case_end_by "0 1"
    run_case "$driver/dsr-drop" case_end_by "1 0"
    run_case "$driver/pulse" case_pulse 0
    [ "$driver" != cp210x ] || run_case "$driver/pulse-2-looks" case_pulse $((2 * usb_look_ms))
    run_case "$driver/change-before-data" case_change_before_data
    run_case "$driver/lamps" case_lamps
    run_case "$driver/status-transfers" case_status_transfers
    run_case "$driver/late-bytes" case_late_bytes
    run_case "$driver/window" case_window
    run_case "$driver/unplug" case_unplug # the last: the adapter is gone afterwards
  fi
  gadget_down
}

usb_group ftdi_sio /dev/ttyUSB0 0x0403 0x6001 0x0600 ffs.ftdi ftdi
usb_group pl2303 /dev/ttyUSB0 0x067b 0x2303 0x0300 ffs.pl2303 pl2303
usb_group ch341 /dev/ttyUSB0 0x1a86 0x7523 0x0254 ffs.ch341 ch341
# Looked at on a timer: a control transfer every usb_look_ms.
max_control_per_s=$((1000 / usb_look_ms + 5)) usb_group cp210x /dev/ttyUSB0 0x10c4 0xea60 0x0100 ffs.cp210x cp210x
change="1 0" usb_group cdc_acm /dev/ttyACM0 0x1d6b 0x0104 0x0100 acm.usb0

# --- the desktop's services next to the program ---
. "$root/scripts/lib/guest_services.sh"

say "GUEST cases done"
