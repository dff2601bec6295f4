# What the guest's cases are made of (sourced by guest_steps.sh, after `work`,
# `build`, `lib`, `say` and `checked`): the transfer's files, the handheld,
# one reception and the checks of its result, and the records of the bus and
# of the kernel's trace. The port is the group's: `driver`, `device` and
# `change`, set by guest_ports.sh.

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

# What the records of the bus and the trace say (guest_records.py).
records() { /usr/bin/python3 "$lib/guest_records.py" "$@"; } # QUESTION ARGUMENT...

# How long after the open the pulse came, as "12.3 ms", from what
# pulse_watch_start recorded; or why that is not known.
pulse_after_open() {
  local record=$work/usbmon.txt
  [ "$driver" != 8250 ] || record=$work/trace.txt
  records pulse-after-open "$driver" "$change" "$record"
}
