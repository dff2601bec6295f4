#!/usr/bin/python3
"""What the guest's records say: usbmon's text record of the bus, and the
kernel's trace of the 8250's open and modem control writes. Run by the
steps of scripts/lib/guest_steps.sh, one question a call:

  guest_records.py pulse-on-bus DRIVER USBMON_FILE
      how long the pulse lasted as the host got it ("1.2 ms"), or nothing
      when the record holds no two reports of it
  guest_records.py pulse-after-open DRIVER CHANGE RECORD_FILE
      how long after the open the pulse came ("12.3 ms"), from usbmon's
      record or, on the 8250, the trace's; CHANGE is the line change that
      ends a transfer on the driver, "CTS DSR" ("0 1": CTS drops). Exits 1
      with the reason when the record does not tell.
  guest_records.py transfers USBMON_FILE
      "CONTROL BULK INTERRUPT GAP_MS": the control transfers submitted (a
      look at the lines where the chip is asked), the bulk and interrupt
      completions from the adapter, and the longest time between two
      control transfers

Lines of usbmon's record:
  TAG MICROSECONDS EVENT ADDRESS STATUS LENGTH = DATA...
e.g. "ffff8e3a C Ii:1:002:3 0 10 = a1200000 01000200 0300". The time stamps
are microseconds of the wall clock's second, modulo 4096 seconds: a
difference is taken modulo that too. Transfers of the root hub (device 001)
are not the adapter's.
"""
import re
import sys

USBMON_WRAP_US = 4096 * 1000000


def us_between(start, end):
    return (end - start) % USBMON_WRAP_US


def ms_text(us):
    return f"{us // 1000}.{us // 100 % 10} ms"


def usbmon_lines(path):
    with open(path, errors="replace") as f:
        for line in f:
            fields = line.strip().split(maxsplit=6)
            if len(fields) >= 4 and ":001:" not in fields[3]:
                yield fields + [""] * (7 - len(fields))


# Where each chip's report keeps the lines, by how the report came: the
# status byte at the head of an FTDI chip's bulk-in packets, the state byte
# of pl2303's and cdc_acm's interrupt reports, ch341's (low-active) status
# byte, and cp210x's answer to GET_MDMSTS. (BYTE INDEX, CTS MASK, DSR MASK,
# LOW-ACTIVE)
REPORT_LINES = {
    ("ftdi_sio", "bulk"): (0, 0x10, 0x20, False),
    ("cp210x", "answer"): (0, 0x10, 0x20, False),
    ("pl2303", "interrupt"): (8, 0x80, 0x02, False),
    ("cdc_acm", "interrupt"): (8, 0x80, 0x02, False),
    ("ch341", "interrupt"): (2, 0x01, 0x02, True),
}


def line_in_report(driver, what, change, data):
    """What a report (DATA, its hex digits) says of the line of CHANGE:
    "down", "up", or None when it is no report of the lines."""
    where = REPORT_LINES.get((driver, what))
    if where is None:
        return None
    index, cts, dsr, low_active = where
    mask = cts if change == "0 1" else dsr
    if len(data) < 2 * index + 2:
        return None
    raised = bool(int(data[2 * index:2 * index + 2], 16) & mask) != low_active
    return "up" if raised else "down"


def pulse_on_bus(driver, path):
    """From the adapter's report that carried the change to the one that
    took it back: ftdi_sio's status byte in each bulk-in packet (CTS), the
    others' interrupt reports, which they send on a change only."""
    t1 = None
    for _, ts, event, address, _, _, rest in usbmon_lines(path):
        if event != "C":
            continue
        data = rest.split()[1] if rest.startswith("= ") and len(rest.split()) > 1 else ""
        if driver == "ftdi_sio" and address.startswith("Bi:"):
            if not data:
                continue
            cts = int(data[0:2], 16) & 0x10
            if t1 is None:
                if not cts:
                    t1 = int(ts)
            elif cts:
                return ms_text(us_between(t1, int(ts)))
        elif address.startswith("Ii:"):
            if t1 is None:
                t1 = int(ts)
            else:
                return ms_text(us_between(t1, int(ts)))
    return None


