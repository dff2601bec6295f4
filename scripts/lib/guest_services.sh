# The desktop's services that take serial ports, run in the guest from
# Debian's own packages (scripts/setup --test installs them on the host, where
# they stay off), next to the program: the system bus, udev, ModemManager and
# brltty. Sourced by guest_cases.sh after the driver groups, with its
# helpers; each case starts the services it needs and stops them again, and
# runs the program as a user who is not root, as a desktop's user would.
#
#   services/...      the program next to them (the cases at the end)
#   services/survey   what ModemManager and brltty do with each emulated
#                     adapter (run only when named)

svc=$work/services
mkdir -p "$svc"

# udevadm, like systemctl, ignores requests inside a chroot, which the guest's
# root is (guest_init).
udevadm() { SYSTEMD_IGNORE_CHROOT=1 command udevadm "$@"; }

# A service gets the clean environment its unit would give it.
as_service=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin)

# --- writable places on the read-only root ---

# The guest's own copy of a folder of the host's: a tmpfs over it with the
# host's files in it, so that a case can add to it.
writable_copy() { # FOLDER
  mountpoint -q "$1" && return 0
  local copy=$svc/copy${1//\//_}
  rm -rf "$copy"
  cp -a "$1" "$copy" && mount -t tmpfs -o mode=755 tmpfs "$1" && cp -a "$copy/." "$1/"
}

# --- the user, who is not root: in the group dialout, as Debian's installer
# puts the first user, which udev gives the serial ports (50-udev-default.rules)

svc_user=tolvane
svc_uid=
svc_home=$work/home-$svc_user
svc_user_ready() {
  [ -n "$svc_uid" ] && return 0
  local uid=1500
  while getent passwd $uid >/dev/null || getent group $uid >/dev/null; do uid=$((uid + 1)); done
  cp /etc/passwd "$svc/passwd" && cp /etc/group "$svc/group" || return 1
  echo "$svc_user:x:$uid:$uid::$svc_home:/bin/bash" >>"$svc/passwd"
  echo "$svc_user:x:$uid:" >>"$svc/group"
  sed -i -e "s/^\(dialout:[^:]*:[^:]*:\)\(.\+\)$/\1\2,$svc_user/" \
    -e "s/^\(dialout:[^:]*:[^:]*:\)$/\1$svc_user/" "$svc/group"
  mount --bind "$svc/passwd" /etc/passwd && mount --bind "$svc/group" /etc/group || return 1
  # Debian's /run/lock is everyone's (tmpfiles.d/legacy.conf); the guest's is
  # root's until here.
  chmod 1777 /run/lock
  mkdir -p "$svc_home"/{config,data,run}
  chmod 700 "$svc_home/run"
  chown -R "$uid:$uid" "$svc_home"
  svc_uid=$uid
  # What runs a command as that user, with the user's groups and folders.
  as_user=(setpriv --reuid="$uid" --regid="$uid" --init-groups
    env -i PATH=/usr/bin:/bin HOME="$svc_home" XDG_CONFIG_HOME="$svc_home/config"
    XDG_DATA_HOME="$svc_home/data" XDG_RUNTIME_DIR="$svc_home/run")
}


# reception_start of guest_cases.sh, as the user: the reception's result in
# $work/reception.out, its files in $app. Returns once the port is open
# ("waiting") or the start failed ("failed").
svc_reception_start() {
  rm -rf "$app"
  mkdir -p "$app"
  chown "$svc_uid:$svc_uid" "$app"
  printf '[Quillmere]\nCOM1=%s\n' "$device" >"$svc_home/config/Vantorel.conf"
  # The last reception's lines must not be read for this one's.
  rm -f "$work/reception.out"
  "${as_user[@]}" "$build/bt-guest-reception" "$app" 30000 >"$work/reception.out" 2>&1 &
  reception_pid=$!
  wait_for 30 grep -qsE '^(waiting|failed)' "$work/reception.out"
}
reception_text() { grep -v '^input' "$work/reception.out" | tr '\n' ' '; }

# --- the services, each started as Debian starts it and stopped again ---

dbus_pid=
dbus_start() {
  mkdir -p /run/dbus
  rm -f /run/dbus/system_bus_socket
  # dbus.service's command line less the socket it gets from systemd.
  "${as_service[@]}" dbus-daemon --system --nofork --nopidfile >"$svc/dbus.log" 2>&1 &
  dbus_pid=$!
  wait_for 20 test -S /run/dbus/system_bus_socket || {
    echo "the system bus did not start: $(tr '\n' ' ' <"$svc/dbus.log")"
    return 1
  }
}

udev_up=false
udev_start() {
  # Writable for the rule that a case installs, where the program's message
  # tells the user to put it.
  writable_copy /etc/udev/rules.d || {
    echo "no writable /etc/udev/rules.d"
    return 1
  }
  mkdir -p /run/udev
  "${as_service[@]}" /lib/systemd/systemd-udevd --daemon >"$svc/udevd.log" 2>&1 || {
    echo "systemd-udevd did not start: $(tr '\n' ' ' <"$svc/udevd.log")"
    return 1
  }
  udev_up=true
  # systemd-udev-trigger.service, then the settle that brltty's unit waits
  # for.
  udevadm trigger --type=all --action=add --prioritized-subsystem=module,block,tpmrm,net,tty,input
  udevadm settle --timeout=60 || echo "udevadm settle timed out"
}

# Asked of the bus, not of ModemManager: a call to it would have the bus
# start one itself (its activation file names the daemon).
mm_on_bus() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.ModemManager1 2>/dev/null | grep -q true
}
mm_pid=
mm_start() { # [LOG_LEVEL]
  # ModemManager.service: no options, so the default filter policy; the log
  # goes to a file instead of the journal.
  "${as_service[@]}" /usr/sbin/ModemManager --log-file="$svc/mm.log" --log-timestamps \
    --log-level="${1:-INFO}" >/dev/null 2>&1 &
  mm_pid=$!
  wait_for 60 mm_on_bus || {
    echo "ModemManager does not answer: $(tail -n 3 "$svc/mm.log" | tr '\n' ' ')"
    return 1
  }
}

