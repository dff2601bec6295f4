#!/bin/bash
# The cases of scripts/guest_test, run inside the guest on the host's root
# (read-only; /tmp and /run are the guest's). One line per case and run on
# the console:
#   CASE DRIVER/NAME PASS
#   CASE DRIVER/NAME FAIL why
#   CASE DRIVER/NAME CANNOT why
# CANNOT is a case that the driver cannot show (cdc_acm has no CTS): it says
# why, and it is not a pass. With more than one run the run's number follows
# the verdict ("CASE pl2303/pulse FAIL run 7: why", "... PASS run 7").
#
#   guest_cases.sh ROOT     ROOT is the work tree; BT_CASES names the cases
#                           to run ("all", or e.g. "8250/cts-drop ch341/pulse"),
#                           BT_REPEAT how many times to run them (1)
#   guest_cases.sh --list   the name of every case, one a line, without
#                           running any (scripts/guest_test checks the names
#                           asked for and the report against it)
#
# A case passes only when its function returned 0 and printed nothing. Every
# step of a case prints why it failed and returns non-zero, and the case then
# returns at once with that status: a case that never got to its checks (no
# reception, a handheld that did not finish) fails with the reason, never
# passes in silence. What a case leaves running is ended after it.
#
# The drivers, one group of cases each, in this order: 8250 (ttyS0 in
# loopback), then the USB drivers on dummy_hcd, one emulated adapter at a
# time (a UDC takes one gadget): ftdi_sio, pl2303, ch341, cp210x on
# FunctionFS (bt-guest-handheld emulates the chip) and cdc_acm on the
# kernel's own ACM function. After them the group services: the program next
# to ModemManager and brltty (scripts/lib/guest_services.sh).
set -uo pipefail

# The cases of each driver, in the order they run. The pulses of two looks
# are for cp210x alone, where a shorter pulse cannot show; unplug is the last
# of a USB group, since the adapter is gone after it.
uart_cases=(modem-status-interrupt cts-drop dsr-drop pulse early-pulse change-before-data lamps
  late-bytes status-transfers window unplug)
usb_drivers=(ftdi_sio pl2303 ch341 cp210x cdc_acm)
usb_cases=(cts-drop dsr-drop pulse pulse-2-looks early-pulse early-pulse-2-looks change-before-data
  lamps status-transfers late-bytes window unplug)
driver_cases() { # DRIVER
  local c
  if [ "$1" = 8250 ]; then
    printf '%s\n' "${uart_cases[@]}"
    return
  fi
  for c in "${usb_cases[@]}"; do
    [[ $c != *-2-looks ]] || [ "$1" = cp210x ] && echo "$c"
  done
}
# The desktop's services (scripts/lib/guest_services.sh); the survey runs
# only when named.
service_cases=(mm-probe mm-during-reception root-holder brltty-takes-ch341)
if [ "${1:-}" = --list ]; then
  for d in 8250 "${usb_drivers[@]}"; do
    for c in $(driver_cases "$d"); do echo "$d/$c"; done
  done
  for c in "${service_cases[@]}"; do echo "services/$c"; done
  exit 0
fi
if [ "${1:-}" = --list-named ]; then
  echo services/survey
  exit 0
fi

root=$1
build=$root/build
work=/tmp/bt
mkdir -p "$work" "$HOME"
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
repeat=${BT_REPEAT:-1}
run=1

say() { echo "$@" >/dev/console; }

. "$root/scripts/lib/guest_wait.sh"

# A pipe nobody writes to: reading it with a time-out waits a few
# milliseconds without starting a process for it.
mkfifo "$work/tick"
exec {tick}<>"$work/tick"
nap() { read -r -t "$1" -u "$tick" _; } # SECONDS (e.g. 0.002)

# --- the transfer: a receive file with two data records, and what the scan
# must make of it ---

