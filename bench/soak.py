#!/usr/bin/env python3
"""Soak: many sends in a row through phone-sim with randomly chosen faults,
two at a time (two lanes, each with its own folder, so its own log file).

Each send picks a message (7-bit or UCS2, one SMS or two parts) and a fault
(kind, step, and for a long message maybe only its second part), and gets a
phone-sim of its own with that fault: a phone serves one run, so what a run
leaves on its line (a late reply, a hang-up) never meets the next. The
command runs with a bound; afterwards the run's console lines and the lines
it added to the log file are compared with the lines its fault calls for,
and its exit code with the one it calls for.

Reported: sends, hangs (killed at the bound), crashes (ended by a signal),
wrong exit codes, torn or lost log lines, and simulator processes that did
not end cleanly. Exit code 1 when any of them is not zero.
"""
import argparse
import collections
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from log_lines import (HUNG_UP, NO_REPLY, OPENED, PORTS_HINT, SENDING, SENT, START, UNKNOWN_CMS_ERROR, part_sent,
                       partly_sent, phone_said, timed_out)
from phone_sim import PhoneSim

REPLY_TIMEOUT_S = 2  # the test build's (rivazivov-quick)
# A silent ATE0 is waited for two thirds of the time-out, then the recovery
# asks AT+CMGF? (answered) and writes ATE0 again (silent): the silence line
# names all it waited, 3.3 s.
SILENT_FIRST_COMMAND_S = int(REPLY_TIMEOUT_S * 2 / 3 + REPLY_TIMEOUT_S)
RUN_BOUND_S = 20     # a run that takes longer hangs
LATE_MS = 1000       # late, but within the reply time-out and the first command's patience

# Faults that end the run, with the line that says why and the run's exit
# code. The no-reply line follows silence and failures (exit 5), never the
# phone's own error result; a run that got no answer ends with the hint.
FAILING = {
    "silence": (timed_out(REPLY_TIMEOUT_S), 5),
    "error": (phone_said("ERROR"), 4),
    "cms": (UNKNOWN_CMS_ERROR, 4),
    "hangup": (HUNG_UP, 5),
}
SURVIVED = ["split", "unsolicited", "late:%d" % LATE_MS, "flood", "zero"]
KINDS = list(FAILING) + SURVIVED
STEPS = ["ate0", "cmgf", "cscs", "cmgs", "pdu"]


class Message:
    def __init__(self, name, text, ucs2, parts):
        self.name, self.text, self.ucs2, self.parts = name, text, ucs2, parts


MESSAGES = [
    Message("7bit", "Hello", False, 1),
    Message("ucs2", "Привет", True, 1),
    Message("7bit-2parts", "x" * 200 + " end", False, 2),
    Message("ucs2-2parts", "ж" * 100, True, 2),
]


class Fault:
    def __init__(self, kind, step, part):
        self.kind, self.step, self.part = kind, step, part

    def text(self):
        """The fault as phone-sim's --fault takes it: STEP:KIND[@PART]; empty for none."""
        if self.kind is None:
            return ""
        return "%s:%s%s" % (self.step, self.kind, "@%d" % self.part if self.part else "")

    def strikes(self, message):
        """Whether the faulty step occurs in the message's dialogue."""
        if self.kind is None or (self.step == "cscs" and not message.ucs2):
            return False
        return not self.part or message.parts >= self.part


def expected_outcome(message, fault):
    """(exit code, log lines) the run must end with."""
    lines = [START, OPENED, SENDING]
    part_lines = [part_sent(k, message.parts) for k in range(1, message.parts + 1)]
    kind = fault.kind.split(":")[0] if fault.kind else None
    if kind in FAILING and fault.strikes(message):
        why, code = FAILING[kind]
        if kind == "silence" and fault.step == "ate0":
            why = timed_out(SILENT_FIRST_COMMAND_S)
        failure = [why, NO_REPLY] if code == 5 else [why]
        if fault.part == 2:
            return 6, lines + part_lines[:1] + failure + [partly_sent(1, message.parts)]
        return code, lines + failure + ([PORTS_HINT] if code == 5 else [])
    if message.parts > 1:
        lines += part_lines
    return 0, lines + [SENT]


def pick(rng):
    message = rng.choice(MESSAGES)
    if rng.random() < 0.1:
        return message, Fault(None, None, 0)
    step = rng.choice(STEPS)
    part = 2 if step in ("cmgs", "pdu") and message.parts > 1 and rng.random() < 0.5 else 0
    return message, Fault(rng.choice(KINDS), step, part)