brltty_pid=
brltty_start() { # [LOG_LEVEL]
  # brltty.service: "brltty --no-daemon" with /etc/brltty.conf as the
  # package leaves it (braille-device usb:, every driver tried); only the
  # log is added.
  rm -f "$svc/brltty.log"
  "${as_service[@]}" /bin/brltty --no-daemon -L "$svc/brltty.log" -l "${1:-info}" >/dev/null 2>&1 &
  brltty_pid=$!
  wait_for 20 grep -qs 'BrlAPI Server' "$svc/brltty.log" || {
    echo "brltty did not start: $(tail -n 3 "$svc/brltty.log" 2>/dev/null | tr '\n' ' ')"
    return 1
  }
}

pid_gone() { ! kill -0 "$1" 2>/dev/null; }
stop_pid() { # PID
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null
  wait_for 10 pid_gone "$1" || kill -9 "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

services_stop() {
  stop_pid "$brltty_pid"
  brltty_pid=
  stop_pid "$mm_pid"
  mm_pid=
  if $udev_up; then
    udevadm control --exit
    udev_up=false
  fi
  stop_pid "$dbus_pid"
  dbus_pid=
}

# Starts the services named (dbus udev mm brltty), in that order; says why and
# stops them again when one does not start.
services_start() { # SERVICE...
  local s running=()
  for s in "$@"; do
    "${s}_start" || {
      services_stop
      return 1
    }
    case $s in
      dbus) running+=("dbus-daemon $(dbus-daemon --version | sed -n '1s/.* //p') (PID $dbus_pid)") ;;
      udev) running+=("systemd-udevd $(udevadm --version)$(udevadm control --ping && echo ' (answers)')") ;;
      mm)
        local version listed
        version=$(ModemManager --version | sed -n '1s/.* //p')
        listed=$(mmcli -L 2>&1 | sed -n '1s/^ *//p')
        running+=("ModemManager $version (PID $mm_pid; mmcli -L: $listed)")
        ;;
      brltty) running+=("$(sed -n '1s/^.*\[brltty\] \([^ ]* [^ ]*\).*/\1/p' "$svc/brltty.log") (PID $brltty_pid)") ;;
    esac
  done
  say "GUEST $svc_case: $(printf '%s, ' "${running[@]}" | sed 's/, $//')"
}

