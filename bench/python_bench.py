"""The zt Python package against libzt itself, in one process.

  1. zt.decompress of each 32 MiB corpus against the C call zt_decompress
     (through ctypes, into a fresh malloc'd buffer, as a C program would);
  2. two Python threads decoding the two corpora at once against one after
     the other;
  3. the growth of the peak resident memory of a fresh process that reads a
     256 MiB stream through zt.open in 64 KiB reads.

Times are medians of interleaved rounds.  Steps 1 and 2 run twice: as a
program runs them, where every result lands on freshly mapped pages, and
again in a child process whose malloc keeps and reuses its memory
(GLIBC_TUNABLES), which leaves the codec's own work.  On a virtual machine
the first touch of a page can cost more than decoding into it.  The corpora are text.raw and
binary.raw with their .zt in $ZT_CORPORA (as bench/run makes them), or else
made here into build-python/corpora: C headers and shared libraries of this
machine.

    build-python/venv/bin/python -P bench/python_bench.py LIBZT_SO [ROUNDS]

LIBZT_SO is a built libzt.so.1 (build-release/lib/libzt.so.1, say); the
Python must have zt installed (scripts/python_tests makes such a venv).
"""
import ctypes
import glob
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import zt

SIZE = 32 << 20
STREAM_SIZE = 256 << 20
READ_SIZE = 64 << 10


def gather(paths):
    """The first SIZE bytes of the files' contents, one after another."""
    pieces, total = [], 0
    for path in paths:
        if total >= SIZE:
            break
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as f:
                pieces.append(f.read(SIZE - total))
            total += len(pieces[-1])
    return b"".join(pieces)


def corpora():
    directory = os.environ.get("ZT_CORPORA") or os.path.join("build-python", "corpora")
    os.makedirs(directory, exist_ok=True)
    sources = {
        "text": lambda: gather(sorted(glob.glob("/usr/include/**/*.h", recursive=True))),
        "binary": lambda: gather(sorted(glob.glob("/usr/lib/x86_64-linux-gnu/*.so*"),
                                        key=os.path.getsize, reverse=True)),
    }
    found = []
    for name, make in sources.items():
        raw_path = os.path.join(directory, name + ".raw")
        if not os.path.exists(raw_path):
            with open(raw_path, "wb") as f:
                f.write(make())
        with open(raw_path, "rb") as f:
            raw = f.read()
        packed_path = os.path.join(directory, name + ".zt")
        if not os.path.exists(packed_path):
            with open(packed_path, "wb") as f:
                f.write(zt.compress(raw, 9, threads=0))
        with open(packed_path, "rb") as f:
            found.append((name, raw, f.read()))
    return directory, found


def c_decompress(libzt, libc, raw_size):
    """zt_decompress into a buffer of the exact size, as a C caller that
    knows the size would call it."""
    def run(packed):
        dst = libc.malloc(raw_size)
        written = ctypes.c_size_t()
        start = time.perf_counter()
        rc = libzt.zt_decompress(dst, raw_size, ctypes.byref(written), packed, len(packed))
        elapsed = time.perf_counter() - start
        libc.free(dst)
        if rc != 0 or written.value != raw_size:
            sys.exit(f"zt_decompress failed: {rc}")
        return elapsed
    return run


def python_decompress(raw):
    def run(packed):
        start = time.perf_counter()
        result = zt.decompress(packed)
        elapsed = time.perf_counter() - start
        if result != raw:
            sys.exit("zt.decompress gave other bytes")
        return elapsed
    return run


# malloc without mmap and without giving memory back: every round after the
# first decodes into pages that are already there.
REUSED_MEMORY = "glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=4294967295"


def two_threads(decode, packed_pair):
    threads = [threading.Thread(target=decode, args=(packed,)) for packed in packed_pair]
    start = time.perf_counter()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return time.perf_counter() - start


