"""Whole runs for the benchmarks that time programs in pairs: a run into
a new file, timed, and the load average beside it."""
import os
import subprocess
import sys
import time


def run(argv, out):
    """Runs argv into the new file out (its standard output when argv does
    not name out); answers the wall time in seconds."""
    if os.path.exists(out):
        os.unlink(out)
    to_stdout = out not in argv
    with open(out, "wb") if to_stdout else open(os.devnull, "wb") as sink:
        start = time.perf_counter()
        result = subprocess.run(argv, stdout=sink, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed: {result.stderr.decode(errors='replace')}")
    return elapsed


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])