payload=
for _ in $(seq 300); do payload+=z01l; done # each z01l is FF 00 41
payload+=DD                                 # a tail of two characters: 09
# The title record names the data's field by the word ブック (Shift_JIS).
transfer() { # FIRST-PAYLOAD
  printf '"M","ZWWWPAGE.BOX","1"\r\n"T","NAME","\203\165\203\142\203\116"\r\n"D","first","%s"\r\n"D","second","DDDD"\r\n' "$1"
}
transfer "$payload" >"$work/transfer.txt"
for _ in $(seq 300); do printf '\377\000\101'; done >"$work/first.mpf"
printf '\011' >>"$work/first.mpf"
printf '\011\211\111' >"$work/second.mpf"
# The last bytes, split off for the case where they come after the line change.
size=$(stat -c %s "$work/transfer.txt")
head -c $((size - 40)) "$work/transfer.txt" >"$work/transfer.head"
tail -c 40 "$work/transfer.txt" >"$work/transfer.tail"
# The same records with a first payload of one group: about a hundred bytes,
# on their way within 10 ms also on the 8250 at 115200 bit/s.
transfer z01lDD >"$work/short.txt"
printf '\377\000\101\011' >"$work/short-first.mpf"

# --- what a case leaves running ---

# The processes a case started; they are ended when it returns, whatever
# it returned, so that the next case finds the port free. Each case runs in
# a subshell of its own, with a list of its own.
case_pids=()
case_cleanup() {
  local pid
  for pid in "${case_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${case_pids[@]}"; do wait "$pid" 2>/dev/null; done
  trace_stop
}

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
handheld_stop() {
  exec 7>&-
  kill "$handheld_pid" 2>/dev/null
  wait "$handheld_pid" 2>/dev/null
}
# An exited handheld is a zombie until the script waits for it, and its pipe
# has no reader: a write would end the case by SIGPIPE.
handheld_alive() {
  local state=
  read -r _ _ state _ 2>/dev/null <"/proc/$handheld_pid/stat"
  [ -n "$state" ] && [ "$state" != Z ]
}
# Gives the handheld COMMANDs, and after them the file whose creation says
# that they all went out (hh_wait waits for it). The name is the moment's,
# so that no mark of an earlier case, made late, is taken for this one.
hh_mark=
hh_give() { # COMMAND...
  handheld_alive || {
    echo "the handheld is gone: $(tr '\n' ' ' <"$work/hh.err")"
    return 1
  }
  hh_mark=$work/hh.done.${EPOCHREALTIME/./}
  printf '%s\n' "$@" "done $hh_mark" >&7
}
hh_wait() {
  wait_for 20 test -e "$hh_mark" || {
    echo "the handheld did not finish: $(tr '\n' ' ' <"$work/hh.err")"
    return 1
  }
  rm -f "$hh_mark"
}
# Runs the commands given, then waits until they all went out.
hh_run() {
  hh_give "$@" || return 1
  hh_wait || {
    echo "(its commands: $*)"
    return 1
  }
}

# --- one reception through the program's adapter and reception ---