# --- adapters for the services: a gadget of one chip or of N ACM ports ---

# Makes a gadget of its own (removed again by svc_gadget_down), not bound
# yet: CHIP one of bt-guest-handheld's (its FunctionFS function), or acm with
# PORTS ACM functions in one configuration. The handheld is on the first
# port; what comes to the others is kept in $svc/ttyGS*.in, as a device's
# other ports would take it. Sets svc_gadget and svc_gs (the gadget's ttys).
svc_gadget=
svc_gs=()
svc_readers=()
svc_gadget_make() { # NAME VENDOR PRODUCT BCD CHIP [PORTS]
  local g=/sys/kernel/config/usb_gadget/$1 f i
  svc_gadget=$g
  svc_gs=()
  mkdir -p "$g/strings/0x409" "$g/configs/c.1" || return 1
  echo "$2" >"$g/idVendor"
  echo "$3" >"$g/idProduct"
  echo "$4" >"$g/bcdDevice"
  echo "Brenvik test" >"$g/strings/0x409/manufacturer"
  echo "$1 emulation" >"$g/strings/0x409/product"
  if [ "$5" = acm ]; then
    for ((i = 0; i < ${6:-1}; i++)); do
      f=$g/functions/acm.$1$i
      mkdir -p "$f" || return 1
      ln -s "$f" "$g/configs/c.1/"
      svc_gs+=("/dev/ttyGS$(cat "$f/port_num")")
    done
    handheld_start acm "${svc_gs[0]}" || return 1
    for f in "${svc_gs[@]:1}"; do
      python3 - "$f" "$svc/${f##*/}.in" <<'PY' >>"$svc/readers.log" 2>&1 &
import os, sys, time, tty
out = open(sys.argv[2], "ab", buffering=0)
while True:
    try:
        fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)
        while b := os.read(fd, 4096):
            out.write(b)
        os.close(fd)
    except OSError:
        pass
    time.sleep(0.1)  # unplugged: the tty is hung up until the next plug
PY
      svc_readers+=($!)
    done
  else
    f=$g/functions/ffs.$1
    mkdir -p "$f" "/dev/ffs-$1" || return 1
    ln -s "$f" "$g/configs/c.1/"
    mount -t functionfs "$1" "/dev/ffs-$1" || return 1
    handheld_start "$5" "/dev/ffs-$1" || return 1
  fi
}
svc_plug() { ls /sys/class/udc >"$svc_gadget/UDC"; }
# Makes a one-port adapter's gadget, plugs it in with both lines up and
# waits for $device.
svc_adapter_up() { # NAME VENDOR PRODUCT BCD CHIP WHAT
  svc_gadget_make "$1" "$2" "$3" "$4" "$5" || {
    echo "$6 did not start"
    return 1
  }
  hh_run "lines 1 1"
  svc_plug
  wait_for 20 test -c "$device" || {
    echo "no $device"
    return 1
  }
}
svc_unplug() { echo "" >"$svc_gadget/UDC" 2>/dev/null; }

svc_gadget_down() {
  local g=$svc_gadget f
  [ -n "$g" ] || return 0
  svc_unplug
  exec 7>&-
  kill "$handheld_pid" "${svc_readers[@]}" 2>/dev/null
  wait "$handheld_pid" "${svc_readers[@]}" 2>/dev/null
  svc_readers=()
  for f in "$g"/configs/c.1/*.*; do [ -L "$f" ] && rm "$f"; done
  for f in "$g"/functions/*; do
    [ -d "$f" ] || continue
    case ${f##*/} in ffs.*) umount "/dev/ffs-${f##*/ffs.}" 2>/dev/null ;; esac
    rmdir "$f"
  done
  rmdir "$g/configs/c.1" "$g/strings/0x409" "$g" 2>/dev/null
  svc_gadget=
}

# --- who has the adapter's ports open ---

