"""Whole-program encode speed: ztcompress at every level beside lz4 -1,
gzip -1 and gzip -9, on the two 32 MiB corpora; level 9 on two threads against one; and,
with --big, the peak resident memory for a 1 GiB input.

Runs are interleaved and medians reported.  Every program is started by GNU
time, a small process, which reports its peak resident memory.

    python3 bench/encode.py BUILD [ROUNDS] [--big]

ztcompress is run as `ztcompress -q -f -LEVEL -TTHREADS INFILE OUTFILE`;
$ZT_COMPRESS names another program that takes the same arguments.  The
corpora are the ones bench/compare.py makes in BUILD/corpora."""
import os
import statistics
import subprocess
import sys
import time

LEVELS = range(1, 10)
BIG = 1 << 30


def run(argv, stdout_path=None):
    """Runs argv; answers (wall seconds, peak RSS in KiB)."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    start = time.perf_counter()
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=out,
                            stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    if stdout_path:
        out.close()
    if result.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed: {result.stderr}")
    return elapsed, int(result.stderr.strip().splitlines()[-1])


def ztcompress(build):
    return os.environ.get("ZT_COMPRESS", os.path.join(build, "ztcompress"))


def zt(build, level, threads, raw, packed):
    return lambda: run([ztcompress(build), "-q", "-f", f"-{level}", f"-T{threads}", raw, packed])


def gzip(level, raw, packed):
    return lambda: run(["gzip", f"-{level}", "-c", raw], packed)


def lz4(raw, packed):
    return lambda: run(["lz4", "-1", "-c", raw], packed)


def measure(runs, rounds):
    """Runs every entry of runs once per round, interleaved; answers the
    median time and the largest peak RSS of each."""
    times = {key: [] for key in runs}
    peaks = {key: 0 for key in runs}
    for _ in range(rounds):
        for key, job in runs.items():
            elapsed, peak = job()
            times[key].append(elapsed)
            peaks[key] = max(peaks[key], peak)
    return {key: statistics.median(v) for key, v in times.items()}, peaks


def levels_table(build, corpora, rounds, out):
    print(f"{'corpus':8} {'program':10} {'size':>12} {'MB/s':>7} {'peak RSS':>10}")
    for name, raw in corpora:
        size = os.path.getsize(raw)
        runs = {f"zt -{level}": zt(build, level, 1, raw, f"{out}.{level}") for level in LEVELS}
        runs["lz4 -1"] = lz4(raw, f"{out}.l1")
        runs["gzip -1"] = gzip(1, raw, f"{out}.g1")
        runs["gzip -9"] = gzip(9, raw, f"{out}.g9")
        med, peaks = measure(runs, rounds)
        packed = {f"zt -{level}": f"{out}.{level}" for level in LEVELS}
        packed.update({"lz4 -1": f"{out}.l1", "gzip -1": f"{out}.g1", "gzip -9": f"{out}.g9"})
        for key in runs:
            print(f"{name:8} {key:10} {os.path.getsize(packed[key]):12,} "
                  f"{size / med[key] / 1e6:7.1f} {peaks[key] / 1024:7.2f} MiB")
            os.unlink(packed[key])


def thread_scaling(build, corpora, rounds, out):
    print(f"\n{'corpus':8} {'level 9, 1 thread':>18} {'2 threads':>10} {'ratio':>6}")
    for name, raw in corpora:
        runs = {threads: zt(build, 9, threads, raw, out) for threads in (1, 2)}
        med, _ = measure(runs, rounds)
        print(f"{name:8} {med[1]:16.2f} s {med[2]:8.2f} s {med[2] / med[1]:6.3f}")
    os.unlink(out)


def big_input(build, corpora, out):
    big = os.path.join(os.path.dirname(out), "big.raw")
    with open(corpora[0][1], "rb") as f:
        data = f.read()
    with open(big, "wb") as f:
        for _ in range(BIG // len(data)):
            f.write(data)
    print(f"\n1 GiB input (the {corpora[0][0]} corpus over and over):")
    for level, threads in ((9, 1), (9, 2), (1, 1)):
        elapsed, peak = zt(build, level, threads, big, out)()
        print(f"  -{level} -T{threads}: {elapsed:7.1f} s, peak RSS {peak / 1024:.2f} MiB")
    os.unlink(big)
    os.unlink(out)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    build = args[0]
    rounds = int(args[1]) if len(args) > 1 else 3
    directory = os.path.join(build, "corpora")
    corpora = [(name, os.path.join(directory, name + ".raw")) for name in ("text", "binary")]
    for _, raw in corpora:
        if not os.path.exists(raw):
            sys.exit(f"{raw} is missing: run bench/compare.py {build} first")
    out = os.path.join(directory, "encoded")
    levels_table(build, corpora, rounds, out)
    thread_scaling(build, corpora, rounds, out)
    if "--big" in sys.argv:
        big_input(build, corpora, out)


main()
