"""Whole-program decode speed: ztdecompress on one thread and on two
(ZT_THREADS=1 and 2), against the byte-at-a-time decoder, against cat
writing the same bytes, and against the time that write_only takes to write
them from memory to a file in the same directory, on two 32 MiB corpora.  Runs are interleaved and medians reported; peak
resident memory of ztdecompress is read by GNU time, which starts it from a
small process."""
import filecmp
import glob
import os
import statistics
import subprocess
import sys
import tarfile
import time

SIZE = 32 << 20


def fill(data):
    while len(data) < SIZE:
        data += data
    return data[:SIZE]


def make_corpora(build, corpora):
    os.makedirs(corpora, exist_ok=True)
    text = os.path.join(corpora, "text.raw")
    if not os.path.exists(text):
        tar = os.path.join(corpora, "include.tar")
        with tarfile.open(tar, "w") as t:
            t.add("/usr/include", arcname="include")
        with open(tar, "rb") as f:
            data = f.read(SIZE)
        os.unlink(tar)
        with open(text, "wb") as f:
            f.write(fill(data))
    binary = os.path.join(corpora, "binary.raw")
    if not os.path.exists(binary):
        libs = [p for p in glob.glob("/usr/lib/x86_64-linux-gnu/*.so*") if os.path.isfile(p)]
        largest = max(libs, key=os.path.getsize)
        with open(largest, "rb") as f:
            data = f.read(SIZE)
        with open(binary, "wb") as f:
            f.write(fill(data))
    for raw in (text, binary):
        packed = raw[:-4] + ".zt"
        if not os.path.exists(packed):
            subprocess.run([os.path.join(build, "ztcompress"), raw, packed], check=True)
    return [("text", text), ("binary", binary)]


def timed(argv, stdout_path=None, env=None):
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    start = time.perf_counter()
    status = subprocess.call(argv, stdout=out, env=env)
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


def peak_rss_kib(argv, env):
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, capture_output=True, text=True,
                            check=True, env=env)
    return int(result.stderr.strip().splitlines()[-1])


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    corpora = os.path.join(build, "corpora")
    out = os.path.join(corpora, "out")
    one = dict(os.environ, ZT_THREADS="1")
    two = dict(os.environ, ZT_THREADS="2")
    print(f"{'corpus':8} {'1 thread':>9} {'2 threads':>9} {'plain':>9} {'cat':>9} {'write':>9} "
          f"{'1/plain':>8} {'1/cat':>6} {'1/write':>8} {'2/write':>8} {'2/1':>6} {'peak RSS 1/2':>13}")
    for name, raw in make_corpora(build, corpora):
        packed = raw[:-4] + ".zt"
        runs = {
            "zt1": lambda: timed([os.path.join(build, "ztdecompress"), packed, out], env=one),
            "zt2": lambda: timed([os.path.join(build, "ztdecompress"), packed, out], env=two),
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
                if key.startswith("zt") and not filecmp.cmp(out, raw, shallow=False):
                    sys.exit("ztdecompress output differs")
        os.unlink(out)
        peak = [peak_rss_kib([os.path.join(build, "ztdecompress"), packed, out], env) / 1024
                for env in (one, two)]
        med = {k: statistics.median(v) for k, v in times.items()}
        mbs = {k: SIZE / med[k] / 1e6 for k in med}
        print(f"{name:8} {mbs['zt1']:4.0f} MB/s {mbs['zt2']:4.0f} MB/s {mbs['plain']:4.0f} MB/s "
              f"{mbs['cat']:4.0f} MB/s {mbs['write']:4.0f} MB/s {med['zt1'] / med['plain']:8.3f} "
              f"{med['zt1'] / med['cat']:6.2f} {med['zt1'] / med['write']:8.2f} "
              f"{med['zt2'] / med['write']:8.2f} {med['zt2'] / med['zt1']:6.2f} "
              f"{peak[0]:5.2f}/{peak[1]:.2f} MiB")
        os.unlink(out)


main()
