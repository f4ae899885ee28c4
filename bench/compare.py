"""Whole-program decode speed: ztdecompress against the byte-at-a-time
decoder, against cat writing the same bytes, and against the time that
write_only takes to write them from memory to a file in the same directory,
on two 32 MiB corpora.  Runs are interleaved and medians reported; peak
resident memory of ztdecompress is read by GNU time, which starts it from a
small process."""
import filecmp
import os
import statistics
import subprocess
import sys
import time

from corpora import SIZE, make


def make_corpora(build, corpora):
    """The corpora, each with its ztcompress stream beside it."""
    named = make(corpora)
    for _, raw in named:
        packed = raw[:-4] + ".zt"
        if not os.path.exists(packed):
            subprocess.run([os.path.join(build, "ztcompress"), raw, packed], check=True)
    return named


def timed(argv, stdout_path=None):
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    start = time.perf_counter()
    status = subprocess.call(argv, stdout=out)
    elapsed = time.perf_counter() - start
    if stdout_path:
        out.close()
    if status != 0:
        sys.exit(f"{argv[0]} failed")
    return elapsed


def write_seconds(argv):
    result = subprocess.run(argv, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{argv[0]} failed")
    return float(result.stdout.strip())


def peak_rss_kib(argv):
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, capture_output=True, text=True,
                            check=True)
    return int(result.stderr.strip().splitlines()[-1])


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    corpora = os.path.join(build, "corpora")
    out = os.path.join(corpora, "out")
    print(f"{'corpus':8} {'ztdecompress':>13} {'plain':>9} {'cat':>9} {'write':>9} "
          f"{'zt/plain':>9} {'zt/cat':>7} {'zt/write':>9} {'peak RSS':>9}")
    for name, raw in make_corpora(build, corpora):
        packed = raw[:-4] + ".zt"
        runs = {
            "zt": lambda: timed([os.path.join(build, "ztdecompress"), packed, out]),
            "plain": lambda: timed([os.path.join(build, "bench", "plain_ztdecompress"), packed, out]),
            "cat": lambda: timed(["cat", raw], out),
            "write": lambda: write_seconds([os.path.join(build, "bench", "write_only"), raw, out]),
        }
        times = {k: [] for k in runs}
        for _ in range(rounds):
            for key, run in runs.items():
                if os.path.exists(out):
                    os.unlink(out)
                times[key].append(run())
                if key == "zt" and not filecmp.cmp(out, raw, shallow=False):
                    sys.exit("ztdecompress output differs")
        os.unlink(out)
        peak = peak_rss_kib([os.path.join(build, "ztdecompress"), packed, out])
        med = {k: statistics.median(v) for k, v in times.items()}
        mbs = {k: SIZE / med[k] / 1e6 for k in med}
        print(f"{name:8} {mbs['zt']:8.0f} MB/s {mbs['plain']:4.0f} MB/s {mbs['cat']:4.0f} MB/s "
              f"{mbs['write']:4.0f} MB/s {med['zt'] / med['plain']:9.3f} "
              f"{med['zt'] / med['cat']:7.2f} {med['zt'] / med['write']:9.2f} {peak / 1024:6.2f} MiB")
        os.unlink(out)


main()