device=
app=$work/app
reception_waiting() {
  local line
  while IFS= read -r line; do [ "$line" != waiting ] || return 0; done <"$work/reception.out"
  return 1
}
reception_ended() { ! kill -0 "$reception_pid" 2>/dev/null; }
reception_waiting_or_ended() { reception_waiting || reception_ended; }
# Starts a reception and waits until its port is open. COMMANDs go to the
# handheld the moment it is: the script looks every 2 ms, with no process
# started for a look.
reception_start() { # [COMMAND...]
  rm -rf "$app"
  mkdir -p "$app"
  printf '[Quillmere]\nCOM1=%s\n' "$device" >"$XDG_CONFIG_HOME/Vantorel.conf"
  # Emptied here, not only by the new process: until it has started, the
  # last case's "waiting" would still be read.
  : >"$work/reception.out"
  "$build/bt-guest-reception" "$app" 30000 >"$work/reception.out" 2>&1 &
  reception_pid=$!
  case_pids+=("$reception_pid")
  if [ $# -eq 0 ]; then
    wait_for 20 reception_waiting_or_ended
  else
    local end=$((SECONDS + 20))
    until reception_waiting_or_ended || [ $SECONDS -ge $end ]; do nap 0.002; done
    if reception_waiting; then hh_give "$@" || return 1; fi
  fi
  opened=$EPOCHREALTIME
  reception_waiting || {
    local how="it did not print waiting in 20 s"
    if reception_ended; then
      wait "$reception_pid" 2>/dev/null
      how="it exited with status $?"
    fi
    echo "the reception did not start ($how): $(tr '\n' ' ' <"$work/reception.out")"
    return 1
  }
}
# Waits until MS have passed since the reception said its port was open.
after_open() { # MS
  local left=$((${opened/./} + $1 * 1000 - ${EPOCHREALTIME/./}))
  [ "$left" -le 0 ] || nap "$((left / 1000000)).$(printf %06d $((left % 1000000)))"
}

# Waits until the reception ended by itself, at most SECONDS (30).
reception_end() { # [SECONDS]
  local status
  if ! wait_for "${1:-30}" reception_ended; then
    echo "the reception did not end in ${1:-30} s: $(grep -v '^input' "$work/reception.out" | uniq -c | tr '\n' ' ')"
    echo "handheld: $(tr '\n' ' ' <"$work/hh.err") kernel: $(dmesg | tail -n 5 | tr '\n' ' ')"
    return 1
  fi
  wait "$reception_pid" 2>/dev/null
  status=$?
  [ "$status" -eq 0 ] || {
    echo "the reception exited with status $status: $(grep -v '^input' "$work/reception.out" | uniq -c | tr '\n' ' ')"
    return 1
  }
}

# What must hold after a completed reception of `expected`: the receive file
# exact, both .mpf files exact, the port closed by itself, its lock gone.
check_completed() { # EXPECTED_RECEIVE_FILE TMP_DIR [FIRST_MPF]
  local expected=$1 tmp=$2 first=${3:-$work/first.mpf} mpfs
  cmp -s "$expected" "$tmp/getdata.txt" || {
    echo "receive file differs: $(stat -c %s "$tmp/getdata.txt" 2>/dev/null) bytes of $(stat -c %s "$expected")"
    return 1
  }
  mapfile -t mpfs < <(find "$tmp" -maxdepth 1 -name '*.mpf' | sort)
  [ ${#mpfs[@]} -eq 2 ] || {
    echo "${#mpfs[@]} .mpf files"
    return 1
  }
  if ! cmp -s "${mpfs[0]}" "$first" || ! cmp -s "${mpfs[1]}" "$work/second.mpf"; then
    echo ".mpf files differ"
    return 1
  fi
  local name=${device##*/}
  for lock in /run/lock/LCK..$name /var/lock/LCK..$name /tmp/LCK..$name; do
    [ ! -e "$lock" ] || {
      echo "lock file $lock left"
      return 1
    }
  done
}

# In loopback the handheld has the UART open beside the program, which names
# it at the end of every reception as another program that had the port
# open: that one message is expected then, with this line in it.
port_sharer=

check_reception() { # EXPECTED_RECEIVE_FILE [FIRST_MPF]
  local out messages=0
  out=$(grep '^ended' "$work/reception.out") || {
    echo "no end: $(tr '\n' ' ' <"$work/reception.out")"
    return 1
  }
  [ -z "$port_sharer" ] || messages=1
  case $out in
    *"port=CLOSE open=0 process=MPF化完了 messages=$messages"*) ;;
    *)
      echo "$out $(grep '^message' "$work/reception.out" | tr '\n' ' ')"
      return 1
      ;;
  esac
  [ -z "$port_sharer" ] || grep -qxF "$port_sharer" "$work/reception.out" || {
    echo "$port_sharer not named: $(grep -A9 '^message' "$work/reception.out" | tr '\n' ' ')"
    return 1
  }
  check_completed "$1" "$app/tmp" "${2:-}"
}

# Every case begins with both lines raised; the program raises RTS and DTR
# at its open too, which in loopback are CTS and DSR. `change` is the line
# change that ends a transfer on the driver of the group: CTS drops ("0 1"),
# or DSR where there is no CTS ("1 0").
change="0 1"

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
# well after the first early_ms of the reception, which early-pulse shows.
case_pulse() { # HOLD_MS
  hh_run "lines 1 1" || return 1
  reception_start || return 1
  hh_run "send $work/transfer.txt" || return 1
  usb_watch_start || return 1
  after_open $((early_ms + 100))
  if [ "$1" -eq 0 ]; then
    hh_run "pulse $change" || return 1
  else
    hh_run "lines $change" "sleep $1" "lines 1 1" || return 1
  fi
  usb_watch_stop
  reception_end || return 1
  pulse_on_bus
  check_reception "$work/transfer.txt"
}

# The pulse as soon after the open as the handheld can give it: the bytes
# (short.txt) go the moment the port is open, the pulse as soon as they are
# out, within the first early_ms after the open, while the line watch has
# just started and the driver sends its first report of the lines: no edge
# may be taken for that report. HOLD_MS as for case_pulse. The reception must
# end by itself, exact; a pulse that came later than early_ms did not show
# what the case is for, and fails it.
early_ms=200
# On a loaded host the handheld may give its pulse late; a run that made no
# early pulse tests nothing, and is made again, up to early_tries times. A
# pulse the program missed fails the case at once, however late it came.
early_tries=3
case_early_pulse() { # HOLD_MS
  local try status
  for ((try = 1; try <= early_tries; try++)); do
    early_pulse_once "$1"
    status=$?
    [ "$status" -eq 2 ] || return "$status"
  done
  echo "in $early_tries tries the handheld gave no pulse within ${early_ms} ms of the open"
  return 1
}
# 0: an early pulse ended the reception, exact; 1: a failure; 2: the pulse
# came too late to show what the case is for, and the reception was right.
early_pulse_once() { # HOLD_MS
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
  [ "${came%%.*}" -lt "$early_ms" ] || {
    say "GUEST $driver: the pulse came $came after the open, not within ${early_ms} ms: once more"
    return 2
  }
}

case_change_before_data() {
  hh_run "lines 1 1" || return 1
  reception_start || return 1
  hh_run "lines $change" "sleep 300" "lines 1 1" "sleep 300" || return 1
  if reception_ended; then
    echo "ended on a line change before any data: $(tr '\n' ' ' <"$work/reception.out")"
    return 1
  fi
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
# CTS as the lamp shows it on the driver of the group: cdc_acm has none.
cts_lamp() { if [ "$driver" = cdc_acm ]; then echo －; else echo "$1"; fi; }

case_lamps() {
  hh_run "lines 1 1" || return 1
  reception_start || return 1
  expect_lamps "CTS $(cts_lamp ●) DSR ●" || return 1
  hh_run "lines 0 1" || return 1
  expect_lamps "CTS $(cts_lamp ○) DSR ●" || return 1
  hh_run "lines 1 0" || return 1
  expect_lamps "CTS $(cts_lamp ●) DSR ○" || return 1
  hh_run "lines 1 1" || return 1
  expect_lamps "CTS $(cts_lamp ●) DSR ●" || return 1
  hh_run "send $work/transfer.txt" "lines $change" || return 1
  reception_end || return 1
  check_reception "$work/transfer.txt" || return 1
  lamps_are "" || {
    echo "the lamps read '$(lamps_now)' after the port closed"
    return 1
  }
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
  check_reception "$work/transfer.txt" || failed=1
  return "$failed"
}

# Whether process PID has a file open whose path matches the grep PATTERN.
# shellcheck disable=SC2010 # the names in /proc/PID/fd are numbers
holds() { ls -l "/proc/$1/fd" 2>/dev/null | grep -q -- "$2"; } # PID PATTERN

# The USB transfers on the bus, as usbmon records them; nothing where the
# port is on no bus.
usbmon=/sys/kernel/debug/usb/usbmon/0u
usb_watch=
usb_watch_start() {
  : >"$work/usbmon.txt"
  [ "$driver" != 8250 ] && [ -r "$usbmon" ] || return 0
  cat "$usbmon" >"$work/usbmon.txt" &
  usb_watch=$!
  case_pids+=("$usb_watch")
  # usbmon records from the open on.
  wait_for 5 holds "$usb_watch" usbmon || {
    echo "usbmon did not start recording"
    return 1
  }
}
usb_watch_stop() {
  [ -n "$usb_watch" ] || return 0
  sleep 0.05
  kill $usb_watch
  wait $usb_watch 2>/dev/null
  usb_watch=
}

# usbmon's time stamps are microseconds of the wall clock's second, modulo
# 4096 seconds: a difference is taken modulo that too.
us_between() { echo $(((($2 - $1) % 4096000000 + 4096000000) % 4096000000)); } # FROM TO
ms_text() { echo "$(($1 / 1000)).$(($1 / 100 % 10)) ms"; }                      # MICROSECONDS

# The data of a usbmon record's line (the words after "="), one run of hex
# digits, and its byte at INDEX.
byte_of() { echo "$((16#${1:$((2 * $2)):2}))"; } # HEX INDEX

# How long the pulse lasted as the host got it: from the adapter's report
# that carried the change to the one that took it back (ftdi_sio: the status
# byte at the head of each bulk-in packet; the others: their interrupt
# reports, which they send on a change only). Lines of usbmon's record:
#   TAG MICROSECONDS C Ii:1:002:3 STATUS LENGTH = DATA...
pulse_on_bus() {
  local ts event address data t1='' t2=''
  while read -r _ ts event address _ _ _ data _; do
    if [ "$event" != C ] || [[ $address == *:001:* ]]; then continue; fi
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
  say "GUEST $driver: the pulse lasted $(ms_text "$(us_between "$t1" "$t2")") on the bus"
}

# What an adapter's report (HEX, the data of one usbmon record line) says
# of the line of the group's `change`: 0 when it reads down, 1 up, 2 when
# it is no report of the lines. WHAT is how it came: a bulk-in packet
# (ftdi_sio has the status in its first byte), an interrupt report (pl2303,
# ch341, cdc_acm) or the answer to a modem-status request (cp210x).
line_in_report() { # WHAT HEX
  local index cts dsr inverted=false mask byte
  case $driver:$1 in
    ftdi_sio:bulk | cp210x:answer) index=0 cts=0x10 dsr=0x20 ;;         # B0 / GET_MDMSTS
    pl2303:interrupt | cdc_acm:interrupt) index=8 cts=0x80 dsr=0x02 ;; # the state byte
    ch341:interrupt) index=2 cts=0x01 dsr=0x02 inverted=true ;;
    *) return 2 ;;
  esac
  mask=$cts
  [ "$change" = "0 1" ] || mask=$dsr
  [ ${#2} -ge $((2 * index + 2)) ] || return 2
  byte=$((16#${2:$((2 * index)):2}))
  if $inverted; then ((byte & mask)) && return 0; else ((byte & mask)) || return 0; fi
  return 1
}

# Where the moment of the open and of the pulse are recorded: on a USB
# adapter usbmon (the open's first transfer and the report that carried the
# change), on the 8250 the kernel's trace (the program's open of the tty and
# the handheld's write of the modem control register that dropped the line,
# which in loopback is the change itself).
tracing=/sys/kernel/tracing
pulse_watch_start() {
  if [ "$driver" != 8250 ]; then
    [ -r "$usbmon" ] || {
      echo "no usbmon ($usbmon): the moment of the pulse cannot be measured"
      return 1
    }
    usb_watch_start
    return
  fi
  [ -e "$tracing/kprobe_events" ] || mount -t tracefs none "$tracing" || {
    echo "no tracefs at $tracing"
    return 1
  }
  # The program's open, and every write of the UART's modem control
  # register with the lines it sets (its second argument).
  if [ ! -d "$tracing/events/bt" ]; then
    if ! { echo 'p:bt/open tty_open' && echo 'p:bt/mctrl serial8250_set_mctrl mctrl=%si:x32'; } \
      >>"$tracing/kprobe_events" ||
      ! echo 'comm == "bt-guest-recept"' >"$tracing/events/bt/open/filter"; then
      echo "the kernel's trace took no probes: $(tail -n 3 "$tracing/error_log" 2>/dev/null | tr '\n' ' ')"
      return 1
    fi
  fi
  : >"$tracing/trace"
  if ! echo 1 >"$tracing/events/bt/enable" || ! echo 1 >"$tracing/tracing_on"; then
    echo "the kernel's trace did not start"
    return 1
  fi
  tracing_on=1
}
tracing_on=
trace_stop() {
  [ -n "$tracing_on" ] || return 0
  echo 0 >"$tracing/tracing_on"
  echo 0 >"$tracing/events/bt/enable"
  tracing_on=
}
pulse_watch_stop() {
  if [ "$driver" = 8250 ]; then
    trace_stop
    cp "$tracing/trace" "$work/trace.txt"
  else
    usb_watch_stop
  fi
}

# How long after the open the pulse came, as "12.3 ms", from what
# pulse_watch_start recorded; or why that is not known.
pulse_after_open() {
  if [ "$driver" = 8250 ]; then trace_pulse_after_open; else bus_pulse_after_open; fi
}
trace_pulse_after_open() {
  # Lines of the trace: COMM-PID [CPU] FLAGS SECONDS: EVENT: (WHERE) ARGUMENTS
  local open='' line ts bit=4 # TIOCM_RTS, which the loopback turns into CTS
  [ "$change" = "0 1" ] || bit=2 # TIOCM_DTR into DSR
  while read -r line; do
    [[ $line =~ \ ([0-9]+)\.([0-9]{6}):\ (open|mctrl): ]] || continue
    ts=$((10#${BASH_REMATCH[1]} * 1000000 + 10#${BASH_REMATCH[2]}))
    if [ "${BASH_REMATCH[3]}" = open ]; then
      open=$ts
    elif [ -n "$open" ] && [[ $line =~ mctrl=0x([0-9a-f]+) ]] && ((!(16#${BASH_REMATCH[1]} & bit))); then
      ms_text $((ts - open))
      return 0
    fi
  done <"$work/trace.txt"
  if [ -z "$open" ]; then echo "the trace holds no open of the tty"; else echo "the trace holds no drop of the line after the open"; fi
  return 1
}
# The open is the first transfer to the adapter (the driver's open sets the
# line up); the pulse the last report that read the line down and was
# followed by one that read it up again. The first reports after the open
# may be the adapter's of before it, which the host takes only now (an FTDI
# chip's idle packets), and the bytes may come after the pulse's report
# (cdc_acm's notification and its bulk-in are two endpoints). cp210x tells
# only when asked, at the moment it is asked: the first answer that read the
# line down is the look that found the pulse, and the port closes before
# another look reads it up.
bus_pulse_after_open() {
  local tag ts event address status length rest open='' asked='' what data down='' pulse_at=''
  while read -r tag ts event address status length rest; do
    [[ $address != *:001:* ]] || continue
    [ -n "$open" ] || open=$ts
    case $event:$address in
      S:Ci:*)
        # cp210x's request for the modem status (GET_MDMSTS): its answer
        # comes under the same tag.
        [ "$status $length ${rest%% *}" != "s c1 08" ] || asked=$tag
        continue
        ;;
      C:Bi:*) what=bulk ;;
      C:Ii:*) what=interrupt ;;
      C:Ci:*)
        [ "$tag" = "$asked" ] || continue
        what=answer
        ;;
      *) continue ;;
    esac
    [[ $rest == "= "* ]] || continue
    data=${rest#= }
    line_in_report "$what" "${data// /}"
    case $? in
      0)
        [ -n "$down" ] || down=$ts
        if [ "$what" = answer ]; then
          pulse_at=$ts
          break
        fi
        ;;
      1)
        [ -z "$down" ] || pulse_at=$down
        down=''
        ;;
    esac
  done <"$work/usbmon.txt"
  if [ -n "$pulse_at" ]; then
    ms_text "$(us_between "$open" "$pulse_at")"
  elif [ -z "$open" ]; then
    echo "usbmon recorded no open"
    return 1
  else
    echo "usbmon recorded no report of the pulse (the line down, then up)"
    return 1
  fi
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
  local control bulk interrupt failed=0
  control=$(grep -c ' S C[io]:' "$work/usbmon.txt")
  bulk=$(grep -c ' C B[io]:' "$work/usbmon.txt")
  interrupt=$(grep ' C Ii:' "$work/usbmon.txt" | grep -vc ':001:')
  # The longest time between two control transfers: on cp210x, how late a
  # look can come while the bytes arrive.
  local gap
  gap=$(awk '$3 == "S" && $4 ~ /^C[io]:/ { if (last != "" && $2 - last > max) max = $2 - last; last = $2 }
    END { printf "%.1f", max / 1000 }' "$work/usbmon.txt")
  say "GUEST $driver: in $ms ms of reception $control control transfers" \
    "($((control * 1000 / ms)) a second, at most $gap ms apart), $bulk bulk and $interrupt interrupt transfers"
  [ $((control * 1000)) -le $((max_control_per_s * ms)) ] || {
    echo "$control control transfers in $ms ms (at most $max_control_per_s a second)"
    failed=1
  }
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
  cmp -s "$work/transfer.txt" "$app/tmp/getdata.txt" || {
    echo "the receive file differs"
    return 1
  }
}

# The function and arguments of each case.
case_steps() { # CASE
  case $1 in
    modem-status-interrupt) case_modem_status_interrupt ;;
    cts-drop) case_end_by 0 1 ;;
    dsr-drop) case_end_by 1 0 ;;
    pulse) case_pulse 0 ;;
    pulse-2-looks) case_pulse $((2 * usb_look_ms)) ;;
    early-pulse) case_early_pulse 0 ;;
    early-pulse-2-looks) case_early_pulse $((2 * usb_look_ms)) ;;
    change-before-data) case_change_before_data ;;
    lamps) case_lamps ;;
    late-bytes) case_late_bytes ;;
    status-transfers) case_status_transfers ;;
    window) case_window ;;
    unplug) case_unplug ;;
    *)
      echo "no case of that name"
      return 1
      ;;
  esac
}