def bus_pulse_after_open(driver, change, path):
    """The open is the first transfer to the adapter (the driver's open sets
    the line up); the pulse the last report that read the line down and was
    followed by one that read it up again. The first reports after the open
    may be the adapter's of before it, which the host takes only now (an FTDI
    chip's idle packets), and the bytes may come after the pulse's report
    (cdc_acm's notification and its bulk-in are two endpoints). cp210x tells
    only when asked, at the moment it is asked: the first answer that read
    the line down is the look that found the pulse, and the port closes
    before another look reads it up."""
    opened = asked = down = pulse_at = None
    for tag, ts, event, address, status, length, rest in usbmon_lines(path):
        if opened is None:
            opened = int(ts)
        kind = address.split(":", 1)[0]
        if event == "S" and kind == "Ci":
            # cp210x's request for the modem status (GET_MDMSTS): its answer
            # comes under the same tag.
            if (status, length, rest.split(" ", 1)[0]) == ("s", "c1", "08"):
                asked = tag
            continue
        if event != "C":
            continue
        what = {"Bi": "bulk", "Ii": "interrupt"}.get(kind)
        if kind == "Ci" and tag == asked:
            what = "answer"
        if what is None or not rest.startswith("= "):
            continue
        level = line_in_report(driver, what, change, rest[2:].replace(" ", "").strip())
        if level == "down":
            if down is None:
                down = int(ts)
            if what == "answer":
                pulse_at = int(ts)
                break
        elif level == "up":
            if down is not None:
                pulse_at = down
            down = None
    if pulse_at is not None:
        return ms_text(us_between(opened, pulse_at))
    if opened is None:
        raise LookupError("usbmon recorded no open")
    raise LookupError("usbmon recorded no report of the pulse (the line down, then up)")


TRACE_EVENT = re.compile(r" ([0-9]+)\.([0-9]{6}): (open|mctrl):")
TRACE_MCTRL = re.compile(r"mctrl=0x([0-9a-f]+)")


def trace_pulse_after_open(change, path):
    """From the program's open of the tty to the handheld's write of the
    modem control register that dropped the line, which in loopback is the
    change itself. Lines of the trace:
      COMM-PID [CPU] FLAGS SECONDS: EVENT: (WHERE) ARGUMENTS"""
    bit = 0x004 if change == "0 1" else 0x002  # TIOCM_RTS is CTS in loopback, TIOCM_DTR DSR
    opened = None
    with open(path, errors="replace") as f:
        for line in f:
            event = TRACE_EVENT.search(line)
            if not event:
                continue
            ts = int(event.group(1)) * 1000000 + int(event.group(2))
            if event.group(3) == "open":
                opened = ts
                continue
            mctrl = TRACE_MCTRL.search(line)
            if opened is not None and mctrl and not int(mctrl.group(1), 16) & bit:
                return ms_text(ts - opened)
    if opened is None:
        raise LookupError("the trace holds no open of the tty")
    raise LookupError("the trace holds no drop of the line after the open")


def transfers(path):
    control = bulk = interrupt = 0
    last = None
    gap = 0
    with open(path, errors="replace") as f:
        for line in f:
            fields = line.split()
            if len(fields) < 4:
                continue
            event, kind = fields[2], fields[3][:3]
            if event == "S" and kind in ("Ci:", "Co:"):
                control += 1
                if last is not None:
                    gap = max(gap, int(fields[1]) - last)
                last = int(fields[1])
            elif event == "C" and kind in ("Bi:", "Bo:"):
                bulk += 1
            elif event == "C" and kind == "Ii:" and ":001:" not in fields[3]:
                interrupt += 1
    return f"{control} {bulk} {interrupt} {gap / 1000:.1f}"


def main(argv):
    try:
        if argv[:1] == ["pulse-on-bus"] and len(argv) == 3:
            print(pulse_on_bus(argv[1], argv[2]) or "")
        elif argv[:1] == ["pulse-after-open"] and len(argv) == 4:
            if argv[1] == "8250":
                print(trace_pulse_after_open(argv[2], argv[3]))
            else:
                print(bus_pulse_after_open(argv[1], argv[2], argv[3]))
        elif argv[:1] == ["transfers"] and len(argv) == 2:
            print(transfers(argv[1]))
        else:
            print(__doc__.split("\n\n")[1], file=sys.stderr)
            return 2
    except (LookupError, OSError) as e:
        print(e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
