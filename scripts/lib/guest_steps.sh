#!/bin/bash
# The steps of the guest's cases, in the guest on the host's root (read-only;
# /tmp and /run are the guest's): the transfer's files, the handheld, the
# reception, the checks, and the set-up of each driver's port. Which case
# runs on which driver, with which arguments, and its verdict are
# scripts/lib/guest_cases.py's, which runs this and gives it one command a
# line on standard input; each gets one line back on standard output,
# "STATUS WHAT IT SAID":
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
work=/tmp/bt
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
  checked received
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
  checked ended
  check_completed "$1" "$app/tmp" "${2:-}"
}

# Every case begins with both lines raised; the program raises RTS and DTR
# at its open too, which in loopback are CTS and DSR. `change` is the line
# change that ends a transfer on the driver of the group (`group`).
change=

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
  lasted=$(python3 "$lib/guest_records.py" pulse-on-bus "$driver" "$work/usbmon.txt") || {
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

# MICROSECONDS as "12.3 ms", as guest_records.py writes a time.
ms_text() { echo "$(($1 / 1000)).$(($1 / 100 % 10)) ms"; } # MICROSECONDS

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
  local record=$work/usbmon.txt
  [ "$driver" != 8250 ] || record=$work/trace.txt
  python3 "$lib/guest_records.py" pulse-after-open "$driver" "$change" "$record"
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
  counts=$(python3 "$lib/guest_records.py" transfers "$work/usbmon.txt") || {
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

# --- the built-in UART, in loopback ---

uart_up() {
  say "GUEST 8250: $device is bound to $(basename "$(readlink /sys/class/tty/ttyS0/device/driver)")"
  handheld_start loop "$device" || {
    echo "the loopback did not start"
    return 1
  }
  port_sharer="bt-guest-handhe (PID $handheld_pid)"
}
uart_down() {
  port_sharer=
  handheld_stop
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

usb_up() { # VENDOR PRODUCT BCD FUNCTION [CHIP]
  gadget_up "${driver//_/-}" "$1" "$2" "$3" "$4" "${5:-}" || {
    echo "the emulated adapter did not start"
    return 1
  }
  wait_for 20 test -c "$device" || {
    echo "no $device: $(dmesg | grep -iE 'usb|serial|acm' | tail -n 3 | tr '\n' ' ')"
    return 1
  }
  say "GUEST $driver: $device is bound to $(tty_driver)"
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

group_up() { # DRIVER DEVICE CTS DSR [VENDOR PRODUCT BCD FUNCTION [CHIP]]
  driver=$1
  device=$2
  change="$3 $4"
  shift 4
  if [ "$driver" = 8250 ]; then uart_up; else usb_up "$@"; fi
}
group_down() {
  if [ "$driver" = 8250 ]; then uart_down; else gadget_down; fi
  driver=
  device=
  change=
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