class Totals:
    def __init__(self):
        self.lock = threading.Lock()
        self.counts = collections.Counter()
        self.problems = []
        self.walls = []

    def add(self, key, problem=None, amount=1):
        with self.lock:
            self.counts[key] += amount
            if problem and len(self.problems) < 30:
                self.problems.append(problem)


def log_lines(folder, offsets):
    """Lines added to the folder's log files since offsets; offsets updated."""
    added = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".txt"):
            continue
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            f.seek(offsets.get(name, 0))
            data = f.read()
        offsets[name] = offsets.get(name, 0) + len(data)
        added.append(data)
    return b"".join(added)


LINE = re.compile(rb"^\d\d:\d\d:\d\d (.*)$")


def texts(raw, encoding):
    """The texts of "hh:mm:ss text" lines; None for a line not of that form."""
    lines = raw.split(b"\n")
    unended = lines.pop()
    out = []
    for line in lines:
        m = LINE.match(line)
        out.append(m.group(1).decode(encoding, "replace") if m else None)
    if unended:
        out.append(None)  # a line cut off
    return out


def lane(name, sends, seed, command, phone_exe, folder, totals):
    rng = random.Random(seed)
    exe = os.path.join(folder, os.path.basename(command))
    shutil.copy2(command, exe)
    offsets = {}
    env = dict(os.environ, LC_ALL="C.UTF-8")
    for i in range(sends):
        message, fault = pick(rng)
        fault_text = fault.text()
        phone = PhoneSim(phone_exe, ["--quiet"] + (["--fault", fault_text] if fault_text else []), subprocess.PIPE)
        code, lines = expected_outcome(message, fault)
        what = "%s #%d %s fault=%s" % (name, i, message.name, fault_text or "none")
        start = time.monotonic()
        try:
            run = subprocess.run([exe, phone.port, "79210000000", message.text], cwd=folder, env=env,
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_BOUND_S)
        except subprocess.TimeoutExpired:
            totals.add("hangs", what + ": killed after %d s" % RUN_BOUND_S)
            continue
        finally:
            with totals.lock:
                totals.walls.append(time.monotonic() - start)
            if not phone.stop():
                totals.add("simulators not ending cleanly", what)
        totals.add("sends")
        totals.add("sent" if run.returncode == 0 else "not sent")
        if run.returncode < 0:
            totals.add("crashes", what + ": signal %d" % -run.returncode)
        elif run.returncode != code:
            totals.add("wrong exit codes", what + ": exit %d, not %d" % (run.returncode, code))
        logged = texts(log_lines(folder, offsets), "cp1251")
        shown = texts(run.stdout, "utf-8")
        for where, got in (("log", logged), ("console", shown)):
            if got != lines:
                missing = sum((collections.Counter(lines) - collections.Counter(got)).values())
                torn = sum(1 for line in got if line is None or line not in lines)
                totals.add("torn or lost log lines", "%s: %s lines %r, expected %r" % (what, where, got, lines),
                           max(missing, torn, 1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=500, help="sends in all (default 500)")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--command", required=True, help="rivazivov-quick")
    parser.add_argument("--phone-sim", required=True)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)

    totals = Totals()
    began = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="rivazivov-soak-") as root:
        threads = []
        for index, name in enumerate(("lane A", "lane B")):
            folder = os.path.join(root, "lane%d" % index)
            os.mkdir(folder)
            sends = args.count // 2 + (args.count % 2 if index == 0 else 0)
            threads.append(threading.Thread(target=lane, args=(name, sends, seed + index, args.command,
                                                               args.phone_sim, folder, totals)))
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    elapsed = time.monotonic() - began

    c = totals.counts
    walls = sorted(totals.walls)
    print("soak: %d sends, two at a time, in %.0f s (seed %d)" % (c["sends"] + c["hangs"], elapsed, seed))
    print("  sent %d, not sent %d (as the faults call for)" % (c["sent"], c["not sent"]))
    if walls:
        print("  run time: median %.2f s, max %.2f s (bound %d s)" % (walls[len(walls) // 2], walls[-1], RUN_BOUND_S))
    failures = ["hangs", "crashes", "wrong exit codes", "torn or lost log lines", "simulators not ending cleanly"]
    for key in failures:
        print("  %s: %d" % (key, c[key]))
    for problem in totals.problems:
        print("  ! " + problem)
    bad = any(c[key] for key in failures)
    print("soak: " + ("FAILED" if bad else "passed"))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
