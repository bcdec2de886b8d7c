#!/usr/bin/env python3
"""End-to-end benchmark of one send: the real rivazivov executable against the
phone simulator answering at once, compared with gnokii and gammu on the same
simulated phone. Every run gets a simulator of its own, started before its
clock starts: a simulated phone serves one client. Called by
bench/e2e_bench.sh.

The floor: a reply is taken as soon as its final result line (or the prompt)
is whole, so against a phone that answers at once a send costs its start-up
and a round trip through the pty per reply; gnokii, which also reads each
reply as it comes, is the yardstick. Targets are reported, not asserted: the
exit code is non-zero only when something failed to run."""

import argparse
import fcntl
import glob
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import log_lines
from phone_sim import PhoneSim, PhoneSimError

NUMBER = "79210000000"
TARGET_WALL_OVER_GNOKII = 1.2
TARGET_CPU_MS = 10.0
TARGET_RSS_KIB = 4096
TARGET_GAMMU_RATIO = 8.0

SENT_LINE = log_lines.ansi(log_lines.SENT)


def text_of_length(piece, length):
    return (piece * (length // len(piece) + 1))[:length]


def seven_bit_parts(text):
    """Parts of a 7-bit text of basic GSM characters: 160 in one SMS, 153 per
    part of a concatenated one (the rest of the part is its header)."""
    return 1 if len(text) <= 160 else math.ceil(len(text) / 153)


def ucs2_parts(text):
    return 1 if len(text) <= 70 else math.ceil(len(text) / 67)


class Case:
    def __init__(self, name, text, ucs2):
        self.name = name
        self.text = text
        self.ucs2 = ucs2
        self.parts = ucs2_parts(text) if ucs2 else seven_bit_parts(text)
        # ATE0, AT+CMGF (, AT+CSCS), then the prompt and the PDU's OK per part.
        self.replies = (3 if ucs2 else 2) + 2 * self.parts

    def rivazivov_args(self):
        return [self.text, "ru"] if self.ucs2 else [self.text]

    def gammu_args(self):
        return ["sendsms", "TEXT", NUMBER, "-text", self.text] + (["-unicode"] if self.ucs2 else [])

    def text_file(self, folder):
        """gnokii takes the text from standard input (and picks UCS2 itself)."""
        path = os.path.join(folder, "gnokii-text.in")  # not *.txt: those are the logs
        with open(path, "w", encoding="utf-8") as out:
            out.write(self.text)
        return path


CASES = [
    Case("7-bit \"Hello\"", "Hello", False),
    Case("UCS2, 70 characters",
         text_of_length("Съешь же ещё этих мягких французских булок, да выпей чаю. ", 70), True),
    Case("7-bit, 400 characters",
         text_of_length("The quick brown fox jumps over the lazy dog 0123456789. ", 400), False),
]
GAMMU_CASES = CASES[:2]
GNOKII_CASES = CASES[:2]


class Failure(Exception):
    pass


class Run:
    def __init__(self, wall_ms, cpu_ms, rss_kib):
        self.wall_ms = wall_ms
        self.cpu_ms = cpu_ms
        self.rss_kib = rss_kib


def timed_run(launcher, argv, env, input_path=None):
    """Runs argv through measured_run (no input, or the file's; output thrown
    away): the wall time from fork to reaping, and the program's own CPU time
    and peak RSS from wait4."""
    keep = ["--keep-input"] if input_path else []
    with open(input_path or os.devnull, "rb") as source:
        done = subprocess.run([launcher] + keep + argv, env=env, stdin=source, capture_output=True, text=True,
                              check=True)
    fields = dict(item.split("=") for item in done.stdout.split())
    if fields["exit"] != "0":
        raise Failure(f"{os.path.basename(argv[0])} exited with {fields['exit']}")
    return Run(int(fields["wall_us"]) / 1000, (int(fields["user_us"]) + int(fields["sys_us"])) / 1000,
               int(fields["maxrss_kib"]))


class Simulator:
    """A phone simulator whose events go to a file of their own."""

    def __init__(self, phone_sim, folder, options=(), name="phone-sim"):
        self.events_path = os.path.join(folder, name + ".events")
        with open(self.events_path, "w") as events:
            self.phone = PhoneSim(phone_sim, options, events)
        self.port = self.phone.port

    def delivered_count(self, text):
        expected = f"delivered to {NUMBER}: {text}\n"
        with open(self.events_path, encoding="utf-8", errors="replace") as events:
            return sum(1 for line in events if line.endswith(expected))

    def stop(self):
        self.phone.stop()


def wait_delivered(sim, text, count):
    """The simulator logs a delivery on its own thread: give it a moment."""
    for _ in range(50):
        if sim.delivered_count(text) >= count:
            return
        time.sleep(0.02)
    raise Failure(f"the phone got {sim.delivered_count(text)} of {count} messages \"{text[:20]}...\"")


def log_growth(folder, before):
    logs = glob.glob(os.path.join(folder, "*.txt"))
    data = b"".join(open(path, "rb").read() for path in sorted(logs))
    return data[before:], len(data)


def send_once(launcher, phone_sim, folder, case, argv_for, env, input_path=None):
    """One timed send through a simulator of its own; the message must arrive."""
    sim = Simulator(phone_sim, folder)
    try:
        run = timed_run(launcher, argv_for(sim), env, input_path)
        wait_delivered(sim, case.text, 1)
    finally:
        sim.stop()
    return run


def bench_rivazivov(launcher, exe, phone_sim, case, count, folder):
    runs = []
    _, log_size = log_growth(folder, 0)
    for _ in range(count):
        runs.append(send_once(launcher, phone_sim, folder, case,
                              lambda sim: [exe, sim.port, NUMBER] + case.rivazivov_args(), dict(os.environ)))
        added, log_size = log_growth(folder, log_size)
        if not added.rstrip(b"\n").endswith(SENT_LINE):
            raise Failure(f"rivazivov did not log a sent message for {case.name}:\n"
                          + added.decode("cp1251", "replace"))
    return runs


def bench_gammu(launcher, phone_sim, case, count, folder):
    config = os.path.join(folder, "gammurc")
    env = dict(os.environ, LC_ALL="C.UTF-8")
    gammu = shutil.which("gammu")

    def gammu_on(sim):
        # Only the pty: no lock files, no clock setting, no debug log.
        with open(config, "w") as out:
            out.write(f"[gammu]\ndevice = {sim.port}\nconnection = at\n"
                      "use_locking = no\nsynchronizetime = no\nlogformat = nothing\n")
        return [gammu, "-c", config] + case.gammu_args()

    return [send_once(launcher, phone_sim, folder, case, gammu_on, env) for _ in range(count)]


def bench_gnokii(launcher, phone_sim, case, count, folder):
    config = os.path.join(folder, "gnokiirc")
    env = dict(os.environ, LC_ALL="C.UTF-8")
    gnokii = shutil.which("gnokii")
    text = case.text_file(folder)

    def gnokii_on(sim):
        # The AT driver on the pty, no lock files, no debug log.
        with open(config, "w") as out:
            out.write(f"[global]\nport = {sim.port}\nmodel = AT\nconnection = serial\nuse_locking = no\n"
                      "serial_baudrate = 9600\n[logging]\ndebug = off\n")
        return [gnokii, "--config", config, "--sendsms", NUMBER]

    return [send_once(launcher, phone_sim, folder, case, gnokii_on, env, text) for _ in range(count)]


def median(values):
    return statistics.median(values)


def mark(met):
    return "met" if met else "MISSED"


def report_rivazivov(results):
    print(f"{'case':24} {'replies':>7} {'wall ms: median (min-max)':>27} "
          f"{'CPU ms: median (max)':>21} {'peak RSS KiB (max)':>18}")
    for case, runs in results:
        walls = [r.wall_ms for r in runs]
        cpus = [r.cpu_ms for r in runs]
        wall = f"{median(walls):.1f} ({min(walls):.1f}-{max(walls):.1f})"
        cpu = f"{median(cpus):.1f} ({max(cpus):.1f})"
        print(f"{case.name:24} {case.replies:>7} {wall:>27} {cpu:>21} {max(r.rss_kib for r in runs):>18}")


def report_targets(results, gnokii_results, gammu_results):
    print("\nTargets:")
    for case, ratio in gnokii_results:
        print(f"  {case.name}: median wall {ratio:.2f} x gnokii's (<= {TARGET_WALL_OVER_GNOKII}): "
              f"{mark(ratio <= TARGET_WALL_OVER_GNOKII)}")
    # CPU, like wall time, is judged on each case's median: a single send
    # can be slowed by whatever else the machine runs. The worst is shown.
    all_runs = [r for _, runs in results for r in runs]
    cpu = max(median([r.cpu_ms for r in runs]) for _, runs in results)
    worst_cpu = max(r.cpu_ms for r in all_runs)
    rss = max(r.rss_kib for r in all_runs)
    print(f"  CPU per send, highest case median {cpu:.1f} ms, worst single send {worst_cpu:.1f} ms "
          f"(<= {TARGET_CPU_MS:.0f} ms): {mark(cpu <= TARGET_CPU_MS)}")
    print(f"  peak RSS, worst {rss} KiB (<= {TARGET_RSS_KIB} KiB): {mark(rss <= TARGET_RSS_KIB)}")
    for case, ratio in gammu_results:
        print(f"  {case.name}: gammu / rivazivov {ratio:.1f} (>= {TARGET_GAMMU_RATIO:.0f}): "
              f"{mark(ratio >= TARGET_GAMMU_RATIO)}")


def report_peer(title, results, peer_runs, ours_over_peer):
    """ours_over_peer: the ratio as rivazivov / peer (gnokii) or peer / rivazivov (gammu)."""
    label = "rivazivov/peer" if ours_over_peer else "peer/rivazivov"
    print(f"\n{title:24} {'runs':>4} {'wall ms: median (min-max)':>27} {'CPU ms':>7} "
          f"{'RSS KiB':>8} {label:>16}")
    ratios = []
    ours = {case.name: median([r.wall_ms for r in runs]) for case, runs in results}
    for case, runs in peer_runs:
        walls = [r.wall_ms for r in runs]
        ratio = ours[case.name] / median(walls) if ours_over_peer else median(walls) / ours[case.name]
        ratios.append((case, ratio))
        wall = f"{median(walls):.1f} ({min(walls):.1f}-{max(walls):.1f})"
        print(f"{case.name:24} {len(runs):>4} {wall:>27} {median([r.cpu_ms for r in runs]):>7.1f} "
              f"{max(r.rss_kib for r in runs):>8} {ratio:>16.2f}")
    return ratios


# rivazivov ports on 16 ports at once, each misbehaving in its own way and one
# ready: the whole command is bounded at about 2 s however the ports behave.
# Each run gets 16 fresh simulators.
PORTS_TARGET_MS = 2000
PORTS_MIX = (
    [("silent", ["--fault", "any:silence"])] * 8
    + [("flooding", ["--fault", "any:flood:10000000"])] * 2
    + [("hanging up", ["--fault", "any:hangup"])] * 2
    + [("answering after 10 s", ["--fault", "any:late:10000"])] * 2
    + [("SIM wants its PIN", ["--sim", "SIM PIN", "--registration", "0"])]
    + [("ready", [])]
)


def ports_once(launcher, exe, phone_sim, folder):
    sims = []
    try:
        for i, (_, options) in enumerate(PORTS_MIX):
            sims.append(Simulator(phone_sim, folder, options, f"ports-{i}"))
        return timed_run(launcher, [exe, "ports"] + [sim.port for sim in sims], dict(os.environ))
    finally:
        for sim in sims:
            sim.stop()


def bench_ports(launcher, exe, phone_sim, count, folder):
    runs = [ports_once(launcher, exe, phone_sim, folder) for _ in range(count)]
    walls = [r.wall_ms for r in runs]
    names = [name for name, _ in PORTS_MIX]
    kinds = ", ".join(f"{names.count(name)} {name}" for name in dict.fromkeys(names))
    print(f"\nrivazivov ports, {len(PORTS_MIX)} ports at once ({kinds}), {count} runs:")
    print(f"  wall median {median(walls):.1f} ms (min {min(walls):.1f}, max {max(walls):.1f}); "
          f"CPU median {median([r.cpu_ms for r in runs]):.1f} ms; peak RSS {max(r.rss_kib for r in runs)} KiB")
    print(f"  worst wall {max(walls):.1f} ms (<= {PORTS_TARGET_MS} ms): {mark(max(walls) <= PORTS_TARGET_MS)}")


# A burst of alerts at one phone: 10 runs started at once (a few ms apart, so
# that the order they come in is known), each waiting its turn for the port.
# All must send, exit 0, in the order they came; the whole burst should take
# no longer than the same 10 sends made one after another (within 5 %), or,
# where the starts' spread is longer, than the last start and one send.
BURST_RUNS = 10
BURST_STAGGER_S = 0.01
BURST_TARGET_RATIO = 1.05


def delivered_texts(sim):
    prefix = f"delivered to {NUMBER}: "
    with open(sim.events_path, encoding="utf-8", errors="replace") as events:
        return [line.split(prefix, 1)[1].rstrip("\n") for line in events if prefix in line]


def burst_once(exe, phone_sim, folder, at_once, index):
    sim = Simulator(phone_sim, folder, (), f"burst-{index}")
    texts = [f"burst {i}" for i in range(BURST_RUNS)]
    try:
        start = time.monotonic()
        last_start = start
        if at_once:
            runs = []
            for text in texts:
                if runs:
                    time.sleep(BURST_STAGGER_S)
                last_start = time.monotonic()
                runs.append(subprocess.Popen([exe, sim.port, NUMBER, text], stdin=subprocess.DEVNULL,
                                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            codes = [run.wait(timeout=120) for run in runs]
        else:
            codes = [subprocess.run([exe, sim.port, NUMBER, text], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120).returncode
                     for text in texts]
        wall_ms = (time.monotonic() - start) * 1000
        for _ in range(50):
            if len(delivered_texts(sim)) >= BURST_RUNS:
                break
            time.sleep(0.02)
        delivered = delivered_texts(sim)
    finally:
        sim.stop()
    if any(codes):
        raise Failure(f"a run of the {'burst' if at_once else 'series'} exited with {codes}")
    return wall_ms, delivered == texts, (last_start - start) * 1000


def bench_burst(exe, phone_sim, count, folder):
    rounds = max(1, min(count, 5))
    series = [burst_once(exe, phone_sim, folder, False, i) for i in range(rounds)]
    bursts = [burst_once(exe, phone_sim, folder, True, rounds + i) for i in range(rounds)]
    series_ms = median([wall for wall, _, _ in series])
    burst_ms = median([wall for wall, _, _ in bursts])
    in_order = all(ordered for _, ordered, _ in bursts)
    # A burst cannot end before its last run has started and sent.
    spread_ms = median([last for _, _, last in bursts]) + series_ms / BURST_RUNS
    bound_ms = max(series_ms, spread_ms)
    ratio = burst_ms / bound_ms
    print(f"\n{BURST_RUNS} runs at once on one phone (each waits its turn), {rounds} rounds:")
    print(f"  burst median {burst_ms:.0f} ms (min {min(w for w, _, _ in bursts):.0f}, "
          f"max {max(w for w, _, _ in bursts):.0f}); "
          f"{BURST_RUNS} sends one after another median {series_ms:.0f} ms; "
          f"the last start and one send {spread_ms:.0f} ms")
    print(f"  all sent, exit 0, in arrival order: {mark(in_order)}")
    print(f"  burst / the longer of those {ratio:.3f} (<= {BURST_TARGET_RATIO}): {mark(ratio <= BURST_TARGET_RATIO)}")


def run_pdu_bench(pdu_bench, folder):
    out = os.path.join(folder, "pdu_bench.json")
    subprocess.run([pdu_bench, f"--benchmark_out={out}", "--benchmark_out_format=json"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as data:
        benchmarks = json.load(data)["benchmarks"]
    print("\nPDU builders (Google Benchmark):")
    for b in benchmarks:
        scale = {"ns": 1, "us": 1e3, "ms": 1e6}[b.get("time_unit", "ns")]
        print(f"  {b['name']:24} {b['real_time'] * scale:10.0f} ns per PDU")


# A send with --report against the simulator's immediate report, next to a
# plain send of the same text: the difference is the report's own round trip
# (the routing's questions, the report, the routing put back), no fixed pause.
DELIVERED_PREFIX = log_lines.ansi(log_lines.DELIVERED)


def bench_report(launcher, exe, phone_sim, count, folder):
    case = CASES[0]
    plain, reported = [], []
    _, log_size = log_growth(folder, 0)
    for _ in range(count):
        plain.append(send_once(launcher, phone_sim, folder, case,
                               lambda sim: [exe, sim.port, NUMBER, case.text], dict(os.environ)))
        reported.append(send_once(launcher, phone_sim, folder, case,
                                  lambda sim: [exe, "--report", sim.port, NUMBER, case.text], dict(os.environ)))
        added, log_size = log_growth(folder, log_size)
        last = added.rstrip(b"\n").split(b"\n")[-1]
        if DELIVERED_PREFIX not in last:
            raise Failure("rivazivov --report did not log a delivery:\n" + added.decode("cp1251", "replace"))
    print(f"\n--report against the simulator's immediate report, {count} sends of {case.name} each")
    print(f"{'':24} {'wall ms median (min-max)':>27} {'cpu ms':>7} {'rss KiB':>8}")
    for name, runs in (("plain send", plain), ("send with --report", reported)):
        walls = [r.wall_ms for r in runs]
        print(f"{name:24} {statistics.median(walls):>10.1f} ({min(walls):.1f}-{max(walls):.1f})"
              f"{statistics.median([r.cpu_ms for r in runs]):>12.1f} {max(r.rss_kib for r in runs):>8}")
    added_ms = statistics.median([r.wall_ms for r in reported]) - statistics.median([r.wall_ms for r in plain])
    print(f"added by --report: {added_ms:.1f} ms (AT+CSMS?, AT+CNMI?, AT+CNMI= and the routing put back, "
          f"each taken as soon as it is whole; the immediate report comes with +CMGS)")


# A phone left in text entry by a run that was killed, of each kind of
# phone as the simulator's --chained gives it, and the hand-over after a
# run that gave up on a slow phone: how long each takes, and whether the
# message went. Figures, not targets: a kind the run cannot bring back in
# step shows as not sent.
CHAINED_KINDS = ("carried", "error", "first", "ignore")
RECOVERY_TIMEOUT_S = "5"
HANDOVER_LATENCY_MS = "1500"


def quiet_run(argv, timeout=120):
    start = time.monotonic()
    code = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=timeout).returncode
    return (time.monotonic() - start) * 1000, code


def recovery_once(exe, phone_sim, folder, kind, index):
    sim = Simulator(phone_sim, folder, ("--in-text-entry", "--chained", kind), f"stuck-{kind}-{index}")
    try:
        wall_ms, code = quiet_run([exe, "--timeout", RECOVERY_TIMEOUT_S, sim.port, NUMBER, "stuck"])
        time.sleep(0.05)
        sent = code == 0 and delivered_texts(sim) == ["stuck"]
    finally:
        sim.stop()
    return wall_ms, code, sent


def handover_once(exe, phone_sim, folder, kind, index):
    """The first run gives up (--timeout 1 on a phone 1.5 s late); the
    second, queued behind it, must send its own message; its wall time from
    its own start."""
    sim = Simulator(phone_sim, folder, ("--latency", HANDOVER_LATENCY_MS, "--chained", kind), f"handover-{kind}-{index}")
    try:
        first = subprocess.Popen([exe, "--timeout", "1", sim.port, NUMBER, "first"], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.2)
        wall_ms, code = quiet_run([exe, "--timeout", RECOVERY_TIMEOUT_S, sim.port, NUMBER, "second"])
        first.wait(timeout=60)
        time.sleep(0.05)
        sent = code == 0 and delivered_texts(sim) == ["second"]
    finally:
        sim.stop()
    return wall_ms, code, sent


def bench_recovery(exe, phone_sim, count, folder):
    rounds = max(1, min(count, 3))
    for title, once in (("a phone left in text entry (--in-text-entry), --timeout " + RECOVERY_TIMEOUT_S, recovery_once),
                        ("the run after one that gave up (--latency " + HANDOVER_LATENCY_MS +
                         ", the first --timeout 1, the second queued with --timeout " + RECOVERY_TIMEOUT_S + ")",
                         handover_once)):
        print(f"\n{title}, {rounds} rounds per kind of phone:")
        for kind in CHAINED_KINDS:
            results = [once(exe, phone_sim, folder, kind, i) for i in range(rounds)]
            walls = [wall for wall, _, _ in results]
            sent = sum(1 for _, _, ok in results if ok)
            codes = sorted({code for _, code, _ in results})
            print(f"  --chained {kind:8} wall median {statistics.median(walls):7.0f} ms "
                  f"(min {min(walls):.0f}, max {max(walls):.0f}); sent {sent} of {rounds}; exit codes {codes}")


# Spooled alerts: 10 calls of --spool one after another (each must return
# within 20 ms), against the same 10 sends made directly one after another
# on a fresh phone; the drain, from the first call to the last delivery,
# should take no longer than the series (within 5 %), all sent in order.
# With --report and each report 5 s after its send: the drain against ten
# direct runs that each wait for their report.
SPOOL_MESSAGES = 10
SPOOL_CALL_TARGET_MS = 20
SPOOL_TARGET_RATIO = 1.05
SPOOL_REPORT_LATE_MS = 5000
SPOOL_REPLY_LATENCY_MS = 20
SPOOL_REPORT_RATIO = 1.1


def sender_ended(spool):
    """No sender holds a lock of the spool (it ends once every awaited report is in)."""
    for name in os.listdir(spool):
        if not name.endswith(".lock"):
            continue
        with open(os.path.join(spool, name), "rb+") as lock:
            try:
                fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                return False
    return True


def spool_drained(sim, spool, count, reported, bound_s=600):
    end = time.monotonic() + bound_s
    while time.monotonic() < end:
        waiting = [name for name in os.listdir(spool) if name.endswith(".sms")] if os.path.isdir(spool) else []
        if len(delivered_texts(sim)) >= count and not waiting and (not reported or sender_ended(spool)):
            return True
        time.sleep(0.005)
    return False


def spool_once(exe, phone_sim, folder, index, report):
    # A phone that takes its time over each reply, as a real one does: the
    # ten calls' own milliseconds then do not bound the drain.
    options = ("--report", "delivered", "--report-late", str(SPOOL_REPORT_LATE_MS)) if report else (
        "--latency", str(SPOOL_REPLY_LATENCY_MS))
    extra = ["--report"] if report else []
    texts = [f"spooled {i}" for i in range(SPOOL_MESSAGES)]
    series_sim = Simulator(phone_sim, folder, options, f"spool-series-{index}")
    try:
        start = time.monotonic()
        for text in texts:
            subprocess.run([exe] + extra + [series_sim.port, NUMBER, text], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        series_ms = (time.monotonic() - start) * 1000
    finally:
        series_sim.stop()
    sim = Simulator(phone_sim, folder, options, f"spool-{index}")
    spool = os.path.join(folder, f"spool-{index}")
    env = dict(os.environ, RIVAZIVOV_SPOOL_DIR=spool)
    try:
        calls = []
        start = time.monotonic()
        for text in texts:
            called = time.monotonic()
            code = subprocess.run([exe, "--spool"] + extra + [sim.port, NUMBER, text], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                                  timeout=60).returncode
            calls.append((time.monotonic() - called) * 1000)
            if code:
                raise Failure(f"rivazivov --spool exited with {code}")
        if not spool_drained(sim, spool, SPOOL_MESSAGES, report):
            raise Failure("the spool was not drained")
        drain_ms = (time.monotonic() - start) * 1000
        in_order = delivered_texts(sim) == texts
    finally:
        sim.stop()
    return calls, drain_ms, series_ms, in_order


def bench_spool(exe, phone_sim, count, folder, report):
    rounds = 1 if report else max(1, min(count, 5))
    runs = [spool_once(exe, phone_sim, folder, f"{'r' if report else 'p'}{i}", report) for i in range(rounds)]
    calls = [ms for run in runs for ms in run[0]]
    drain_ms = median([run[1] for run in runs])
    series_ms = median([run[2] for run in runs])
    ratio = drain_ms / series_ms
    what = ("with --report, each report 5 s after its send" if report
            else f"each reply {SPOOL_REPLY_LATENCY_MS} ms after its command")
    print(f"\n{SPOOL_MESSAGES} spooled alerts ({what}), {rounds} round(s):")
    print(f"  each call: median {median(calls):.1f} ms, worst {max(calls):.1f} ms "
          f"(<= {SPOOL_CALL_TARGET_MS} ms): {mark(max(calls) <= SPOOL_CALL_TARGET_MS)}")
    print(f"  drain median {drain_ms:.0f} ms, all in order: {mark(all(run[3] for run in runs))}; "
          f"{SPOOL_MESSAGES} direct runs one after another {series_ms:.0f} ms; drain / series {ratio:.3f}"
          + ("" if report else f" (<= {SPOOL_TARGET_RATIO}): {mark(ratio <= SPOOL_TARGET_RATIO)}"))
    if report:
        # The ten sends alone: the direct runs less their ten report waits.
        sends_ms = series_ms - SPOOL_MESSAGES * SPOOL_REPORT_LATE_MS
        bound_ms = SPOOL_REPORT_RATIO * (sends_ms + SPOOL_REPORT_LATE_MS)
        print(f"  every report in {drain_ms:.0f} ms against {SPOOL_REPORT_RATIO} x (ten sends + "
              f"{SPOOL_REPORT_LATE_MS / 1000:.0f} s) = {bound_ms:.0f} ms: {mark(drain_ms <= bound_ms)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="build folder with app/, sim/ and bench/")
    parser.add_argument("--count", type=int, default=20, help="sends per case")
    parser.add_argument("--gammu-count", type=int, default=None,
                        help="gammu sends per case (default: up to 5); 0 runs neither peer, else gnokii runs --count")
    parser.add_argument("--only", default="sends,ports,burst,report,pdu",
                        help="comma-separated parts to run: sends, ports, burst, report, pdu, and on their "
                             "own recovery (a minute or two of slow phones), spool, spool-report "
                             "(default: all but those three)")
    args = parser.parse_args()
    gammu_count = args.gammu_count if args.gammu_count is not None else min(args.count, 5)

    folder = tempfile.mkdtemp(prefix="rivazivov-bench-")
    try:
        # The executable writes its log beside itself.
        launcher = os.path.join(args.build, "bench", "measured_run")
        exe = shutil.copy(os.path.join(args.build, "app", "rivazivov"), folder)
        phone_sim = os.path.join(args.build, "sim", "phone-sim")
        parts = set(args.only.split(","))
        if "sends" in parts:
            peers = f", {args.count} with gnokii, {gammu_count} with gammu" if gammu_count > 0 else ""
            print(f"a phone simulator per send, instant replies; {args.count} sends per case{peers}\n")
            results = [(case, bench_rivazivov(launcher, exe, phone_sim, case, args.count, folder)) for case in CASES]
            report_rivazivov(results)
            gnokii_ratios, gammu_ratios = [], []
            if gammu_count > 0:
                gnokii_runs = [(case, bench_gnokii(launcher, phone_sim, case, args.count, folder))
                               for case in GNOKII_CASES]
                gnokii_ratios = report_peer("gnokii --sendsms", results, gnokii_runs, True)
                gammu_runs = [(case, bench_gammu(launcher, phone_sim, case, gammu_count, folder))
                              for case in GAMMU_CASES]
                gammu_ratios = report_peer("gammu sendsms", results, gammu_runs, False)
            report_targets(results, gnokii_ratios, gammu_ratios)
        if "ports" in parts:
            bench_ports(launcher, exe, phone_sim, args.count, folder)
        if "burst" in parts:
            bench_burst(exe, phone_sim, args.count, folder)
        if "spool" in parts:
            bench_spool(exe, phone_sim, args.count, folder, False)
        if "spool-report" in parts:
            bench_spool(exe, phone_sim, args.count, folder, True)
        if "report" in parts:
            bench_report(launcher, exe, phone_sim, args.count, folder)
        if "recovery" in parts:
            bench_recovery(exe, phone_sim, args.count, folder)
        if "pdu" in parts:
            run_pdu_bench(os.path.join(args.build, "bench", "pdu_bench"), folder)
    except (Failure, PhoneSimError, OSError, subprocess.SubprocessError) as failure:
        print(f"e2e_bench: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