# Watches every 20 ms which processes have a ttyUSB/ttyACM or a USB device
# file (/dev/bus/usb) open, and which of those ttys are there; with --plug,
# binds the gadget first. One line per change, in seconds from the start:
#   T open|close PID NAME NODE [HELD_S]     T node+|node- NODE
# Stops after SECONDS (0: when killed); the first line is "start
# MONOTONIC_CLOCK" (usbmon's clock), and at the end "T still ..." for what
# is held yet.
svc_watch() { # SECONDS [--plug]
  local plug=
  [ "${2:-}" != --plug ] || plug=$svc_gadget/UDC
  python3 "$svc/watch.py" "$1" "$plug" "$(ls /sys/class/udc)" "$handheld_pid"
}

cat >"$svc/watch.py" <<'PY'
import glob, os, re, signal, sys, time
seconds, udc_file, udc = float(sys.argv[1]), sys.argv[2], sys.argv[3]
skip = {sys.argv[4], str(os.getpid())}
node = re.compile(r"^/dev/(tty(USB|ACM)[0-9]+|bus/usb/.*)$")
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
def name(pid):
    try:
        return open(f"/proc/{pid}/comm").read().strip()
    except OSError:
        return "?"
def holders():
    seen = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or pid in skip:
            continue
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for fd in fds:
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if node.match(target):
                seen[(pid, target)] = name(pid)
    return seen
held, nodes = {}, set()
t0 = time.monotonic()
print(f"start {time.clock_gettime(time.CLOCK_MONOTONIC):.6f}", flush=True)
if udc_file:
    with open(udc_file, "w") as f:
        f.write(udc)
try:
    while seconds == 0 or time.monotonic() - t0 < seconds:
        now = time.monotonic() - t0
        seen = holders()
        for k in seen.keys() - held.keys():
            held[k] = (now, seen[k])
            print(f"{now:.2f} open {k[0]} {seen[k]} {k[1]}", flush=True)
        for k in held.keys() - seen.keys():
            start, who = held.pop(k)
            print(f"{now:.2f} close {k[0]} {who} {k[1]} {now - start:.2f}", flush=True)
        present = set(glob.glob("/dev/ttyUSB*") + glob.glob("/dev/ttyACM*"))
        for n in sorted(present - nodes):
            print(f"{now:.2f} node+ {n}", flush=True)
        for n in sorted(nodes - present):
            print(f"{now:.2f} node- {n}", flush=True)
        nodes = present
        time.sleep(0.02)
finally:
    now = time.monotonic() - t0
    for k, (start, who) in held.items():
        print(f"{now:.2f} still {k[0]} {who} {k[1]} {now - start:.2f}", flush=True)
PY

