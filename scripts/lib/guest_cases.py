#!/usr/bin/python3
"""The cases of scripts/guest_test: which case runs on which driver, why a
driver cannot show one, and the verdict of each. Runs inside the guest on the
host's root (read-only; /tmp and /run are the guest's), where the steps of
each case are those of scripts/lib/guest_steps.sh; one line per case and run
on the console:
  CASE DRIVER/NAME PASS
  CASE DRIVER/NAME FAIL why
  CASE DRIVER/NAME CANNOT why
CANNOT is a case that the driver cannot show (cdc_acm has no CTS): it says
why, and it is not a pass. With more than one run the run's number follows
the verdict ("CASE pl2303/pulse FAIL run 7: why", "... PASS run 7").

  guest_cases.py ROOT          ROOT is the work tree; BT_CASES names the
                               cases to run ("all", or e.g. "8250/cts-drop
                               ch341/pulse"), BT_REPEAT how many times (1)
  guest_cases.py --list        the name of every case, one a line, without
                               running any (scripts/guest_test checks the
                               names asked for and the report against it)
  guest_cases.py --list-named  the cases that run only when named

A case passes only when its steps returned 0, said nothing was wrong, and
reached every check the table names for it: a case that never got to its
checks (no reception, a handheld that did not finish) fails with the
reason, never passes in silence.
"""
import os
import re
import signal
import subprocess
import sys
from dataclasses import dataclass, field

LIB = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(LIB))
# The guest's scratch folder of the cases, on its own /tmp.
WORK = "/tmp/bt"


def look_over_usb_ms():
    """How often the program looks at the lines where a look costs a USB
    transfer, as the program has it."""
    header = os.path.join(ROOT, "qt", "modem_line_monitor.h")
    with open(header) as f:
        found = re.search(r"\bkLookOverUsbMs\s*=\s*([0-9]+)\s*;", f.read())
    if not found:
        sys.exit(f"guest cases: no kLookOverUsbMs in {header}")
    return int(found.group(1))


LOOK_OVER_USB_MS = look_over_usb_ms()
# A pulse that is early comes within this much of the open, while the line
# watch has just started and the driver sends its first report of the lines.
# On a loaded host the handheld may give it late: a run of an early case
# whose pulse came later showed nothing, and is made again, up to
# EARLY_TRIES runs in all. A pulse the program missed fails the case at
# once, however late it came.
EARLY_MS = 200
EARLY_TRIES = 3


@dataclass
class Driver:
    name: str
    device: str
    # Whether it reports CTS; where it does not (cdc_acm), a transfer ends
    # by DSR.
    cts: bool = True
    # The emulated adapter: VENDOR PRODUCT BCD FUNCTION [CHIP], FUNCTION
    # ffs.NAME (FunctionFS, CHIP emulated by bt-guest-handheld) or acm.usb0
    # (the kernel's ACM function); none for the built-in UART.
    gadget: tuple = ()
    # What a reception may cost the adapter in control transfers a second.
    max_control_per_s: int = 3

    @property
    def change(self):
        """The line change that ends a transfer on it, "CTS DSR": CTS drops,
        or DSR where there is no CTS."""
        return "0 1" if self.cts else "1 0"

    def words(self):
        """What a case's step may take of the driver."""
        return {"max_control_per_s": self.max_control_per_s, "cts": int(self.cts)}