report() { # NAME VERDICT [WHY]
  local line="CASE $1 $2"
  if [ "$repeat" -gt 1 ]; then
    line+=" run $run"
    [ -z "${3:-}" ] || line+=:
  fi
  say "$line${3:+ $3}"
}
wanted() { [ "${BT_CASES:-all}" = all ] || [[ " $BT_CASES " == *" $1 "* ]]; }

# Why DRIVER cannot show CASE, or nothing when it can.
cannot_show() { # DRIVER CASE
  case $1/$2 in
    8250/status-transfers) echo "a built-in UART is on no bus: a look at its lines is a register read" ;;
    8250/unplug) echo "a built-in UART cannot be unplugged" ;;
    cp210x/pulse | cp210x/early-pulse)
      echo "cp210x counts no line edges and has no TIOCMIWAIT: the lines are looked at every" \
        "${usb_look_ms} ms, and a pulse shorter than that can be missed ($2-2-looks shows a longer one)"
      ;;
    cdc_acm/cts-drop) echo "cdc_acm has no CTS: the class carries none, and the driver reports it always up" ;;
    cdc_acm/late-bytes)
      echo "the far end's DSR is its open ttyGS0 (f_acm): no bytes can follow its drop"
      ;;
  esac
}

# Runs one case in a subshell of its own and reports it: PASS when the case
# returned 0 and printed nothing, else FAIL with what it printed.
run_case() { # DRIVER/CASE [FUNCTION ARGUMENT...]
  local name=$1 why out status
  shift
  wanted "$name" || return 0
  why=$(cannot_show "${name%%/*}" "${name#*/}")
  if [ -n "$why" ]; then
    report "$name" CANNOT "$why"
    return 0
  fi
  out=$(
    trap case_cleanup EXIT
    if [ $# -gt 0 ]; then "$@" 2>&1; else case_steps "${name#*/}" 2>&1; fi
  )
  status=$?
  out=${out//$'\n'/ }
  if [ "$status" -eq 0 ] && [ -z "$out" ]; then
    report "$name" PASS
  elif [ "$status" -eq 0 ]; then
    report "$name" FAIL "$out"
  elif [ -z "$out" ]; then
    report "$name" FAIL "the case stopped with status $status and said nothing of why"
  else
    report "$name" FAIL "$out (status $status)"
  fi
}

# Every wanted case of a group that could not run fails with WHY; those the
# driver cannot show say so as ever.
fail_group() { # DRIVER WHY
  local c why
  for c in $(driver_cases "$1"); do
    wanted "$1/$c" || continue
    why=$(cannot_show "$1" "$c")
    if [ -n "$why" ]; then report "$1/$c" CANNOT "$why"; else report "$1/$c" FAIL "$2"; fi
  done
}
group_wanted() { # DRIVER
  local c
  for c in $(driver_cases "$1"); do wanted "$1/$c" && return 0; done
  return 1
}
run_group() { # DRIVER
  local c
  for c in $(driver_cases "$1"); do run_case "$1/$c"; done
}

# The look interval where the lines cost a USB transfer (LineMonitor::kLookOverUsbMs).
usb_look_ms=50

# --- the built-in UART ---

uart_group() {
  driver=8250
  device=/dev/ttyS0
  group_wanted $driver || return 0
  say "GUEST 8250: $device is bound to $(basename "$(readlink /sys/class/tty/ttyS0/device/driver)")"
  if handheld_start loop "$device"; then
    port_sharer="bt-guest-handhe (PID $handheld_pid)"
    run_group $driver
    port_sharer=
    handheld_stop
  else
    fail_group $driver "the loopback did not start"
  fi
}

# --- the USB drivers, each on its adapter on dummy_hcd ---

mount -t configfs none /sys/kernel/config 2>/dev/null
mount -t debugfs none /sys/kernel/debug 2>/dev/null

# Makes the gadget of one adapter and binds it, with the handheld's end
# running: FUNCTION is ffs.NAME (FunctionFS, CHIP emulated by
# bt-guest-handheld) or acm.usb0 (the kernel's ACM function). Sets `gadget`.
# A gadget of an earlier run is taken again as it is.
gadget_up() { # NAME VENDOR PRODUCT BCD FUNCTION CHIP
  gadget=/sys/kernel/config/usb_gadget/$1
  mkdir -p "$gadget/strings/0x409" "$gadget/configs/c.1" "$gadget/functions/$5" || return 1
  echo "$2" >"$gadget/idVendor"
  echo "$3" >"$gadget/idProduct"
  echo "$4" >"$gadget/bcdDevice"
  echo "Brenvik test" >"$gadget/strings/0x409/manufacturer"
  echo "$1 emulation" >"$gadget/strings/0x409/product"
  [ -e "$gadget/configs/c.1/$5" ] || ln -s "$gadget/functions/$5" "$gadget/configs/c.1/" || return 1
  case $5 in
    ffs.*)
      mkdir -p "/dev/ffs-$1"
      mountpoint -q "/dev/ffs-$1" || mount -t functionfs "${5#ffs.}" "/dev/ffs-$1" || return 1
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
  handheld_stop
  wait_for 10 test ! -e "$device"
  gadget=
}

tty_driver() { basename "$(readlink "/sys/class/tty/${device##*/}/device/driver")"; }

usb_group() { # DRIVER DEVICE VENDOR PRODUCT BCD FUNCTION CHIP
  driver=$1
  device=$2
  group_wanted "$driver" || return 0
  if ! gadget_up "${driver//_/-}" "$3" "$4" "$5" "$6" "${7:-}"; then
    fail_group "$driver" "the emulated adapter did not start"
  elif ! wait_for 20 test -c "$device"; then
    fail_group "$driver" "no $device: $(dmesg | grep -iE 'usb|serial|acm' | tail -n 3 | tr '\n' ' ')"
  else
    say "GUEST $driver: $device is bound to $(tty_driver)"
    run_group "$driver"
  fi
  gadget_down
}

# --- the desktop's services next to the program ---
. "$root/scripts/lib/guest_services.sh"

for ((run = 1; run <= repeat; run++)); do
  [ "$repeat" -eq 1 ] || say "GUEST run $run of $repeat"
  uart_group
  usb_group ftdi_sio /dev/ttyUSB0 0x0403 0x6001 0x0600 ffs.ftdi ftdi
  usb_group pl2303 /dev/ttyUSB0 0x067b 0x2303 0x0300 ffs.pl2303 pl2303
  usb_group ch341 /dev/ttyUSB0 0x1a86 0x7523 0x0254 ffs.ch341 ch341
  # Looked at on a timer: a control transfer every usb_look_ms.
  max_control_per_s=$((1000 / usb_look_ms + 5)) usb_group cp210x /dev/ttyUSB0 0x10c4 0xea60 0x0100 ffs.cp210x cp210x
  change="1 0" usb_group cdc_acm /dev/ttyACM0 0x1d6b 0x0104 0x0100 acm.usb0
  services_group
done
say "GUEST cases done"