def one_after_the_other(decode, packed_pair):
    start = time.perf_counter()
    for packed in packed_pair:
        decode(packed)
    return time.perf_counter() - start


# The peak resident size (VmHWM, in KiB) of the reading process alone:
# unlike ru_maxrss, it starts again at exec.
READER = """
import sys, zt

def peak():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))

before = peak()
total = 0
with zt.open(sys.argv[1]) as f:
    while piece := f.read(%d):
        total += len(piece)
print(total, before, peak())
""" % READ_SIZE


def memory_growth(directory, raw):
    with tempfile.NamedTemporaryFile(dir=directory, suffix=".zt") as stream:
        with zt.open(stream.name, "wb", level=1, threads=0) as f:
            for _ in range(STREAM_SIZE // len(raw)):
                f.write(raw)
        result = subprocess.run([sys.executable, "-P", "-c", READER, stream.name],
                                capture_output=True, text=True, check=True)
    total, before, after = map(int, result.stdout.split())
    if total != STREAM_SIZE // len(raw) * len(raw):
        sys.exit("the stream read back short")
    return total, before, after


def main():
    libzt = ctypes.CDLL(sys.argv[1])
    libzt.zt_decompress.argtypes = [ctypes.c_void_p, ctypes.c_size_t,
                                    ctypes.POINTER(ctypes.c_size_t), ctypes.c_char_p,
                                    ctypes.c_size_t]
    libc = ctypes.CDLL(None)
    libc.malloc.restype = ctypes.c_void_p
    libc.malloc.argtypes = [ctypes.c_size_t]
    libc.free.argtypes = [ctypes.c_void_p]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    reused = os.environ.get("GLIBC_TUNABLES") == REUSED_MEMORY
    directory, found = corpora()
    if reused:
        print("The same in memory that malloc reuses:")
    else:
        print(f"zt {zt.__version__} on libzt {zt.LIBRARY_VERSION}; C: {sys.argv[1]}; "
              f"medians of {rounds}")

    print(f"{'corpus':8} {'zt.decompress':>14} {'zt_decompress':>14} {'Python/C':>9}")
    for name, raw, packed in found:
        runs = {"python": python_decompress(raw), "c": c_decompress(libzt, libc, len(raw))}
        times = {key: [] for key in runs}
        for _ in range(rounds):
            for key, run in runs.items():
                times[key].append(run(packed))
        python, c = (statistics.median(times[key]) for key in ("python", "c"))
        print(f"{name:8} {len(raw) / python / 1e6:9.0f} MB/s {len(raw) / c / 1e6:9.0f} MB/s "
              f"{python / c:9.3f}")

    # Two equal pieces of work: the binary corpus, twice, from two buffers.
    # The C call in two threads (ctypes lets go of the GIL) shows what the
    # machine allows.
    _, raw, binary = found[-1]
    pair = [binary, bytes(bytearray(binary))]
    for label, decode in (("zt.decompress", zt.decompress),
                          ("zt_decompress", c_decompress(libzt, libc, len(raw)))):
        together, apart = [], []
        for _ in range(rounds):
            together.append(two_threads(decode, pair))
            apart.append(one_after_the_other(decode, pair))
        together, apart = statistics.median(together), statistics.median(apart)
        print(f"binary twice, {label}: two threads {together:.3f} s, one after the other "
              f"{apart:.3f} s, ratio {together / apart:.3f}")
    if reused:
        return

    total, peak_before, peak_after = memory_growth(directory, found[0][1])
    print(f"zt.open, {total >> 20} MiB in {READ_SIZE >> 10} KiB reads: peak RSS "
          f"{peak_before / 1024:.1f} MiB before, {peak_after / 1024:.1f} MiB after, "
          f"growth {(peak_after - peak_before) / 1024:.2f} MiB")
    sys.stdout.flush()
    subprocess.run([sys.executable] + sys.argv, env=dict(os.environ, GLIBC_TUNABLES=REUSED_MEMORY),
                   check=True)


main()