# A watch for the length of a case: svc_watch_start, then svc_watch_stop
# before its lines in $svc/watch are looked at.
svc_watcher=
svc_watch_start() {
  rm -f "$svc/watch"
  python3 "$svc/watch.py" 0 "" "" "$handheld_pid" >"$svc/watch" &
  svc_watcher=$!
  wait_for 10 grep -qs '^start' "$svc/watch"
}
svc_watch_stop() {
  [ -n "$svc_watcher" ] || return 0
  kill "$svc_watcher"
  wait "$svc_watcher" 2>/dev/null
  svc_watcher=
}
# Whether NAME has NODE open now.
has_open() { # NAME NODE
  local pid fd
  for pid in $(pgrep -x "$1"); do
    for fd in "/proc/$pid/fd"/*; do [ "$(readlink "$fd")" = "$2" ] && return 0; done
  done
  return 1
}
lets_go() { ! has_open "$@"; }

# What went to the adapter after START (the monotonic clock), from usbmon's
# record: "T bulk-out N BYTES" for every bulk-out submission with data (as
# usbmon shows it, at most 32 bytes) and "T control REQUEST" for the class
# and vendor requests, in seconds from START.
svc_bus_writes() { # START USBMON_FILE
  python3 - "$1" "$2" <<'PY'
import sys
start = float(sys.argv[1])
base = (int(start) & 0xFFF) * 1e6 + (start - int(start)) * 1e6
for line in open(sys.argv[2], errors="replace"):
    f = line.split()
    if len(f) < 6 or f[2] != "S" or ":001:" in f[3]:
        continue
    t = ((int(f[1]) - base) % 4096e6) / 1e6
    if f[3].startswith("Bo:") and "=" in f:
        data = bytes.fromhex("".join(f[f.index("=") + 1:]))
        print(f"{t:.2f} bulk-out {f[5]} {data!r}")
    elif f[3][:3] in ("Co:", "Ci:") and f[4] == "s" and int(f[5], 16) & 0x60:
        print(f"{t:.2f} control {' '.join(f[5:10])}")
PY
}

# --- what the services do with each adapter ---

# Each emulated adapter plugged in with all four services running: who
# opened its ports, when and for how long, what went to it on the bus, and
# whether its tty went away again. Checked against what Debian 12's
# ModemManager (default filter policy) and brltty (default configuration)
# were seen to do; the facts come as GUEST lines.
svc_adapters=(
  # NAME VENDOR PRODUCT BCD CHIP PORTS SECONDS MM_OPENS BRLTTY_TAKES
  "ftdi 0x0403 0x6001 0x0600 ftdi 1 8 - -"
  "pl2303 0x067b 0x2303 0x0300 pl2303 1 8 - -"
  "ch341 0x1a86 0x7523 0x0254 ch341 1 8 - ttyUSB0"
  "cp210x 0x10c4 0xea60 0x0100 cp210x 1 8 - -"
  "acm1 0x1d6b 0x0104 0x0100 acm 1 8 - -"
  "acm2 0x1d6b 0x0104 0x0100 acm 2 23 ttyACM0,ttyACM1 -"
)
case_survey() {
  [ -r "$usbmon" ] || {
    echo "no usbmon ($usbmon)"
    return 1
  }
  services_start dbus udev mm brltty || return 1
  local a failed=0
  for a in "${svc_adapters[@]}"; do
    # shellcheck disable=SC2086 # the fields of the adapter
    set -- $a
    svc_gadget_make "svc_$1" "$2" "$3" "$4" "$5" "$6" || {
      echo "$1: the emulated adapter did not start"
      failed=1
      svc_gadget_down
      continue
    }
    hh_run "lines 1 1"
    cat "$usbmon" >"$svc/usbmon.$1" &
    local mon=$!
    sleep 0.2
    svc_watch "$7" --plug >"$svc/watch.$1" &
    local watch=$! tty
    # What udev made of the ports, as soon as they are there.
    wait_for 10 grep -qs ' node+ ' "$svc/watch.$1"
    udevadm settle
    : >"$svc/udev.$1"
    for tty in /dev/ttyUSB* /dev/ttyACM*; do
      [ -e "$tty" ] || continue
      echo "$tty $(udevadm info -q property "$tty" | grep -E '^(ID_MM|ID_USB_INTERFACES|ID_USB_DRIVER)' |
        tr '\n' ' ')" >>"$svc/udev.$1"
    done
    wait $watch
    kill $mon
    wait $mon 2>/dev/null
    svc_bus_writes "$(sed -n 's/^start //p' "$svc/watch.$1")" "$svc/usbmon.$1" >"$svc/bus.$1"
    svc_gadget_down
    local l
    while read -r l; do say "SURVEY $1 $l"; done < <(cat "$svc/watch.$1" "$svc/bus.$1" "$svc/udev.$1")
    svc_survey_facts "$1" "$7" "$8" "$9" || failed=1
  done
  return $failed
}

# The GUEST line of one adapter, and what differs from what was expected.
svc_survey_facts() { # NAME SECONDS MM_OPENS BRLTTY_TAKES
  local w=$svc/watch.$1 b=$svc/bus.$1 facts mm brl
  facts=$(awk '
    $2 == "open" { at[$3 " " $5] = $1; who[$3 " " $5] = $4 }
    $2 == "close" || $2 == "still" {
      k = $3 " " $5
      printf "%s opened %s at %s s for %s s%s; ", who[k], $5, at[k], $6, $2 == "still" ? " (still)" : ""
    }
    $2 == "node-" { printf "%s went at %s s; ", $3, $1 }' "$w")
  facts+=$(awk '$2 == "bulk-out" { n++; if (n <= 3) t = t " " $1; d = $4 }
    END { if (n) printf "%d writes to the adapter (%s, at%s ...); ", n, d, t }' "$b")
  if grep -q "Product Description: svc_$1" "$svc/brltty.log"; then
    facts+="brltty claimed its USB interface and looked at it $(grep -c "Product Description: svc_$1" \
      "$svc/brltty.log") times in $2 s ($(grep -c control "$b") control requests); "
  fi
  local candidates
  candidates=$(grep -c ID_MM_CANDIDATE=1 "$svc/udev.$1")
  facts=${facts%; }
  say "GUEST survey $1: ${facts:-nobody opened it}; udev marked $candidates tty as ID_MM_CANDIDATE"
  grep -q ' node+ ' "$w" || {
    echo "$1: no tty appeared"
    return 1
  }
  [ "$candidates" -eq "$(wc -l <"$svc/udev.$1")" ] || {
    echo "$1: a tty without ID_MM_CANDIDATE=1"
    return 1
  }
  mm=$(awk '$2 == "open" && $4 == "ModemManager" { sub("/dev/", "", $5); print $5 }' "$w" | sort -u |
    paste -sd,)
  brl=$(awk '$2 == "node-" { sub("/dev/", "", $3); print $3 }' "$w" | paste -sd,)
  local failed=0
  [ "${mm:--}" = "$3" ] || { echo "$1: ModemManager opened ${mm:-nothing}, not $3;"; failed=1; }
  [ -z "$mm" ] || grep -q "bulk-out .*AT" "$b" || { echo "$1: no AT on the bus;"; failed=1; }
  [ "${brl:--}" = "$4" ] || { echo "$1: ${brl:-no tty} went away, not $4;"; failed=1; }
  return $failed
}

# --- the program next to them ---

# The rule of the program's message that keeps ModemManager off this
# adapter, installed where the message says.
mm_rule=/etc/udev/rules.d/99-brenvik-tolvane.rules

# Ends what a case started, whatever it reached.
svc_case_end() {
  svc_watch_stop
  [ -z "${reception_pid:-}" ] || kill "$reception_pid" 2>/dev/null
  reception_pid=
  [ -z "${svc_holder:-}" ] || kill "$svc_holder" 2>/dev/null
  svc_holder=
  svc_gadget_down
  rm -f "$mm_rule"
  services_stop
  wait 2>/dev/null
}

# The handheld at the far end of a two-port ACM device (a phone's or a
# cradle's kind) on ttyACM0, plugged in; ModemManager lets such a device
# through its filter ("device exports multiple interfaces") and probes both
# ports.
svc_acm2_up() {
  device=/dev/ttyACM0
  svc_gadget_make svc_acm2 0x1d6b 0x0104 0x0100 acm 2 || {
    echo "the two-port ACM device did not start"
    return 1
  }
  hh_run "lines 1 1"
  svc_plug
  wait_for 20 test -c /dev/ttyACM1 || {
    echo "no ttyACM0 and ttyACM1:" /dev/ttyACM*
    return 1
  }
}

# The user presses receive while ModemManager probes the new device: the
# port is busy, and the message names the holder and the udev rule that
# keeps ModemManager off it. With that rule installed, as the message says,
# and the device plugged in again, ModemManager leaves it alone and the next
# reception is exact.
case_mm_probe() {
  services_start dbus udev mm || return 1
  svc_acm2_up || return 1
  wait_for 15 has_open ModemManager "$device" || {
    echo "ModemManager did not open $device: $(grep -E 'ttyACM0.*(filter|open)' "$svc/mm.log" | tr '\n' ' ')"
    return 1
  }
  svc_reception_start
  say "GUEST services/mm-probe: while ModemManager probes: $(reception_text)"
  grep -q '^failed' "$work/reception.out" || {
    echo "the reception started on a port that ModemManager has open: $(reception_text)"
    return 1
  }
  svc_refused_end
  local failed=0
  sed -n '/^failed/,$p' "$work/reception.out" | grep -q ModemManager || {
    echo "the message does not name ModemManager;"
    failed=1
  }
  local rule
  rule=$(grep -m 1 -o '^ATTRS{idVendor}.*ENV{ID_MM_DEVICE_IGNORE}="1"$' "$work/reception.out")
  [ -n "$rule" ] || {
    echo "the message offers no rule with ID_MM_DEVICE_IGNORE: $(reception_text)"
    return 1
  }
  echo "$rule" >"$mm_rule"
  udevadm control --reload
  svc_unplug
  wait_for 10 test ! -e "$device" || {
    echo "$device stayed after the unplug"
    return 1
  }
  # The ports' far ends, hung up by the unplug, open anew.
  hh_run "lines 1 0" "lines 1 1"
  svc_watch_start
  svc_plug
  wait_for 20 test -c "$device" || {
    echo "no $device after the replug"
    return 1
  }
  udevadm settle
  [ "$(udevadm info -q property "$device" | grep '^ID_MM_DEVICE_IGNORE=')" = ID_MM_DEVICE_IGNORE=1 ] || {
    echo "udev did not apply the rule ($rule) to $device;"
    failed=1
  }
  # ModemManager opened the ports about 2 s after the plug; it gets twice
  # that before the reception.
  sleep 4
  svc_reception_start
  hh_run "send $work/transfer.txt" "lines 1 0"
  reception_end
  svc_watch_stop
  check_reception "$work/transfer.txt" || failed=1
  ! grep -q ' open [0-9]* ModemManager ' "$svc/watch" || {
    echo "ModemManager opened the ports despite the rule: $(grep ModemManager "$svc/watch" | tr '\n' ' ')"
    failed=1
  }
  say "GUEST services/mm-probe: the rule was \"$rule\"; ModemManager knows $(mmcli -L 2>&1 | head -n 1)"
  return $failed
}

# ModemManager starts (is installed, or restarted) while a reception runs:
# being root, it opens the port despite the program's exclusive open,
# switches it to 57600 baud, sends AT every 3 s and reads what comes, for
# about 18 s. The handheld sends the first part of the transfer then, and
# the rest once ModemManager has let go; which of the two reads a byte is a
# race. The program notices and says so at the end.
case_mm_during_reception() {
  services_start dbus udev || return 1
  svc_acm2_up || return 1
  udevadm settle
  svc_reception_start
  grep -q '^waiting' "$work/reception.out" || {
    echo "the reception did not start: $(reception_text)"
    return 1
  }
  svc_watch_start
  services_start mm || return 1
  wait_for 30 has_open ModemManager "$device" || {
    echo "ModemManager did not open $device: $(grep -E 'ttyACM0' "$svc/mm.log" | tail -n 3 | tr '\n' ' ')"
    return 1
  }
  hh_run "send $work/transfer.head"
  wait_for 40 lets_go ModemManager "$device" || {
    echo "ModemManager still has $device"
    return 1
  }
  hh_run "send $work/transfer.tail" "lines 1 0"
  reception_end
  svc_watch_stop
  say "GUEST services/mm-during-reception: $(grep -E ' (open|close) .* /dev/ttyACM0' "$svc/watch" | tr '\n' ';')" \
    "$(stat -c %s "$app/tmp/getdata.txt" 2>/dev/null) of $(stat -c %s "$work/transfer.txt") bytes received"
  say "GUEST services/mm-during-reception: $(reception_text)"
  grep -q '^ended' "$work/reception.out" || {
    echo "the reception did not end: $(reception_text)"
    return 1
  }
  # A message after the completion tells of it: a completed reception has
  # none of its own. (Its text is checked once the program says it.)
  grep -q '^ended .* process=MPF化完了 messages=[1-9]' "$work/reception.out" || {
    echo "the end does not say that another program had the port: $(reception_text)"
    return 1
  }
}

# A root process holds an FTDI adapter exclusively (no lock file; its
# descriptors are hidden from the user), and ModemManager runs, as on every
# desktop: its filter never lets an FTDI adapter through, so it is not the
# one to blame.
svc_holder=
case_root_holder() {
  services_start dbus udev mm || return 1
  device=/dev/ttyUSB0
  svc_adapter_up svc_ftdi 0x0403 0x6001 0x0600 ftdi "the FTDI adapter" || return 1
  python3 -c '
import fcntl, os, sys, termios, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
fcntl.ioctl(fd, termios.TIOCEXCL)
time.sleep(600)' "$device" >"$svc/holder.log" 2>&1 &
  svc_holder=$!
  wait_for 10 has_open python3 "$device" || {
    echo "the root process did not open $device"
    return 1
  }
  svc_reception_start
  say "GUEST services/root-holder: $(reception_text)"
  grep -q '^failed' "$work/reception.out" || {
    echo "the reception started on a port that a root process holds exclusively: $(reception_text)"
    return 1
  }
  svc_refused_end
  local failed=0
  grep -q '^message.*利用中' "$work/reception.out" || {
    echo "the message does not say that the port is in use;"
    failed=1
  }
  ! grep -q ModemManager "$work/reception.out" || {
    echo "ModemManager is blamed;"
    failed=1
  }
  return $failed
}

# brltty takes a CH340 adapter while a reception runs on it: the adapter
# goes away, and the program says so at once, naming brltty. (brltty looks
# for displays every 5 s, also when it starts, and claims a CH340's
# interface; here it starts during the reception, as after a restart.)
case_brltty_takes_ch341() {
  services_start udev || return 1
  device=/dev/ttyUSB0
  svc_adapter_up svc_ch341 0x1a86 0x7523 0x0254 ch341 "the CH340 adapter" || return 1
  udevadm settle
  svc_reception_start
  grep -q '^waiting' "$work/reception.out" || {
    echo "the reception did not start: $(reception_text)"
    return 1
  }
  hh_run "send $work/transfer.head"
  svc_watch_start
  services_start brltty || return 1
  wait_for 20 test ! -e "$device" || {
    echo "brltty did not take $device: $(grep -E 'USB|svc_ch341' "$svc/brltty.log" | tail -n 3 | tr '\n' ' ')"
    return 1
  }
  local gone=$EPOCHREALTIME
  reception_end
  local ended=$EPOCHREALTIME
  svc_watch_stop
  say "GUEST services/brltty-takes-ch341: $device went $(awk '$2 == "node-" { print $1; exit }' "$svc/watch")" \
    "s after brltty started; the reception ended $(((${ended/./} - ${gone/./}) / 1000)) ms later:" \
    "$(reception_text)"
  grep -q '^ended' "$work/reception.out" || {
    echo "the reception did not end by itself: $(reception_text)"
    return 1
  }
  sed -n '/^ended/,$p' "$work/reception.out" | grep -q brltty || {
    echo "the message does not name brltty: $(reception_text)"
    return 1
  }
}

# Every case ends what it started, whatever it reached, and says nothing
# about that: a failed end shows in the next case. Its status is the case's.
svc_case_run() { # FUNCTION
  "$1"
  local status=$?
  svc_case_end >/dev/null 2>&1
  return $status
}
svc_run() { # NAME FUNCTION
  wanted "$1" || return 0
  if [ -n "$svc_user_why" ]; then
    report "$1" FAIL "$svc_user_why"
    return
  fi
  svc_case=$1
  run_case "$1" svc_case_run "$2"
}
# A reception refused at its start (the port in use) ends by itself, with
# the status of a refused start.
svc_refused_end() {
  wait_for 30 reception_ended || {
    echo "the refused reception did not end: $(reception_text)"
    return 1
  }
  wait "$reception_pid" 2>/dev/null
  local status=$?
  [ "$status" -eq 1 ] || {
    echo "the refused reception exited with status $status, not 1: $(reception_text)"
    return 1
  }
}

svc_user_why=
services_group() {
  local c
  for c in "${service_cases[@]}"; do
    wanted "services/$c" || continue
    svc_user_ready || svc_user_why="the user $svc_user could not be made"
    break
  done
  svc_run services/mm-probe case_mm_probe
  svc_run services/mm-during-reception case_mm_during_reception
  svc_run services/root-holder case_root_holder
  svc_run services/brltty-takes-ch341 case_brltty_takes_ch341
  # Only when named: it takes about a minute and a half.
  [[ " ${BT_CASES:-} " != *" services/survey "* ]] || svc_run services/survey case_survey
}
