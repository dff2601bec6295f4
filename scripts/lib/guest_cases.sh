#!/bin/bash
# The cases of scripts/guest_test, run inside the guest on the host's root
# (read-only; /tmp and /run are the guest's). One line per case on the
# console: CASE DRIVER/NAME PASS|FAIL [why].
#
#   guest_cases.sh ROOT     ROOT is the work tree; BT_CASES names the cases
#                           to run ("all", or e.g. "ttyS0/cts-drop ttyUSB0/pulse")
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

wait_for() { # SECONDS COMMAND...
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt "$end" ] || return 1
    sleep 0.02
  done
}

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

verdict() { # NAME WHY-or-empty
  if [ -z "$2" ]; then say "CASE $1 PASS"; else say "CASE $1 FAIL $2"; fi
}
wanted() { [ "${BT_CASES:-all}" = all ] || [[ " $BT_CASES " == *" $1 "* ]]; }

# Every case begins with both lines raised; the program raises RTS and DTR
# at its open too, which in loopback are CTS and DSR.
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

case_pulse() {
  hh_run "lines 1 1"
  reception_start || return
  # CTS drops for a single status packet and comes back: shorter than one
  # look at the levels, so only the driver's count can tell.
  hh_run "send $work/transfer.txt" "lines 0 1" "lines 1 1"
  reception_end
  check_reception "$work/transfer.txt"
}

case_change_before_data() {
  hh_run "lines 1 1"
  reception_start || return
  hh_run "lines 0 1" "sleep 300" "lines 1 1" "sleep 300"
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
  hh_run "send $work/transfer.head" "lines 0 1" "sleep 10" "send $work/transfer.tail"
  reception_end
  check_reception "$work/transfer.txt"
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
  hh_run "send $work/transfer.txt" "lines 0 1"
  reception_end
  [ "$before" = 0 ] || echo "the interrupt was on before the reception (CLOCAL without RTS/CTS keeps it off)"
  [ "$during" = 1 ] || echo "the modem-status interrupt was off during the reception"
  check_reception "$work/transfer.txt"
}

# Modem status requests (control transfers) while a reception waits for
# two seconds and then receives.
case_status_transfers() {
  hh_run "lines 1 1"
  reception_start || return
  hh_run "requests $work/req.before" "sleep 2000" "send $work/transfer.txt" "requests $work/req.after"
  hh_run "lines 0 1"
  reception_end
  local n=$(($(cat "$work/req.after") - $(cat "$work/req.before")))
  say "GUEST $device: $n modem status requests in 2 s of reception"
  [ "$n" -le 6 ] || echo "$n modem status requests in two seconds"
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
      hh_run "send $work/transfer.txt" "lines 0 1"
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
  grep -q '^ended .*port=CLOSE open=0 .*messages=1' "$work/reception.out" &&
    grep -q '^message .*接続が切れました (回線が切断されました)' "$work/reception.out" ||
    echo "$(grep -E '^(ended|message)' "$work/reception.out" | tr '\n' ' ')"
  cmp -s "$work/transfer.txt" "$app/tmp/getdata.txt" || echo "the receive file differs"
}

run_case() { # NAME FUNCTION ARGS...
  local name=$1
  shift
  wanted "$name" || return 0
  local why
  why=$("$@" 2>&1 | tr '\n' ' ')
  verdict "$name" "$why"
}

# --- the built-in UART ---

device=/dev/ttyS0
if handheld_start loop "$device"; then
  run_case ttyS0/modem-status-interrupt case_modem_status_interrupt
  run_case ttyS0/cts-drop case_end_by "0 1"
  run_case ttyS0/dsr-drop case_end_by "1 0"
  run_case ttyS0/change-before-data case_change_before_data
  run_case ttyS0/late-bytes case_late_bytes
  exec 7>&-
  kill "$handheld_pid" 2>/dev/null
  wait "$handheld_pid" 2>/dev/null
fi

# --- ftdi_sio on an emulated adapter ---

device=/dev/ttyUSB0
gadget=/sys/kernel/config/usb_gadget/ftdi
mount -t configfs none /sys/kernel/config 2>/dev/null
mkdir -p "$gadget/strings/0x409" "$gadget/configs/c.1" "$gadget/functions/ffs.ftdi"
echo 0x0403 >"$gadget/idVendor"
echo 0x6001 >"$gadget/idProduct"
echo 0x0600 >"$gadget/bcdDevice"
echo FTDI >"$gadget/strings/0x409/manufacturer"
echo FT232R >"$gadget/strings/0x409/product"
ln -s "$gadget/functions/ffs.ftdi" "$gadget/configs/c.1/"
mkdir -p /dev/ffs-ftdi
mount -t functionfs ftdi /dev/ffs-ftdi
if handheld_start ftdi /dev/ffs-ftdi; then
  ls /sys/class/udc >"$gadget/UDC"
  if wait_for 20 test -c "$device"; then
    run_case ttyUSB0/cts-drop case_end_by "0 1"
    run_case ttyUSB0/dsr-drop case_end_by "1 0"
    run_case ttyUSB0/pulse case_pulse
    run_case ttyUSB0/change-before-data case_change_before_data
    run_case ttyUSB0/status-transfers case_status_transfers
    run_case ttyUSB0/late-bytes case_late_bytes
    run_case ttyUSB0/window case_window
    run_case ttyUSB0/unplug case_unplug # the last: the adapter is gone afterwards
  else
    say "GUEST no $device: $(dmesg | grep -iE 'ftdi|usb' | tail -n 5 | tr '\n' ' ')"
  fi
fi
say "GUEST cases done"