# In the order they run: the built-in UART (ttyS0 in loopback), then the USB
# drivers on dummy_hcd, one emulated adapter at a time (a UDC takes one
# gadget).
DRIVERS = [
    Driver("8250", "/dev/ttyS0"),
    Driver("ftdi_sio", "/dev/ttyUSB0", gadget=("0x0403", "0x6001", "0x0600", "ffs.ftdi", "ftdi")),
    Driver("pl2303", "/dev/ttyUSB0", gadget=("0x067b", "0x2303", "0x0300", "ffs.pl2303", "pl2303")),
    Driver("ch341", "/dev/ttyUSB0", gadget=("0x1a86", "0x7523", "0x0254", "ffs.ch341", "ch341")),
    # Looked at on a timer: a control transfer every look.
    Driver("cp210x", "/dev/ttyUSB0", gadget=("0x10c4", "0xea60", "0x0100", "ffs.cp210x", "cp210x"),
           max_control_per_s=1000 // LOOK_OVER_USB_MS + 5),
    Driver("cdc_acm", "/dev/ttyACM0", cts=False, gadget=("0x1d6b", "0x0104", "0x0100", "acm.usb0")),
]
UART = ("8250",)
USB = tuple(d.name for d in DRIVERS[1:])
SERVICES = ("services",)

# What a completed reception checked (guest_steps.sh check_reception): its
# end closed the port with the .mpf files made, the receive file and both
# .mpf files exact.
RECEIVED = ("ended", "received")


@dataclass
class Case:
    name: str
    # The function of guest_steps.sh and its arguments; "{max_control_per_s}"
    # and the like are the driver's (Driver.words).
    step: tuple
    # What the steps must have checked (guest_steps.sh `checked`) to pass.
    checks: tuple
    on: tuple = UART + USB
    # Why a driver cannot show it.
    cannot: dict = field(default_factory=dict)
    # Its pulse must come within EARLY_MS of the open.
    early: bool = False
    named_only: bool = False


def look_reason(case):
    return (f"cp210x counts no line edges and has no TIOCMIWAIT: the lines are looked at every"
            f" {LOOK_OVER_USB_MS} ms, and a pulse shorter than that can be missed"
            f" ({case}-2-looks shows a longer one)")


# Every case, in the order they run on a driver. The pulses of two looks are
# for cp210x alone, where a shorter pulse cannot show; unplug is the last of
# a USB driver's, since the adapter is gone after it. The services cases run
# after the drivers: the program next to ModemManager and brltty
# (scripts/lib/guest_services.sh); the survey only when named.
CASES = [
    Case("modem-status-interrupt", ("case_modem_status_interrupt",), ("interrupt",) + RECEIVED, on=UART),
    Case("cts-drop", ("case_end_by", "0", "1"), RECEIVED,
         cannot={"cdc_acm": "cdc_acm has no CTS: the class carries none, and the driver reports it always up"}),
    Case("dsr-drop", ("case_end_by", "1", "0"), RECEIVED),
    Case("pulse", ("case_pulse", "0", str(EARLY_MS)), RECEIVED, cannot={"cp210x": look_reason("pulse")}),
    Case("pulse-2-looks", ("case_pulse", str(2 * LOOK_OVER_USB_MS), str(EARLY_MS)), RECEIVED, on=("cp210x",)),
    Case("early-pulse", ("case_early_pulse", "0"), ("pulse-came",) + RECEIVED, early=True,
         cannot={"cp210x": look_reason("early-pulse")}),
    Case("early-pulse-2-looks", ("case_early_pulse", str(2 * LOOK_OVER_USB_MS)), ("pulse-came",) + RECEIVED,
         on=("cp210x",), early=True),
    Case("change-before-data", ("case_change_before_data",), ("no-end-before-data",) + RECEIVED),
    Case("lamps", ("case_lamps", "{cts}"), ("lamps",) + RECEIVED),
    Case("status-transfers", ("case_status_transfers", "{max_control_per_s}"), ("transfers",) + RECEIVED,
         cannot={"8250": "a built-in UART is on no bus: a look at its lines is a register read"}),
    Case("late-bytes", ("case_late_bytes",), RECEIVED,
         cannot={"cdc_acm": "the far end's DSR is its open ttyGS0 (f_acm): no bytes can follow its drop"}),
    Case("window", ("case_window",), ("port-closed", "received")),
    Case("unplug", ("case_unplug",), ("hung-up", "kept"), cannot={"8250": "a built-in UART cannot be unplugged"}),
    Case("mm-probe", ("svc_case_run", "case_mm_probe"), ("refused", "names-mm", "rule-applied", "mm-kept-off") + RECEIVED,
         on=SERVICES),
    Case("mm-during-reception", ("svc_case_run", "case_mm_during_reception"), ("told-of-mm",), on=SERVICES),
    Case("root-holder", ("svc_case_run", "case_root_holder"), ("refused", "in-use", "not-mm"), on=SERVICES),
    Case("brltty-takes-ch341", ("svc_case_run", "case_brltty_takes_ch341"), ("named-brltty",), on=SERVICES),
    # It takes about a minute and a half.
    Case("survey", ("svc_case_run", "case_survey"), ("survey",), on=SERVICES, named_only=True),
]


def table():
    """(driver, case) in the order they run; the driver's name is
    "services" for the services cases."""
    for group in [d.name for d in DRIVERS] + list(SERVICES):
        for case in CASES:
            if group in case.on:
                yield group, case


def verdict(case, status, said, checks):
    """("PASS" | "FAIL", why) from the steps' exit status, what they said
    (every step says why it failed) and the checks they reached."""
    if status != 0:
        if not said:
            return "FAIL", f"the case stopped with status {status} and said nothing of why"
        return "FAIL", f"{said} (status {status})"
    if said:
        return "FAIL", said
    missing = [c for c in case.checks if c not in checks]
    if missing:
        return "FAIL", f"the case returned 0 without reaching its checks: {', '.join(missing)}"
    return "PASS", ""


class Console:
    def __init__(self):
        self.out = open("/dev/console", "w", buffering=1)

    def say(self, line):
        self.out.write(line + "\n")


class Steps:
    """The shell of guest_steps.sh, asked one command a line; it answers
    each with one line, "STATUS WHAT IT SAID"."""

    def __init__(self, root):
        self.shell = subprocess.Popen(["/bin/bash", os.path.join(LIB, "guest_steps.sh"), root, WORK],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(self, *words):
        self.shell.stdin.write(" ".join(words) + "\n")
        self.shell.stdin.flush()
        line = self.shell.stdout.readline()
        if not line:
            sys.exit(f"GUEST the steps' shell ended (status {self.shell.wait()}) at: {' '.join(words)}")
        status, _, said = line.rstrip("\n").partition(" ")
        return int(status), said.strip()

    def checks(self):
        """What the last case's steps checked: NAME -> what it found."""
        found = {}
        with open(os.path.join(WORK, "case.checks")) as f:
            for line in f:
                name, _, value = line.rstrip("\n").partition(" ")
                found[name] = value
        return found

    def end(self):
        self.shell.stdin.close()
        self.shell.wait()


class Run:
    def __init__(self, root, wanted, repeat):
        self.console = Console()
        self.steps = Steps(root)
        self.wanted = wanted
        self.repeat = repeat
        self.run = 1

    def say(self, line):
        self.console.say(line)

    def report(self, name, verdict, why=""):
        line = f"CASE {name} {verdict}"
        if self.repeat > 1:
            line += f" run {self.run}" + (":" if why else "")
        self.say(line + (f" {why}" if why else ""))

    def case(self, driver, case):
        """Runs CASE on DRIVER (set up) and reports it."""
        name = f"{driver.name}/{case.name}"
        step = [word.format(**driver.words()) for word in case.step]
        tries = EARLY_TRIES if case.early else 1
        for _ in range(tries):
            status, said = self.steps.ask("case", name, *step)
            checks = self.steps.checks()
            result, why = verdict(case, status, said, checks)
            if result != "PASS" or not case.early:
                break
            came = checks["pulse-came"]
            if float(came.split()[0]) < EARLY_MS:
                break
            self.say(f"GUEST {driver.name}: the pulse came {came} after the open, not within {EARLY_MS} ms:"
                     " once more")
        else:
            result, why = "FAIL", f"in {tries} tries the handheld gave no pulse within {EARLY_MS} ms of the open"
        self.report(name, result, why)

    def group(self, driver, cases):
        """The cases of one driver, with its port set up: what the driver
        cannot show says why, and when the set-up fails, the others fail
        with its reason."""
        runnable = [c for c in cases if driver.name not in c.cannot]
        up, why = (0, "")
        if runnable:
            up, why = self.steps.ask("group", driver.name, driver.device, driver.change, *driver.gadget)
        for case in cases:
            if driver.name in case.cannot:
                self.report(f"{driver.name}/{case.name}", "CANNOT", case.cannot[driver.name])
            elif up != 0:
                self.report(f"{driver.name}/{case.name}", "FAIL", why)
            else:
                self.case(driver, case)
        if runnable:
            self.steps.ask("ungroup")

    def services(self, cases):
        up, why = self.steps.ask("services")
        services = Driver("services", "")
        for case in cases:
            if up != 0:
                self.report(f"services/{case.name}", "FAIL", why)
            else:
                self.case(services, case)

    def all(self):
        for self.run in range(1, self.repeat + 1):
            if self.repeat > 1:
                self.say(f"GUEST run {self.run} of {self.repeat}")
            for driver in DRIVERS:
                cases = [c for d, c in table() if d == driver.name and self.wanted(d, c)]
                if cases:
                    self.group(driver, cases)
            cases = [c for d, c in table() if d == "services" and self.wanted(d, c)]
            if cases:
                self.services(cases)
        self.steps.end()
        self.say("GUEST cases done")


def main(argv):
    if argv in (["--list"], ["--list-named"]):
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # a reader that stops early is no fault
    if argv == ["--list"]:
        for driver, case in table():
            if not case.named_only:
                print(f"{driver}/{case.name}")
        return 0
    if argv == ["--list-named"]:
        for driver, case in table():
            if case.named_only:
                print(f"{driver}/{case.name}")
        return 0
    if len(argv) != 1 or argv[0].startswith("-"):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    asked = os.environ.get("BT_CASES", "all").split() or ["all"]

    def wanted(driver, case):
        if asked == ["all"]:
            return not case.named_only
        return f"{driver}/{case.name}" in asked

    Run(argv[0], wanted, int(os.environ.get("BT_REPEAT", "1"))).all()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
