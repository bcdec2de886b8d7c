"""A phone simulator for the benchmarks: sim/phone-sim started with its
options, its port taken from the first line it prints, stopped by closing
its standard input (--until-stdin-eof). A simulated phone serves one run:
a fresh one for each."""

import select
import subprocess

START_BOUND_S = 30  # for a simulator that hangs before it prints its port


class PhoneSimError(Exception):
    pass


class PhoneSim:
    def __init__(self, exe, options=(), events=subprocess.DEVNULL):
        """events: where its event lines go (a file, DEVNULL, or PIPE to read
        them when it fails to start)."""
        self.process = subprocess.Popen([exe, "--until-stdin-eof"] + list(options), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=events)
        ready, _, _ = select.select([self.process.stdout], [], [], START_BOUND_S)
        self.port = self.process.stdout.readline().decode().strip() if ready else ""
        if not self.port:
            self.process.kill()
            _, errors = self.process.communicate()
            why = ": " + errors.decode(errors="replace") if errors else ""
            raise PhoneSimError("phone-sim printed no port" + why)

    def stop(self):
        """True when the simulator ended by itself, cleanly, once its input closed."""
        self.process.stdin.close()
        try:
            clean = self.process.wait(timeout=5) == 0
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            clean = False
        self.process.stdout.close()
        if self.process.stderr:
            self.process.stderr.close()
        return clean
